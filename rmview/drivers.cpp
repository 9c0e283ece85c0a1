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

std::string join_words(std::initializer_list<std::string> words)
{
    std::string s;
    for (const auto &w : words)
        if (!w.empty())
            s += (s.empty() ? "" : " ") + w;
    return s;
}

struct Claims {
    ResourceTree io, mem;
    std::vector<Owner> io_owner, mem_owner;
    Interrupts irqs;
};

void owned_claims(Report &r, Section &s, const ResourceTree &t, const std::vector<Owner> &owners,
                  const Device &d, const char *label, char kind)
{
    if (t.hidden) {
        // Numbers withheld: the device's own resources still say where it lives.
        for (const auto &rg : d.ranges)
            if (rg.kind == kind && !rg.window)
                s.row({text("(from sysfs resources)"), text(label), range(rg.start, rg.end, kind),
                       none()},
                      2);
        return;
    }
    (void)r;
    for (size_t i = 0; i < t.claims.size(); ++i) {
        if (owners[i].dev != &d)
            continue;
        const auto &c = t.claims[i];
        if (c.parent >= 0 && owners[static_cast<size_t>(c.parent)].dev == &d)
            continue;  // shown with its parent
        s.row({text(c.name), text(label), range(c.start, c.end, kind),
               text(owners[i].inferred ? "inferred" : "")},
              2);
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

    r.title = planar
        ? "Drivers and what they own, with the chipset (/sys/bus/*/drivers, /sys/module)"
        : "Drivers and what they own (/sys/bus/*/drivers, /sys/module)";
    if (cl.io.hidden)
        note_hidden(r, "/proc/ioports");
    if (cl.mem.hidden)
        note_hidden(r, "/proc/iomem");
    std::map<std::pair<std::string, std::string>, std::vector<const Device *>> bound;
    for (const auto &d : r.m.devices)
        if (!d.driver.empty() && (planar || !d.chipset))
            bound[{d.bus, d.driver}].push_back(&d);
    Section &s = r.section("drivers", "",
                           {{"name", "Driver, device or claim"},
                            {"kind", "Kind"},
                            {"range", "Range"},
                            {"detail", "Detail"}});
    s.tree = true;
    for (const auto &[key, devs] : bound) {
        s.row({text(key.second), text("driver"), none(),
               text(key.first + " bus, " + driver_origin(r.m.fs, key.first, key.second))});
        for (const Device *d : devs) {
            s.row({text(d->name), text("device"), none(),
                   text(join_words({d->ids, d->desc, d->chipset ? "(chipset)" : ""}))},
                  1);
            for (unsigned n : d->irqs) {
                auto it = std::find_if(cl.irqs.irqs.begin(), cl.irqs.irqs.end(),
                                       [&](const Irq &q) { return q.number == n; });
                std::string h;
                bool shared = false;
                if (it != cl.irqs.irqs.end()) {
                    for (const auto &a : it->actions)
                        h += (h.empty() ? "" : ", ") + a;
                    bool inferred;
                    shared = it->actions.size() > 1 || irq_owners(r.m, *it, inferred).size() > 1;
                }
                s.row({text("IRQ " + std::to_string(n)), text("IRQ"), none(),
                       text(h.empty() ? "no handler"
                                      : "handlers " + h + (shared ? " (shared)" : ""))},
                      2);
            }
            for (unsigned ch : d->dma)
                s.row({text("DMA " + std::to_string(ch)), text("DMA"), none(), none()}, 2);
            owned_claims(r, s, cl.io, cl.io_owner, *d, "I/O", 'i');
            owned_claims(r, s, cl.mem, cl.mem_owner, *d, "memory", 'm');
        }
    }
    if (!all)
        return;

    Section &idle = r.section("idle_drivers", "Drivers registered but bound to nothing",
                              {{"driver", "Driver"}, {"bus", "Bus"}, {"origin", "Origin"}});
    std::set<std::pair<std::string, std::string>> used;
    for (const auto &d : r.m.devices)
        if (!d.driver.empty())
            used.insert({d.bus, d.driver});
    for (const auto &bus : r.m.fs.list("/sys/bus")) {
        if (pseudo_bus(bus))
            continue;
        auto drvs = r.m.fs.list("/sys/bus/" + bus + "/drivers");
        std::sort(drvs.begin(), drvs.end(), natural_less);
        for (const auto &drv : drvs)
            if (!used.count({bus, drv}))
                idle.row({text(drv), text(bus), text(driver_origin(r.m.fs, bus, drv))});
    }

    Section &lone = r.section("unbound_devices", "Devices with no driver",
                              {{"bus", "Bus"},
                               {"device", "Device"},
                               {"ids", "Ids"},
                               {"description", "Description"},
                               {"modalias", "Modalias"}});
    for (const auto &d : r.m.devices)
        if (d.driver.empty() && !d.firmware)
            lone.row({text(d.bus), text(d.name), text(d.ids), text(d.desc), text(d.modalias)});

    unowned_claims(r);
}

}  // namespace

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

}  // namespace rmview
