// Physical view: real devices in bus topology, with or without the planar chipset.
#include <algorithm>

#include "claims.h"
#include "report.h"

namespace rmview {

namespace {

// Looks through the devices being listed rather than all of r.m.devices, so a view that shows no
// PCI device gets no note about a database it would not use.
void note_missing_ids(Report &r, const std::vector<const Device *> &shown)
{
    if (!r.m.pci_ids.loaded() &&
        std::any_of(shown.begin(), shown.end(), [](const Device *d) { return d->bus == "pci"; }))
        r.note("No pci.ids database is installed, so PCI devices show only their class and ids.");
}

void physical(Report &r, bool planar)
{
    r.m.load(kNames | kDetails);
    r.title = planar ? "Physical view with the planar chipset (/sys/devices, /sys/bus)"
                     : "Physical view (/sys/devices, /sys/bus)";
    std::vector<const Device *> shown;
    std::vector<std::vector<Row>> rows;
    for (const auto &d : r.m.devices) {
        if (d.firmware || (!planar && d.chipset))
            continue;
        // shown and rows grow in step, because device_tree() pairs rows[k] with devs[k]; a device
        // that is skipped must be skipped in both.
        shown.push_back(&d);
        rows.emplace_back(1);
        rows.back()[0]
            .add("name", text(d.name), 0)
            .add("kind", text("device"))
            .add("bus", text(d.bus))
            .add("ids", ids_cell(d), 1)
            .add("driver", driver_cell(d), 2)
            .add("chipset", flag(d.chipset, "chipset"), 3)
            .add("description", description_cell(d), 4);
        // The details line is a second row for the same device. It carries depth 1 relative to the
        // device, and device_tree() later adds the device's own depth to both rows.
        Row details;
        if (device_details(d, details))
            rows.back().push_back(std::move(details));
    }
    note_missing_ids(r, shown);
    // Neither "kind" nor "bus" is among these columns, so those facts go to JSON alone.
    device_tree(r.section("devices", "",
                          {{"name", "Device"},
                           {"ids", "Ids"},
                           {"driver", "Driver"},
                           {"chipset", "Note"},
                           {"description", "Description"}}),
                shown, std::move(rows));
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
