// Physical view: real devices in bus topology, with or without the planar chipset.
#include <algorithm>

#include "claims.h"
#include "report.h"

namespace rmview {

namespace {

// The columns of the device table, and a device's cells in them.
std::vector<Column> device_columns()
{
    return {{"device", "Device"},
            {"ids", "Ids"},
            {"driver", "Driver"},
            {"note", "Note"},
            {"description", "Description"}};
}

std::vector<Cell> device_cells(const Device &d)
{
    return {text(d.name), text(d.ids), driver_cell(d), text(d.chipset ? "chipset" : ""),
            text(d.desc)};
}

void note_missing_ids(Report &r, const std::vector<const Device *> &shown)
{
    if (!r.m.pci_ids.loaded() &&
        std::any_of(shown.begin(), shown.end(), [](const Device *d) { return d->bus == "pci"; }))
        r.note("No pci.ids database is installed, so PCI devices show only their class and ids.");
}

void physical(Report &r, bool planar)
{
    r.m.load(kNames);
    r.title = planar ? "Physical view with the planar chipset (/sys/devices, /sys/bus)"
                     : "Physical view (/sys/devices, /sys/bus)";
    std::vector<const Device *> shown;
    std::vector<std::vector<Cell>> cells;
    for (const auto &d : r.m.devices)
        if (!d.firmware && (planar || !d.chipset)) {
            shown.push_back(&d);
            cells.push_back(device_cells(d));
        }
    note_missing_ids(r, shown);
    device_tree(r.section("devices", "", device_columns()), shown, cells);
    if (planar)
        unowned_claims(r);
}

}  // namespace

void report_physical(Report &r)
{
    physical(r, false);
}
void report_physical_planar(Report &r)
{
    physical(r, true);
}

}  // namespace rmview
