// Hardware tree: the machine with its firmware identity, then bus devices with their firmware
// node, PCI and USB facts, class devices, resources and driver inline.
#include <algorithm>
#include <map>

#include "claims.h"
#include "report.h"

namespace rmview {

namespace {

using Rows = std::vector<Row>;

// The machine's firmware identity, as /sys/class/dmi/id gives it to every user (serial
// numbers are root's only and are left out), at the root of the tree.
Row machine_row(Report &r)
{
    // These names serve both as file names under /sys/class/dmi/id and as keys into words, so the
    // joins below must spell them the same way.
    static constexpr const char *kDmi[] = {
        "sys_vendor",    "product_name", "product_version", "board_vendor", "board_name",
        "board_version", "bios_vendor",  "bios_version",    "bios_date",    "bios_release",
    };
    Row row;
    row.add("name", known(!r.host.name.empty(), text(r.host.name)), 0)
        .add("kind", text("machine"), 1);
    std::map<std::string, std::string> words;
    // Machines without SMBIOS have no such folder; a firmware leaves out what it lacks.
    auto present = r.m.fs.list("/sys/class/dmi/id");
    for (const char *f : kDmi) {
        // Starting from kMissing, a file absent from the listing is never opened: its cell holds
        // an empty value that counts as known, unlike one that failed to read.
        Got got = Got::kMissing;
        std::string v;
        // The binary search depends on fs.list giving its names in sorted order.
        if (std::binary_search(present.begin(), present.end(), std::string(f)))
            v = r.m.fs.attr(std::string("/sys/class/dmi/id/") + f, &got);
        // A failed read becomes "?" so that the joined description still shows a gap there, while
        // an absent or empty file stays empty and drops out of it.
        words[f] = got == Got::kFailed ? "?" : v;
        row.add(f, known(got != Got::kFailed, text(v)));
    }
    // Joins the words that are not empty with single blanks. With vendor "A", an empty product
    // name and version "C" the result is "A C", with no doubled blank.
    auto join = [&](std::initializer_list<const char *> keys) {
        std::string s;
        for (const char *k : keys)
            if (!words[k].empty())
                s += (s.empty() ? "" : " ") + words[k];
        return s;
    };
    std::string desc = join({"sys_vendor", "product_name", "product_version"});
    // Each labelled part is added only when it has words, and the comma only when something stands
    // before it: "A C, board X Y, BIOS Z", or just "BIOS Z" when the rest is empty.
    for (const auto &[label, part] :
         {std::pair<const char *, std::string>{
              "board", join({"board_vendor", "board_name", "board_version"})},
          {"BIOS", join({"bios_vendor", "bios_version", "bios_date"})}})
        if (!part.empty())
            desc += (desc.empty() ? "" : ", ") + std::string(label) + " " + part;
    row.add(nullptr, text(desc), 5);
    return row;
}

// Appends a row one level under the device's own row, tagged with the list it belongs to, or with
// null for none. The reference lasts only until the next row is added to the same vector, so
// callers fill the row in one go.
Row &below(Rows &rows, const char *member)
{
    rows.emplace_back();
    rows.back().depth = 1;
    rows.back().member = member;
    return rows.back();
}

}  // namespace

// Builds the report in passes: load the model and both resource trees, gather claims and class
// devices per device, then make one block of rows for each device that is not a firmware one. The
// per-device maps are keyed by the addresses of elements of r.m.devices, so that container must
// not change once the owners are worked out.
void report_hw_tree(Report &r)
{
    r.m.load(kNames | kFirmwareNodes | kDetails);
    r.m.load_classes();
    ResourceTree io = read_resource_tree(r.m.fs, "/proc/ioports");
    ResourceTree mem = read_resource_tree(r.m.fs, "/proc/iomem");
    // Owners run parallel to the claims: io_owner[i] belongs to io.claims[i], and a null dev means
    // that no device was found for it.
    auto io_owner = claim_owners(r.m, io, 'i');
    auto mem_owner = claim_owners(r.m, mem, 'm');
    r.title = "Hardware tree (/sys/class/dmi/id, /sys/devices with firmware nodes, /sys/class, "
              "/proc/ioports, /proc/iomem)";
    if (io.hidden)
        note_hidden(r, "/proc/ioports");
    if (mem.hidden)
        note_hidden(r, "/proc/iomem");

    std::map<const Device *, Rows> res;
    // Start and end of every claim with an owner, including those that get no row of their own. It
    // is consulted later to decide which of a device's ranges still need a row.
    std::map<const Device *, std::vector<std::pair<std::uint64_t, std::uint64_t>>> claimed;
    auto add_claims = [&](const ResourceTree &t, const std::vector<Owner> &owners, char kind) {
        // A hidden tree adds neither rows nor claimed ranges; the device loop falls back on the
        // ranges in d.ranges instead.
        if (t.hidden)
            return;
        for (size_t i = 0; i < t.claims.size(); ++i) {
            const Device *d = owners[i].dev;
            if (!d)
                continue;
            const auto &c = t.claims[i];
            // This is recorded before the parent test below, so a nested claim without a row still
            // counts as seen.
            claimed[d].push_back({c.start, c.end});
            // A claim directly inside another claim of the same device would repeat it. If one
            // device owns 0x3000-0x30ff and, within it, 0x3000-0x307f, only the outer claim gets a
            // row. A negative parent marks a claim at the top level.
            if (c.parent >= 0 && owners[static_cast<size_t>(c.parent)].dev == d)
                continue;
            below(res[d], "resources")
                .add("name", text(std::string(t.name(c))), 0)
                .add("type", kind == 'i' ? text("io").as("I/O") : text("memory"), 1)
                .add("range", range(c.start, c.end, kind), 2)
                .add("claimed", flag(true, "claimed"))
                .add("inferred", flag(owners[i].inferred, "inferred"))
                .add(nullptr, text(owners[i].inferred ? "claim, owner inferred" : "claim"), 5);
        }
    };
    add_claims(io, io_owner, 'i');
    add_claims(mem, mem_owner, 'm');

    std::map<const Device *, std::vector<const ClassDevice *>> classes;
    size_t virtual_count = 0;
    for (const auto &c : r.m.classes) {
        // Virtual class devices are only counted here, for the footer line at the end.
        if (c.isvirtual) {
            ++virtual_count;
            continue;
        }
        if (const Device *d = r.m.owner_of_rel(c.rel))
            classes[d].push_back(&c);
    }

    Section &s = r.section("tree", "",
                           {{"name", "Device or resource"},
                            {"kind", "Kind"},
                            {"range", "Range"},
                            {"ids", "Ids"},
                            {"driver", "Driver"},
                            {"description", "Description"}});
    s.rows.push_back(machine_row(r));

    // shown and rows grow together, so rows[i] holds the block of shown[i]; device_tree gets both,
    // and skipping a device must skip it in both.
    std::vector<const Device *> shown;
    std::vector<Rows> rows;
    for (const auto &d : r.m.devices) {
        if (d.firmware)
            continue;
        shown.push_back(&d);
        // The block starts with one empty row, mine[0], for the device itself; everything after it
        // is a row below the device. The reference is taken anew in each round because growing
        // rows may move the blocks.
        Rows &mine = rows.emplace_back(1);
        std::string desc = d.desc;
        if (d.chipset)
            desc = desc.empty() ? "(chipset)" : desc + " (chipset)";
        mine[0].lists = {"resources", "classes"};
        // The last cell tests d.desc and not the local desc, so an added "(chipset)" alone does
        // not make an unknown description count as known.
        mine[0]
            .add("name", text(d.name), 0)
            .add("kind", text("device"), 1)
            .add("bus", text(d.bus))
            .add("ids", ids_cell(d), 3)
            .add("driver", driver_cell(d), 4)
            .add("description", description_cell(d))
            .add("chipset", flag(d.chipset, "chipset"))
            .add(nullptr, known(d.known(Device::kIdsUnknown) || !d.desc.empty(), text(desc)), 5);
        // Each device's facts and resources go right below it, one level deeper.
        Row details;
        if (device_details(d, details))
            mine.push_back(std::move(details));
        if (!d.fw_node.empty()) {
            Row &fw = below(mine, nullptr);
            fw.detail = true;
            fw.add(nullptr, text("firmware node " + d.fw_node), 0)
                .add("firmware_node", text(d.fw_node));
        }
        for (unsigned n : d.irqs)
            below(mine, "resources")
                .add("irq", count(n).as("IRQ " + std::to_string(n)), 0)
                .add("type", text("irq").as("IRQ"), 1);
        for (unsigned ch : d.dma)
            below(mine, "resources")
                .add("channel", count(ch).as("DMA " + std::to_string(ch)), 0)
                .add("type", text("dma").as("DMA"), 1);
        // The claim rows were built before the loop and are moved out here, which works because
        // each device is visited once.
        if (auto it = res.find(&d); it != res.end())
            for (auto &row : it->second)
                mine.push_back(std::move(row));
        // The device's own ranges that no claim shows: all of them while addresses are
        // hidden, else those no claim falls inside (motherboard reservations, idle BARs).
        const auto &own = claimed[&d];
        for (const auto &rg : d.ranges) {
            if (rg.window || rg.kind == 'b')
                continue;
            bool hidden = rg.kind == 'i' ? io.hidden : mem.hidden;
            // The claim must lie wholly inside the range. For a range 0x1000-0x10ff, a claim
            // 0x1000-0x107f counts as seen, but 0x0f00-0x10ff does not, as it starts too early.
            bool seen = std::any_of(own.begin(), own.end(), [&](const auto &c) {
                return c.first >= rg.start && c.second <= rg.end;
            });
            if (seen && !hidden)
                continue;
            below(mine, "resources")
                .add("name", none().as("(resource)"), 0)
                .add("type", rg.kind == 'i' ? text("io").as("I/O") : text("memory"), 1)
                .add("range", range(rg.start, rg.end, rg.kind), 2)
                .add("claimed", flag(false, "claimed"))
                .add(nullptr,
                     text(hidden ? "from sysfs resources" : "its resource, not claimed by it"), 5);
        }
        if (auto ct = classes.find(&d); ct != classes.end())
            for (const ClassDevice *c : ct->second)
                below(mine, "classes")
                    .add("name", text(c->name), 0)
                    .add("class", text(c->cls), 1)
                    .add("number", devnum(c->devnum), 3);
    }
    // rows is handed over and must not be used afterwards.
    device_tree(s, shown, std::move(rows));
    if (virtual_count)
        r.footer.push_back(std::to_string(virtual_count) +
                           " virtual class devices have no hardware behind them (see /L).");
}

}  // namespace rmview
