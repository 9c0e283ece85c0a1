// Logical view: the names the system gives devices, their numbers and the hardware behind them.
#include <algorithm>
#include <map>

#include "report.h"

namespace rmview {

namespace {

// Major number -> driver name, from /proc/devices, for character and block devices apart.
struct Majors {
    std::map<unsigned, std::string> chr, blk;
};

Majors read_majors(const Fs &fs)
{
    Majors m;
    auto text = fs.read("/proc/devices");
    if (!text)
        return m;
    std::map<unsigned, std::string> *cur = nullptr;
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
            auto n = parse_dec(s.substr(0, sp));
            // Several drivers may share a major (tty, ttyS, /dev/vc/0): name them all.
            if (!n)
                continue;
            auto &names = (*cur)[static_cast<unsigned>(*n)];
            names += (names.empty() ? "" : ", ") + std::string(trim(s.substr(sp + 1)));
        }
    }
    return m;
}

} // namespace

void report_logical(Report &r)
{
    r.m.load(kNames);
    r.m.load_classes();
    Majors majors = read_majors(r.m.fs);
    r.line("Logical view (/sys/class, /proc/devices)");
    std::map<std::string, std::vector<const ClassDevice *>> by_class;
    for (const char *c : {"block", "net", "tty", "input", "sound", "graphics", "drm"})
        by_class[c];
    for (const auto &c : r.m.classes)
        by_class[c.cls].push_back(&c);
    for (const auto &[cls, list] : by_class) {
        r.line(cls);
        if (list.empty()) {
            r.line("  (none)");
            continue;
        }
        Table t;
        for (const ClassDevice *c : list) {
            std::string num = c->devnum.empty() ? "-" : c->devnum;
            if (!c->devnum.empty()) {
                auto colon = c->devnum.find(':');
                if (auto maj = parse_dec(std::string_view(c->devnum).substr(0, colon))) {
                    const auto &table = cls == "block" ? majors.blk : majors.chr;
                    auto it = table.find(static_cast<unsigned>(*maj));
                    if (it != table.end())
                        num += " (" + it->second + ")";
                }
            }
            std::string behind = "virtual";
            if (!c->isvirtual) {
                const Device *d = r.m.owner_of_rel(c->rel);
                behind = d
                    ? describe(*d) + (d->driver.empty() ? ", no driver" : ", driver " + d->driver)
                    : "/sys/devices/" + c->rel;
            }
            t.row({c->name, num, behind});
        }
        t.print(r, 2);
    }
}

} // namespace rmview
