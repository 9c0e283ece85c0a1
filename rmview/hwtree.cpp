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

    std::map<const Device *, std::vector<std::string>> res;
    std::map<const Device *, std::vector<std::pair<std::uint64_t, std::uint64_t>>> claimed;
    auto add_claims = [&](const ResourceTree &t, const std::vector<const Device *> &owners,
                          char kind, const char *label) {
        if (t.hidden)
            return;
        for (size_t i = 0; i < t.claims.size(); ++i) {
            if (!owners[i])
                continue;
            const auto &c = t.claims[i];
            claimed[owners[i]].push_back({c.start, c.end});
            if (c.parent >= 0 && owners[static_cast<size_t>(c.parent)] == owners[i])
                continue;
            Range rg{c.start, c.end, kind, false, false};
            res[owners[i]].push_back(std::string(label) + " " + hex_range(rg) + " " + c.name);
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

    r.line("Hardware tree (/sys/devices with firmware nodes, /sys/class, /proc/interrupts, "
           "/proc/ioports, /proc/iomem)");
    std::vector<const Device *> shown;
    for (const auto &d : r.m.devices)
        if (!d.firmware)
            shown.push_back(&d);
    if (shown.empty())
        r.line("  (none)");
    print_tree(r, shown, [&](Report &rr, const Device &d, int depth) {
        rr.indent(depth);
        rr.out += describe(d);
        rr.out += d.driver.empty() ? ", no driver" : ", driver " + d.driver;
        if (d.chipset)
            rr.out += " [chipset]";
        rr.out += '\n';
        if (!d.fw_node.empty()) {
            rr.indent(depth + 2);
            rr.out += "firmware " + d.fw_node + "\n";
        }
        std::string irqs;
        for (unsigned n : d.irqs)
            irqs += (irqs.empty() ? "IRQ " : ", ") + std::to_string(n);
        if (!irqs.empty()) {
            rr.indent(depth + 2);
            rr.out += irqs + "\n";
        }
        for (unsigned ch : d.dma) {
            rr.indent(depth + 2);
            rr.out += "DMA " + std::to_string(ch) + "\n";
        }
        auto it = res.find(&d);
        if (it != res.end())
            for (const auto &s : it->second) {
                rr.indent(depth + 2);
                rr.out += s + "\n";
            }
        // The device's own ranges that no claim shows: all of them while addresses are hidden,
        // else those no claim falls inside (motherboard reservations, idle BARs).
        const auto &own = claimed[&d];
        for (const auto &rg : d.ranges) {
            if (rg.window || rg.kind == 'b')
                continue;
            bool hidden = rg.kind == 'i' ? io.hidden : mem.hidden;
            bool shown = std::any_of(own.begin(), own.end(), [&](const auto &c) {
                return c.first >= rg.start && c.second <= rg.end;
            });
            if (shown && !hidden)
                continue;
            rr.indent(depth + 2);
            rr.out += std::string(rg.kind == 'i' ? "I/O " : "memory ") + hex_range(rg) +
                (hidden ? " (from sysfs resources)" : " (its resource, not claimed by it)") + "\n";
        }
        auto ct = classes.find(&d);
        if (ct != classes.end())
            for (const ClassDevice *c : ct->second) {
                rr.indent(depth + 2);
                rr.out +=
                    c->cls + " " + c->name + (c->devnum.empty() ? "" : " " + c->devnum) + "\n";
            }
    });
    if (virtual_count)
        r.printf("%zu virtual class devices have no hardware behind them (see /L).\n",
                 virtual_count);
    if (io.hidden)
        note_hidden(r, "/proc/ioports");
    if (mem.hidden)
        note_hidden(r, "/proc/iomem");
}

} // namespace rmview
