// Detected view: every device the kernel found, this boot or as recorded in an earlier one.
#include <ctime>
#include <map>

#include "report.h"
#include "snapshot.h"

namespace rmview {

namespace {

std::string boot_time(std::uint64_t btime)
{
    if (!btime)
        return "boot time unknown";
    std::time_t t = static_cast<std::time_t>(btime);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "booted %Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

void entry_line(Report &r, const Device &d, int depth, char mark, const std::string &extra)
{
    r.out += mark;
    r.out += ' ';
    r.indent(depth);
    r.out += describe(d);
    r.out += " (" + d.bus + (d.driver.empty() ? ", no driver)" : ", driver " + d.driver + ")");
    if (!d.fw_node.empty())
        r.out += " firmware " + d.fw_node;
    r.out += extra;
    r.out += '\n';
}

Device as_device(const SnapEntry &e)
{
    Device d;
    d.rel = e.rel;
    d.name = std::string(basename(e.rel));
    d.bus = e.bus;
    d.ids = e.ids;
    d.driver = e.driver;
    d.desc = e.desc;
    return d;
}

} // namespace

void report_detected_current(Report &r)
{
    r.m.load(kNames | kFirmwareNodes);
    BootInfo boot = read_boot(r.m.fs);
    r.line("Detected devices, current boot (/sys/bus/*/devices)");
    r.printf("Boot %s, %s\n", boot.boot_id.empty() ? "id unknown" : boot.boot_id.c_str(),
             boot_time(boot.btime).c_str());
    std::vector<const Device *> shown;
    for (const auto &d : r.m.devices)
        if (!d.firmware)
            shown.push_back(&d);
    if (shown.empty())
        r.line("  (none)");
    else
        print_tree(r, shown, [](Report &rr, const Device &d, int depth) {
            entry_line(rr, d, depth - 1, ' ', "");
        });
    if (!r.state_note.empty())
        r.printf("Note: this boot is not recorded for a later /DP: %s.\n", r.state_note.c_str());
}

void report_detected_previous(Report &r)
{
    r.m.load(kNames);
    BootInfo boot = read_boot(r.m.fs);
    r.line("Detected devices, previous boot (as recorded by rmview)");
    std::string note;
    auto prev = previous_boot(r.state_dir, boot.boot_id, note);
    if (!prev) {
        r.printf("No earlier boot has been recorded yet. rmview records each boot's devices the "
                 "first time it runs in that boot%s%s.\n",
                 r.state_dir.empty() ? "" : ", in ", r.state_dir.c_str());
        if (!note.empty())
            r.printf("Note: %s.\n", note.c_str());
        if (!r.state_note.empty())
            r.printf("Note: this boot is not recorded either: %s.\n", r.state_note.c_str());
        return;
    }
    r.printf("Boot %s, %s; compared with the current boot %s.\n", prev->boot_id.c_str(),
             boot_time(prev->btime).c_str(),
             boot.boot_id.empty() ? "(id unknown)" : boot.boot_id.c_str());
    r.line("Marks: + appeared since, - gone since, ~ changed since, blank the same.");

    std::map<std::string, const SnapEntry *> now;
    auto current = detected_entries(r.m);
    for (const auto &e : current)
        now[e.key()] = &e;
    std::map<std::string, bool> then;
    std::vector<Device> merged;
    std::vector<std::pair<char, std::string>> marks;
    for (const auto &e : prev->entries) {
        then[e.key()] = true;
        auto it = now.find(e.key());
        if (it == now.end()) {
            merged.push_back(as_device(e));
            marks.push_back({'-', ""});
        } else if (it->second->driver != e.driver) {
            merged.push_back(as_device(e));
            marks.push_back({'~',
                             "; now " +
                                 (it->second->driver.empty() ? std::string("no driver")
                                                             : "driver " + it->second->driver)});
        } else {
            merged.push_back(as_device(e));
            marks.push_back({' ', ""});
        }
    }
    for (const auto &e : current)
        if (!then.count(e.key())) {
            merged.push_back(as_device(e));
            marks.push_back({'+', ""});
        }
    std::vector<size_t> order(merged.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (merged[a].rel != merged[b].rel)
            return path_less(merged[a].rel, merged[b].rel);
        auto rank = [](char c) { return c == '-' ? 0 : c == '+' ? 2 : 1; };
        return rank(marks[a].first) < rank(marks[b].first); // a replaced device: the gone one first
    });
    std::vector<const Device *> shown;
    for (size_t i : order)
        shown.push_back(&merged[i]);
    if (shown.empty())
        r.line("  (none)");
    else
        print_tree(r, shown, [&](Report &rr, const Device &d, int depth) {
            size_t i = static_cast<size_t>(&d - merged.data());
            entry_line(rr, d, depth - 1, marks[i].first, marks[i].second);
        });
    if (!r.state_note.empty())
        r.printf("Note: this boot is not recorded: %s.\n", r.state_note.c_str());
}

} // namespace rmview
