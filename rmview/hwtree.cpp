// Hardware tree: bus devices with their firmware node, class devices, resources and driver inline.
#include <algorithm>
#include <map>

#include "claims.h"
#include "report.h"

namespace rmview {

void report_hw_tree(Report &r)
{
    r.m.load(kNames | kFirmwareNodes);
    r.m.load_classes();
    ResourceTree io = read_resource_tree(r.m.fs, "/proc/ioports");
    ResourceTree mem = read_resource_tree(r.m.fs, "/proc/iomem");
    auto io_owner = claim_owners(r.m, io, 'i');
    auto mem_owner = claim_owners(r.m, mem, 'm');
    r.title = "Hardware tree (/sys/devices with firmware nodes, /sys/class, /proc/interrupts, "
              "/proc/ioports, /proc/iomem)";
    if (io.hidden)
        note_hidden(r, "/proc/ioports");
    if (mem.hidden)
        note_hidden(r, "/proc/iomem");

    using Rows = std::vector<std::vector<Cell>>;
    std::map<const Device *, Rows> res;
    std::map<const Device *, std::vector<std::pair<std::uint64_t, std::uint64_t>>> claimed;
    auto add_claims = [&](const ResourceTree &t, const std::vector<Owner> &owners, char kind,
                          const char *label) {
        if (t.hidden)
            return;
        for (size_t i = 0; i < t.claims.size(); ++i) {
            const Device *d = owners[i].dev;
            if (!d)
                continue;
            const auto &c = t.claims[i];
            claimed[d].push_back({c.start, c.end});
            if (c.parent >= 0 && owners[static_cast<size_t>(c.parent)].dev == d)
                continue;
            res[d].push_back({text(c.name), text(label), range(c.start, c.end, kind), none(),
                              none(),
                              text(owners[i].inferred ? "claim, owner inferred" : "claim")});
        }
    };
    add_claims(io, io_owner, 'i', "I/O");
    add_claims(mem, mem_owner, 'm', "memory");

    std::map<const Device *, std::vector<const ClassDevice *>> classes;
    size_t virtual_count = 0;
    for (const auto &c : r.m.classes) {
        if (c.isvirtual) {
            ++virtual_count;
            continue;
        }
        if (const Device *d = r.m.owner_of_rel(c.rel))
            classes[d].push_back(&c);
    }

    std::vector<const Device *> shown;
    Rows cells;
    for (const auto &d : r.m.devices)
        if (!d.firmware) {
            shown.push_back(&d);
            cells.push_back({text(d.name), text("device"), none(), text(d.ids), driver_cell(d),
                             text(d.chipset ? (d.desc.empty() ? "(chipset)" : d.desc + " (chipset)")
                                            : d.desc)});
        }
    Section &s = r.section("tree", "",
                           {{"name", "Device or resource"},
                            {"kind", "Kind"},
                            {"range", "Range"},
                            {"ids", "Ids"},
                            {"driver", "Driver"},
                            {"description", "Description"}});
    device_tree(s, shown, cells);

    // Each device's resources go right below it, one level deeper.
    auto below = [&](const Device &d) {
        Rows rows;
        if (!d.fw_node.empty())
            rows.push_back({text(d.fw_node), text("firmware"), none(), none(), none(), none()});
        for (unsigned n : d.irqs)
            rows.push_back(
                {text("IRQ " + std::to_string(n)), text("IRQ"), none(), none(), none(), none()});
        for (unsigned ch : d.dma)
            rows.push_back(
                {text("DMA " + std::to_string(ch)), text("DMA"), none(), none(), none(), none()});
        if (auto it = res.find(&d); it != res.end())
            rows.insert(rows.end(), it->second.begin(), it->second.end());
        // The device's own ranges that no claim shows: all of them while addresses are
        // hidden, else those no claim falls inside (motherboard reservations, idle BARs).
        const auto &own = claimed[&d];
        for (const auto &rg : d.ranges) {
            if (rg.window || rg.kind == 'b')
                continue;
            bool hidden = rg.kind == 'i' ? io.hidden : mem.hidden;
            bool seen = std::any_of(own.begin(), own.end(), [&](const auto &c) {
                return c.first >= rg.start && c.second <= rg.end;
            });
            if (seen && !hidden)
                continue;
            rows.push_back(
                {text("(resource)"), text(rg.kind == 'i' ? "I/O" : "memory"),
                 range(rg.start, rg.end, rg.kind), none(), none(),
                 text(hidden ? "from sysfs resources" : "its resource, not claimed by it")});
        }
        if (auto ct = classes.find(&d); ct != classes.end())
            for (const ClassDevice *c : ct->second)
                rows.push_back(
                    {text(c->name), text(c->cls), none(), text(c->devnum), none(), none()});
        return rows;
    };
    std::vector<Section::Row> all;
    size_t k = 0;
    for (auto &row : s.rows) {
        bool device = row.depth > 0;
        all.push_back(row);
        if (device && k < shown.size())
            for (auto &extra : below(*shown[k++]))
                all.push_back({row.depth + 1, std::move(extra)});
    }
    s.rows = std::move(all);
    if (virtual_count)
        r.footer.push_back(std::to_string(virtual_count) +
                           " virtual class devices have no hardware behind them (see /L).");
}

}  // namespace rmview
