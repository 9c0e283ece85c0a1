// Logical view: the names the system gives devices, their numbers and the hardware behind them.
#include <algorithm>
#include <map>

#include "report.h"

namespace rmview {

namespace {

// Major number -> driver names, from /proc/devices, for character and block devices apart.
struct Majors {
    std::map<unsigned, std::vector<std::string>> chr, blk;
};

// A tty driver's share of a major: /proc/tty/drivers gives its minor range.
struct TtyRange {
    std::string driver, type;
    unsigned major = 0, first = 0, last = 0;
};

// The drivers that own a device number, and the tty driver when its range holds it.
struct NumberOwner {
    std::vector<std::string> drivers;
    const TtyRange *tty = nullptr;
};

Majors read_majors(const Fs &fs)
{
    Majors m;
    auto text = fs.read_source("/proc/devices");
    if (!text)
        return m;
    std::map<unsigned, std::vector<std::string>> *cur = nullptr;
    for (auto line : split_lines(*text)) {
        if (line.starts_with("Character"))
            cur = &m.chr;
        else if (line.starts_with("Block"))
            cur = &m.blk;
        else if (cur) {
            auto s = trim(line);
            auto sp = s.find(' ');
            if (sp == std::string_view::npos)
                continue;
            if (auto n = parse_u32(s.substr(0, sp)))
                (*cur)[*n].emplace_back(trim(s.substr(sp + 1)));
        }
    }
    return m;
}

std::vector<TtyRange> read_tty_ranges(const Fs &fs)
{
    std::vector<TtyRange> out;
    auto text = fs.read("/proc/tty/drivers");
    if (!text)
        return out;
    for (auto line : split_lines(*text)) {
        // "serial  /dev/ttyS  4 64-111 serial": driver, node, major, minor or range, type.
        std::vector<std::string_view> f;
        std::string_view rest = line;
        while (f.size() < 5) {
            rest = trim(rest);
            if (rest.empty())
                break;
            auto sp = rest.find(' ');
            f.push_back(rest.substr(0, sp));
            rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp);
        }
        if (f.size() < 4)
            continue;
        auto major = parse_u32(f[2]);
        auto dash = f[3].find('-');
        auto first = parse_u32(f[3].substr(0, dash));
        auto last = dash == std::string_view::npos ? first : parse_u32(f[3].substr(dash + 1));
        // The kernel calls a driver that has no name "unknown" (the virtual consoles'), and
        // its type tells what it is.
        if (major && first && last)
            out.push_back({std::string(f[0]), f.size() > 4 ? std::string(f[4]) : std::string(),
                           *major, *first, *last});
    }
    return out;
}

// The driver that owns a device number: the tty driver whose minor range holds it, else the
// only driver of the major; several sharing a major without a range are all named.
NumberOwner number_owner(const std::string &devnum, bool block, const Majors &majors,
                         const std::vector<TtyRange> &ttys)
{
    NumberOwner o;
    auto colon = devnum.find(':');
    if (colon == std::string::npos)
        return o;
    auto major = parse_u32(std::string_view(devnum).substr(0, colon));
    auto minor = parse_u32(std::string_view(devnum).substr(colon + 1));
    if (!major || !minor)
        return o;
    if (!block)
        for (const auto &t : ttys)
            if (t.major == *major && t.first <= *minor && *minor <= t.last) {
                o.drivers.push_back(t.driver);
                o.tty = &t;
                return o;
            }
    const auto &table = block ? majors.blk : majors.chr;
    if (auto it = table.find(*major); it != table.end())
        o.drivers = it->second;
    return o;
}

// "serial", "unknown (console)", "one of mem tty".
std::string owner_words(const NumberOwner &o)
{
    if (o.tty)
        return o.tty->type.empty() || o.tty->type == o.tty->driver
            ? o.tty->driver
            : o.tty->driver + " (" + o.tty->type + ")";
    if (o.drivers.size() == 1)
        return o.drivers.front();
    std::string all = o.drivers.empty() ? "" : "one of";
    for (const auto &n : o.drivers)
        all += " " + n;
    return all;
}

}  // namespace

void report_logical(Report &r)
{
    r.m.load(kNames);
    r.m.load_classes();
    Majors majors = read_majors(r.m.fs);
    auto ttys = read_tty_ranges(r.m.fs);
    r.title = "Logical view (/sys/class, /proc/devices, /proc/tty/drivers)";
    std::map<std::string, std::vector<const ClassDevice *>> by_class;
    for (const char *c : {"block", "net", "tty", "input", "sound", "graphics", "drm"})
        by_class[c];
    for (const auto &c : r.m.classes)
        by_class[c.cls].push_back(&c);
    for (auto &[cls, members] : by_class) {
        std::stable_sort(members.begin(), members.end(),
                         [](const ClassDevice *a, const ClassDevice *b) {
                             return natural_less(a->name, b->name);
                         });
        Section &s = r.section(cls, cls,
                               {{"name", "Name"},
                                {"number", "Number"},
                                {"number_drivers", "Number owned by"},
                                {"device", "Device (driver)"}});
        s.group = "classes";
        for (const ClassDevice *c : members) {
            const Device *d = c->isvirtual ? nullptr : r.m.owner_of_rel(c->rel);
            Cell behind = device(d);
            if (c->isvirtual)
                behind.shown = "virtual";
            else if (!d)
                behind.shown = "/sys/devices/" + c->rel;
            NumberOwner o = number_owner(c->devnum, cls == "block", majors, ttys);
            s.rows.emplace_back();
            s.rows.back()
                .add("name", text(c->name), 0)
                .add("number", devnum(c->devnum), 1)
                .add("number_drivers", list(o.drivers).as(owner_words(o)), 2)
                .add("tty_type", text(o.tty ? o.tty->type : ""))
                .add("device", std::move(behind), 3)
                .add("virtual", flag(c->isvirtual, "virtual"))
                .add("path", text("/sys/devices/" + c->rel));
        }
    }
}

}  // namespace rmview
