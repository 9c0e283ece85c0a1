// Which device owns a kernel resource claim, shared by the claim, driver and tree reports.
#pragma once
#include <vector>

#include "devices.h"
#include "interrupts.h"
#include "procres.h"

namespace rmview {

// A claim's owner as sysfs shows it, or guessed (from an enclosing range or a driver's name).
struct Owner {
    const Device *dev = nullptr;
    bool inferred = false;
};

// Owner of each claim in the tree. kind is 'i' for /proc/ioports, 'm' for /proc/iomem.
std::vector<Owner> claim_owners(const Machine &m, const ResourceTree &t, char kind);
// Devices that sysfs ties to an interrupt line (PCI irq and msi_irqs, PnP irq, an MSI chip
// named after its device); failing those, a device whose bound driver names a handler, inferred.
std::vector<const Device *> irq_owners(const Machine &m, const Irq &q, bool &inferred);
// Memory the kernel itself accounts for (RAM, firmware tables, ROM shadows).
bool kernel_memory(std::string_view name);

struct Report;
// Top-level I/O and memory claims, ISA DMA channels and handled interrupts that sysfs ties
// to no device, as the table "unowned".
void unowned_claims(Report &r);

}  // namespace rmview
