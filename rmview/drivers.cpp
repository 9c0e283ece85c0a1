// Driver view: each bound driver with what it owns; optionally the unbound and unowned.
#include <algorithm>
#include <map>
#include <set>

#include "claims.h"
#include "report.h"

namespace rmview {

namespace {

// "built-in" or "module NAME", from the driver's module link and /sys/module.
std::string driver_origin(const Fs &fs, const std::string &bus, const std::string &driver)
{
    std::string mod = fs.link("/sys/bus/" + bus + "/drivers/" + driver + "/module");
    if (mod.empty())
        return "built-in";
    std::string name(basename(mod));
    // Only a loadable module has an initstate; a built-in one with parameters shows up too.
    return fs.exists("/sys/module/" + name + "/initstate") ? "module " + name
                                                           : "built-in (" + name + ")";
}

struct Claims {
    ResourceTree io, mem;
    std::vector<const Device *> io_owner, mem_owner;
    Interrupts irqs;
};

void owned_claims(Report &r, const ResourceTree &t, const std::vector<const Device *> &owners,
                  const Device &d, const char *label, char kind)
{
    if (t.hidden) {
        // Numbers withheld: the device's own resources still say where it lives.
        for (const auto &rg : d.ranges)
            if (rg.kind == kind && !rg.window)
                r.printf("      %s %s (from sysfs resources)\n", label, hex_range(rg).c_str());
        return;
    }
    for (size_t i = 0; i < t.claims.size(); ++i) {
        if (owners[i] != &d)
            continue;
        const auto &c = t.claims[i];
        if (c.parent >= 0 && owners[static_cast<size_t>(c.parent)] == &d)
            continue; // shown with its parent
        Range rg{c.start, c.end, kind, false, false};
        r.printf("      %s %s %s\n", label, hex_range(rg).c_str(), c.name.c_str());
    }
}

void drivers(Report &r, bool all, bool planar)
{
    r.m.load(kNames);
    Claims cl;
    cl.io = read_resource_tree(r.m.fs, "/proc/ioports");
    cl.mem = read_resource_tree(r.m.fs, "/proc/iomem");
    cl.io_owner = claim_owners(r.m, cl.io, 'i');
    cl.mem_owner = claim_owners(r.m, cl.mem, 'm');
    cl.irqs = read_interrupts(r.m.fs);

    r.line(planar ? "Drivers and what they own, with the chipset (/sys/bus/*/drivers, /sys/module)"
                  : "Drivers and what they own (/sys/bus/*/drivers, /sys/module)");
    std::map<std::pair<std::string, std::string>, std::vector<const Device *>> bound;
    for (const auto &d : r.m.devices)
        if (!d.driver.empty() && (planar || !d.chipset))
            bound[{d.bus, d.driver}].push_back(&d);
    if (bound.empty())
        r.line("  (none)");
    for (const auto &[key, devs] : bound) {
        r.printf("  %s (%s bus, %s)\n", key.second.c_str(), key.first.c_str(),
                 driver_origin(r.m.fs, key.first, key.second).c_str());
        for (const Device *d : devs) {
            r.printf("    %s%s\n", describe(*d).c_str(), d->chipset ? " [chipset]" : "");
            for (unsigned n : d->irqs) {
                auto it = std::find_if(cl.irqs.irqs.begin(), cl.irqs.irqs.end(),
                                       [&](const Irq &q) { return q.number == n; });
                std::string h;
                bool shared = false;
                if (it != cl.irqs.irqs.end()) {
                    for (const auto &a : it->actions)
                        h += (h.empty() ? "" : ", ") + a;
                    shared = it->actions.size() > 1 || irq_owners(r.m, *it).size() > 1;
                }
                r.printf("      IRQ %u%s%s%s\n", n, h.empty() ? " (no handler)" : ", handlers ",
                         h.c_str(), shared ? " [shared]" : "");
            }
            for (unsigned ch : d->dma)
                r.printf("      DMA %u\n", ch);
            owned_claims(r, cl.io, cl.io_owner, *d, "I/O", 'i');
            owned_claims(r, cl.mem, cl.mem_owner, *d, "memory", 'm');
        }
    }
    if (cl.io.hidden)
        note_hidden(r, "/proc/ioports");
    if (cl.mem.hidden)
        note_hidden(r, "/proc/iomem");
    if (!all)
        return;

    r.heading("Drivers registered but bound to nothing");
    std::set<std::pair<std::string, std::string>> used;
    for (const auto &d : r.m.devices)
        if (!d.driver.empty())
            used.insert({d.bus, d.driver});
    Table idle;
    for (const auto &bus : r.m.fs.list("/sys/bus")) {
        if (pseudo_bus(bus))
            continue;
        for (const auto &drv : r.m.fs.list("/sys/bus/" + bus + "/drivers"))
            if (!used.count({bus, drv}))
                idle.row({drv, bus + " bus", driver_origin(r.m.fs, bus, drv)});
    }
    if (idle.empty())
        r.line("  (none)");
    else
        idle.print(r, 2);

    r.heading("Devices with no driver");
    Table lone;
    for (const auto &d : r.m.devices)
        if (d.driver.empty() && !d.firmware && (planar || !d.chipset || all))
            lone.row({d.bus, describe(d), d.modalias.empty() ? "" : "modalias " + d.modalias});
    if (lone.empty())
        r.line("  (none)");
    else
        lone.print(r, 2);

    r.heading("Resource claims that belong to no device");
    print_unowned_claims(r);
}

} // namespace

void report_drivers(Report &r)
{
    drivers(r, false, false);
}
void report_drivers_all(Report &r)
{
    drivers(r, true, false);
}
void report_drivers_planar(Report &r)
{
    drivers(r, false, true);
}

} // namespace rmview
