// Detected view: every device the kernel found, this boot or as recorded in an earlier one.
#include <algorithm>
#include <ctime>
#include <map>

#include "report.h"
#include "snapshot.h"

namespace rmview {

namespace {

// When a boot began: ISO 8601 in JSON, words in the text.
Cell boot_time(std::uint64_t btime)
{
    // A zero btime stands for an unknown start, so the cell stays empty instead of showing
    // 1970-01-01.
    if (!btime)
        return none();
    std::time_t t = static_cast<std::time_t>(btime);
    std::tm tm{};
    // Both strings come from this one UTC breakdown; with local time the "Z" and "UTC" suffixes
    // would be false.
    gmtime_r(&t, &tm);
    char iso[64], words[64];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::strftime(words, sizeof words, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text(iso).as(words);
}

// Indexes 0 to 2 must follow the column order set in boots(); btime has no column there and is
// added without an index.
void boot_row(Section &s, const char *which, const std::string &id, std::uint64_t btime)
{
    s.rows.emplace_back();
    s.rows.back()
        .add("boot", text(which), 0)
        .add("boot_id", text(id), 1)
        .add("booted", boot_time(btime), 2)
        .add("btime", btime ? count(btime) : none());
}

// Gives a snapshot entry the shape that the cell helpers and device_tree take, so recorded and
// current devices go through the same code. Fields not copied here keep their defaults, and desc
// is the entry's own text, not a fresh lookup.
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

// The indexes passed to add() in both reports count along this order. With change set, name is
// column 1 and description 6; without it they are 0 and 5.
static std::vector<Column> detected_columns(bool change)
{
    std::vector<Column> c;
    if (change)
        c.push_back({"change", "Change"});
    c.insert(c.end(), {{"name", "Device"}, {"ids", "Ids"}, {"driver", "Driver"}, {"bus", "Bus"}});
    if (change)
        c.push_back({"driver_now", "Driver now"});
    else
        c.push_back({"firmware_node", "Firmware node"});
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
    boot_row(boots(r), "current", boot.boot_id, boot.btime);
    std::vector<const Device *> shown;
    std::vector<std::vector<Row>> rows;
    for (const auto &d : r.m.devices)
        if (!d.firmware) {
            // shown and rows run in parallel, one group of rows per device. shown points into
            // r.m.devices, which must not change until device_tree has returned.
            shown.push_back(&d);
            rows.emplace_back(1);
            rows.back()[0]
                .add("name", text(d.name), 0)
                .add("kind", text("device"))
                .add("ids", ids_cell(d), 1)
                .add("driver", driver_cell(d), 2)
                .add("bus", text(d.bus), 3)
                .add("firmware_node", text(d.fw_node), 4)
                .add("description", description_cell(d), 5);
        }
    device_tree(r.section("devices", "Devices", detected_columns(false)), shown, std::move(rows));
}

// Matches recorded entries against current ones by key() and gives each a mark: '-' gone, '~'
// driver changed, ' ' same, '+' appeared. Both sets are then sorted into one tree, so a vanished
// device still shows at its old place.
void report_detected_previous(Report &r)
{
    r.m.load(kNames);
    BootInfo boot = read_boot(r.m.fs);
    r.title = "Detected devices, previous boot (as recorded by rmview)";
    std::string note;
    auto prev = previous_boot(r.state_dir, boot, note);
    // Printed before prev is checked, so the note appears whether or not a record was found.
    if (!note.empty())
        r.note(note + ".");
    if (!r.state_note.empty())
        r.note("This boot is not recorded for a later /DP: " + r.state_note + ".");
    if (!prev) {
        if (!r.state_dir.empty())
            r.note("No earlier boot has been recorded in " + r.state_dir +
                   ". rmview records each boot's devices the first time it runs in that boot.");
        boot_row(boots(r), "current", boot.boot_id, boot.btime);
        return;
    }
    Section &bootRows = boots(r);
    boot_row(bootRows, "previous", prev->boot_id, prev->btime);
    boot_row(bootRows, "current", boot.boot_id, boot.btime);

    // The map points into current, which therefore has to stay unmodified while the map is in use.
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
        // merged and marks grow in step: index i in one belongs to index i in the other.
        merged.push_back(as_device(e));
        if (it == now.end()) {
            marks.push_back({'-', ""});
            ++gone;
        } else if (it->second->driver != e.driver) {
            // Only the driver is compared; a device whose description alone differs counts as
            // unchanged.
            marks.push_back({'~', it->second->driver});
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
    // Sorting indexes instead of merged itself keeps each device paired with its mark.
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
    // shown points into merged, so nothing may be added to merged from here on.
    std::vector<const Device *> shown;
    std::vector<std::vector<Row>> rows;
    for (size_t i : order) {
        const Device &d = merged[i];
        char m = marks[i].first;
        shown.push_back(&d);
        rows.emplace_back(1);
        // A lost driver reads "(none)" under driver_now: a device recorded with e1000e and now
        // unbound has mark '~' and an empty second string. For the other marks that string is
        // empty too, but the cell then stays blank.
        rows.back()[0]
            .add("change",
                 text(m == '-'       ? "gone"
                          : m == '+' ? "appeared"
                          : m == '~' ? "changed"
                                     : ""),
                 0)
            .add("name", text(d.name), 1)
            .add("kind", text("device"))
            .add("ids", ids_cell(d), 2)
            .add("driver", driver_cell(d), 3)
            .add("bus", text(d.bus), 4)
            .add("driver_now",
                 m == '~' && marks[i].second.empty() ? none().as("(none)") : text(marks[i].second),
                 5)
            .add("description", text(d.desc), 6);
    }
    Section &s = r.section("devices", "Devices as recorded then, with what changed since",
                           detected_columns(true));
    // The change column comes first in this table, so the tree belongs in column 1, the name.
    s.tree_column = 1;
    device_tree(s, shown, std::move(rows));
    r.footer.push_back(std::to_string(appeared) + " appeared, " + std::to_string(gone) + " gone, " +
                       std::to_string(changed) + " changed");
}

}  // namespace rmview
