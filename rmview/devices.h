// Bus devices from /sys/bus/*/devices, with ids, driver and the resources sysfs shows for them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pciids.h"
#include "sysfs.h"

namespace rmview {

struct Range {
    std::uint64_t start = 0, end = 0;
    char kind = 'm';  // 'i' I/O ports, 'm' memory, 'b' bus numbers
    bool window = false;  // a bridge window: what lies behind it is not the bridge's own
    bool prefetch = false;
};

struct Device {
    std::string rel;  // path below /sys/devices: "pci0000:00/0000:00:01.0"
    std::string name;  // "0000:00:01.0"
    std::string bus;  // "pci", "usb", "pnp", ...
    std::string driver;  // empty: no driver bound
    std::string modalias;
    std::string ids;  // stable identity: "1af4:1045", "PNP0501", "virtio:5"
    std::string desc;  // human name from the id databases or tables
    std::string fw_node;  // firmware (ACPI) path when the kernel links one
    std::string devtype;  // uevent DEVTYPE: "usb_device", "usb_interface", ...
    unsigned pci_class = 0;
    bool has_class = false;
    bool chipset = false;
    bool firmware = false;  // an ACPI namespace node, not hardware on a bus
    std::vector<unsigned> irqs;
    std::vector<unsigned> dma;
    std::vector<Range> ranges;

    // Facts whose source could not be read: unknown, which is not the same as none.
    enum Unknown : unsigned {
        kDriverUnknown = 1,  // uevent
        kIdsUnknown = 2,  // uevent, or a PnP device's id
        kIrqsUnknown = 4,  // irq, msi_irqs, or a PnP device's resources
        kRangesUnknown = 8,  // resource(s)
        kRevisionUnknown = 16,
        kNumaUnknown = 32,
        kLocalCpusUnknown = 64,
        kLinkUnknown = 128,
        kSpeedUnknown = 256,
        kDmaUnknown = 512,  // a PnP device's resources
    };
    unsigned unknown = 0;

    // What the physical and tree reports add (kDetails): PCI and USB facts from sysfs.
    std::string revision;  // "01"
    std::string subsystem;  // "1af4:1100"
    int numa_node = -1;  // -1: the kernel ties the device to no node
    std::string local_cpus;  // CPU list as the kernel writes it
    std::string link_speed, max_link_speed;  // PCIe GT/s: "8.0"
    unsigned link_width = 0, max_link_width = 0;  // lanes; 0: no link
    std::string msi_mode;  // "msi" or "msix" when it has such vectors
    std::vector<unsigned> msi_irqs;
    std::string usb_speed;  // Mb/s: "480", "1.5"

    bool known(Unknown u) const { return !(unknown & u); }
};

struct ClassDevice {
    std::string cls;  // "block"
    std::string name;  // "vda"
    std::string rel;  // path below /sys/devices
    std::string devnum;  // "254:0" or empty
    bool isvirtual = false;
};

enum LoadFlags : unsigned {
    kResourceBuses = 1,  // only the buses whose devices carry resources (pci, pnp, platform, isa)
    kFirmwareNodes = 2,  // resolve firmware_node links
    kNames = 4,  // look names up in the id databases
    kNoAddresses = 8,  // skip PCI BARs: the interrupt and DMA reports need no address ranges
    kNoIrqs = 16,  // skip PCI interrupt lines: the I/O and memory reports need none
    kDetails = 32,  // PCI revision, NUMA node, local CPUs, link, MSI; USB speed
};

struct Machine {
    explicit Machine(Fs f) : fs(std::move(f)) {}
    Machine(const Machine &) = delete;  // the index points into devices
    Machine &operator=(const Machine &) = delete;
    Fs fs;
    std::vector<Device> devices;  // in tree order of rel
    std::vector<ClassDevice> classes;
    IdDb pci_ids, usb_ids;
    bool ids_opened = false;

    void load(unsigned flags);
    void load_classes();
    const Device *by_name(std::string_view name) const;
    const Device *by_rel(std::string_view rel) const;
    // Nearest device at or above rel (class devices hang below their device).
    const Device *owner_of_rel(std::string_view rel) const;
    // Devices that sysfs ties to an interrupt line (PCI irq and msi_irqs, PnP irq).
    const std::vector<const Device *> &on_irq(unsigned irq) const;
    // Whether some device's interrupts could not be read: a line tied to no known device
    // may then be tied to that one.
    bool irqs_unknown() const { return irqs_unknown_; }
    // Whether some device's ranges could not be read: a claim owned by no known device may
    // then be that one's.
    bool ranges_unknown() const { return ranges_unknown_; }
    // Likewise for ISA DMA channels.
    bool dma_unknown() const { return dma_unknown_; }

private:
    void index();
    std::unordered_map<std::string_view, const Device *> by_name_, by_rel_;
    std::unordered_map<unsigned, std::vector<const Device *>> by_irq_;
    bool irqs_unknown_ = false, ranges_unknown_ = false, dma_unknown_ = false;
};

// Component-wise order of sysfs paths, so that a parent comes right before its children.
bool path_less(std::string_view a, std::string_view b);
// Buses that hold kernel bookkeeping rather than hardware (memory blocks, clock sources, ...).
bool pseudo_bus(std::string_view bus);
std::string pnp_name(std::string_view id);

}  // namespace rmview
