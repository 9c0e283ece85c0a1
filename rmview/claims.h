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
    bool known = true;  // false: no device found, but one whose ranges are unreadable may own it
};

// Owner of each claim in the tree. kind is 'i' for /proc/ioports, 'm' for /proc/iomem.
std::vector<Owner> claim_owners(const Machine &m, const ResourceTree &t, char kind);

// The devices tied to an interrupt line: by sysfs (PCI irq and msi_irqs, PnP irq) or by the
// kernel's name for an MSI chip after its device; failing those, a device whose bound driver
// names a handler, inferred. `known` is false when no device is found while some device's
// interrupts could not be read.
struct IrqOwners {
    std::vector<const Device *> devs;
    bool inferred = false;
    bool known = true;
};
IrqOwners irq_owners(const Machine &m, const Interrupts &in, const Irq &q);
// Whether more than one handler or device shares the line.
bool shared(const Irq &q, const IrqOwners &o);
// Memory the kernel itself accounts for (RAM, firmware tables, ROM shadows).
bool kernel_memory(std::string_view name);

struct Report;
// Top-level I/O and memory claims, ISA DMA channels and handled interrupts that sysfs ties
// to no device, as the table "unowned".
void unowned_claims(Report &r);

}  // namespace rmview
