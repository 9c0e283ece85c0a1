// Detected view: every device the kernel found, this boot or as recorded in an earlier one.
#include <algorithm>
#include <ctime>
#include <map>

#include "report.h"
#include "snapshot.h"

namespace rmview {

namespace {

std::string boot_time(std::uint64_t btime)
{
    if (!btime)
        return "";
    std::time_t t = static_cast<std::time_t>(btime);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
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

}  // namespace

static std::vector<Column> detected_columns(bool change)
{
    std::vector<Column> c;
    if (change)
        c.push_back({"change", "Change"});
    c.insert(c.end(), {{"device", "Device"}, {"ids", "Ids"}, {"driver", "Driver"}, {"bus", "Bus"}});
    if (change)
        c.push_back({"driver_now", "Driver now"});
    else
        c.push_back({"firmware", "Firmware node"});
    c.push_back({"description", "Description"});
    return c;
}

static Section &boots(Report &r)
{
    return r.section("boots", "", {{"boot", "Boot"}, {"boot_id", "Boot id"}, {"booted", "Booted"}});
}

void report_detected_current(Report &r)
{
    r.m.load(kNames | kFirmwareNodes);
    BootInfo boot = read_boot(r.m.fs);
    r.title = "Detected devices, current boot (/sys/bus/*/devices)";
    if (!r.state_note.empty())
        r.note("This boot is not recorded for a later /DP: " + r.state_note + ".");
    boots(r).row({text("current"), text(boot.boot_id), text(boot_time(boot.btime))});
    std::vector<const Device *> shown;
    std::vector<std::vector<Cell>> cells;
    for (const auto &d : r.m.devices)
        if (!d.firmware) {
            shown.push_back(&d);
            cells.push_back({text(d.name), text(d.ids), driver_cell(d), text(d.bus),
                             text(d.fw_node), text(d.desc)});
        }
    device_tree(r.section("devices", "Devices", detected_columns(false)), shown, cells);
}

void report_detected_previous(Report &r)
{
    r.m.load(kNames);
    BootInfo boot = read_boot(r.m.fs);
    r.title = "Detected devices, previous boot (as recorded by rmview)";
    std::string note;
    auto prev = previous_boot(r.state_dir, boot, note);
    if (!note.empty())
        r.note(note + ".");
    if (!r.state_note.empty())
        r.note("This boot is not recorded for a later /DP: " + r.state_note + ".");
    if (!prev) {
        if (!r.state_dir.empty())
            r.note("No earlier boot has been recorded in " + r.state_dir +
                   ". rmview records each boot's devices the first time it runs in that boot.");
        boots(r).row({text("current"), text(boot.boot_id), text(boot_time(boot.btime))});
        return;
    }
    Section &bootRows = boots(r);
    bootRows.row({text("previous"), text(prev->boot_id), text(boot_time(prev->btime))});
    bootRows.row({text("current"), text(boot.boot_id), text(boot_time(boot.btime))});

    std::map<std::string, const SnapEntry *> now;
    auto current = detected_entries(r.m);
    for (const auto &e : current)
        now[e.key()] = &e;
    std::map<std::string, bool> then;
    std::vector<Device> merged;
    std::vector<std::pair<char, std::string>> marks;
    int appeared = 0, gone = 0, changed = 0;
    for (const auto &e : prev->entries) {
        then[e.key()] = true;
        auto it = now.find(e.key());
        merged.push_back(as_device(e));
        if (it == now.end()) {
            marks.push_back({'-', ""});
            ++gone;
        } else if (it->second->driver != e.driver) {
            marks.push_back({'~', it->second->driver.empty() ? "(none)" : it->second->driver});
            ++changed;
        } else {
            marks.push_back({' ', ""});
        }
    }
    for (const auto &e : current)
        if (!then.count(e.key())) {
            merged.push_back(as_device(e));
            marks.push_back({'+', ""});
            ++appeared;
        }
    std::vector<size_t> order(merged.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (merged[a].rel != merged[b].rel)
            return path_less(merged[a].rel, merged[b].rel);
        auto rank = [](char c) { return c == '-' ? 0 : c == '+' ? 2 : 1; };
        return rank(marks[a].first) <
            rank(marks[b].first);  // a replaced device: the gone one first
    });
    std::vector<const Device *> shown;
    std::vector<std::vector<Cell>> cells;
    for (size_t i : order) {
        const Device &d = merged[i];
        char m = marks[i].first;
        shown.push_back(&d);
        cells.push_back({text(m == '-'       ? "gone"
                                  : m == '+' ? "appeared"
                                  : m == '~' ? "changed"
                                             : ""),
                         text(d.name), text(d.ids), driver_cell(d), text(d.bus),
                         text(marks[i].second), text(d.desc)});
    }
    Section &s = r.section("devices", "Devices as recorded then, with what changed since",
                           detected_columns(true));
    s.tree_column = 1;
    device_tree(s, shown, cells);
    r.footer.push_back(std::to_string(appeared) + " appeared, " + std::to_string(gone) + " gone, " +
                       std::to_string(changed) + " changed");
}

}  // namespace rmview
