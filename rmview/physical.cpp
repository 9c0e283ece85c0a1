// Physical view: real devices in bus topology, with or without the planar chipset.
#include <algorithm>

#include "claims.h"
#include "report.h"

namespace rmview {

namespace {

void device_line(Report &r, const Device &d, int depth)
{
    r.indent(depth);
    r.out += describe(d);
    r.out += d.driver.empty() ? ", no driver" : ", driver " + d.driver;
    if (d.chipset)
        r.out += " [chipset]";
    r.out += '\n';
}

void physical(Report &r, bool planar)
{
    r.m.load(kNames);
    r.line(planar ? "Physical view with the planar chipset (/sys/devices, /sys/bus)"
                  : "Physical view (/sys/devices, /sys/bus)");
    std::vector<const Device *> shown;
    for (const auto &d : r.m.devices)
        if (!d.firmware && (planar || !d.chipset))
            shown.push_back(&d);
    if (shown.empty())
        r.line("  (none)");
    else
        print_tree(r, shown, device_line);
    if (!r.m.pci_ids.loaded() &&
        std::any_of(shown.begin(), shown.end(), [](const Device *d) { return d->bus == "pci"; }))
        r.line("Note: no pci.ids database is installed, so PCI devices show only their class and "
               "ids.");
    if (!planar)
        return;

    r.heading("Legacy claims that belong to no device");
    print_unowned_claims(r);
}

} // namespace

void report_physical(Report &r)
{
    physical(r, false);
}
void report_physical_planar(Report &r)
{
    physical(r, true);
}

} // namespace rmview
