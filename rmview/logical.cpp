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
    std::string driver;
    unsigned major = 0, first = 0, last = 0;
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
        while (f.size() < 4) {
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
        if (major && first && last)
            // A driver without a name is known by its device node.
            out.push_back({std::string(f[0] == "unknown" ? f[1] : f[0]), *major, *first, *last});
    }
    return out;
}

// The driver that owns a device number: the tty driver whose minor range holds it, else the
// only driver of the major; several sharing a major without a range are all named.
std::string number_owner(const std::string &devnum, bool block, const Majors &majors,
                         const std::vector<TtyRange> &ttys)
{
    auto colon = devnum.find(':');
    if (colon == std::string::npos)
        return {};
    auto major = parse_u32(std::string_view(devnum).substr(0, colon));
    auto minor = parse_u32(std::string_view(devnum).substr(colon + 1));
    if (!major || !minor)
        return {};
    if (!block)
        for (const auto &t : ttys)
            if (t.major == *major && t.first <= *minor && *minor <= t.last)
                return t.driver;
    const auto &table = block ? majors.blk : majors.chr;
    auto it = table.find(*major);
    if (it == table.end())
        return {};
    if (it->second.size() == 1)
        return it->second.front();
    std::string all = "one of";
    for (const auto &n : it->second)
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
    for (auto &[cls, list] : by_class) {
        std::stable_sort(list.begin(), list.end(), [](const ClassDevice *a, const ClassDevice *b) {
            return natural_less(a->name, b->name);
        });
        Section &s = r.section(cls, cls,
                               {{"name", "Name"},
                                {"number", "Number"},
                                {"number_driver", "Number owned by"},
                                {"device", "Device (driver)"}});
        for (const ClassDevice *c : list) {
            std::string behind = "virtual";
            if (!c->isvirtual) {
                const Device *d = r.m.owner_of_rel(c->rel);
                behind = d ? device_text(*d) : "/sys/devices/" + c->rel;
            }
            s.row({text(c->name), text(c->devnum),
                   text(number_owner(c->devnum, cls == "block", majors, ttys)), text(behind)});
        }
    }
}

}  // namespace rmview
