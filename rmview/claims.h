// Which device owns a kernel resource claim, shared by the claim, driver and tree reports.
#pragma once
#include <vector>

#include "devices.h"
#include "interrupts.h"
#include "procres.h"

namespace rmview {

// Owner of each claim in the tree (nullptr where no device is known to own it).
// kind is 'i' for /proc/ioports, 'm' for /proc/iomem.
std::vector<const Device *> claim_owners(const Machine &m, const ResourceTree &t, char kind);
// Devices that use an interrupt line: PCI irq and msi_irqs, PnP irq, MSI chips named after a
// device.
std::vector<const Device *> irq_owners(const Machine &m, const Irq &q);
// A top-level or ISA claim that no device owns: the chipset's fixed legacy ranges.
bool legacy_claim(const ResourceTree &t, size_t i, const std::vector<const Device *> &owners);

struct Report;
// Legacy I/O claims, ISA DMA channels and handled interrupts that no device owns.
void print_unowned_claims(Report &r);

} // namespace rmview
