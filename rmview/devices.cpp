// Reading bus devices from sysfs: ids, driver, resources, and the names they go by.
#include "devices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rmview {

namespace {

struct Named {
    const char *id;
    const char *name;
};

// Common PnP ids (the Plug and Play ISA and ACPI "PNPxxxx" assignments).
constexpr Named kPnp[] = {
    {"PNP0000", "AT interrupt controller"},
    {"PNP0001", "EISA interrupt controller"},
    {"PNP0003", "IO-APIC interrupt controller"},
    {"PNP0100", "AT timer"},
    {"PNP0103", "HPET timer"},
    {"PNP0200", "AT DMA controller"},
    {"PNP0300", "IBM PC/XT keyboard controller"},
    {"PNP0303", "IBM enhanced keyboard (101/102-key)"},
    {"PNP0400", "Standard LPT printer port"},
    {"PNP0401", "ECP printer port"},
    {"PNP0500", "Standard PC COM port"},
    {"PNP0501", "16550A-compatible COM port"},
    {"PNP0510", "Generic IRDA-compatible device"},
    {"PNP0600", "Generic ESDI/IDE/ATA compatible hard disk controller"},
    {"PNP0700", "PC standard floppy disk controller"},
    {"PNP0800", "PC speaker"},
    {"PNP0A03", "PCI bus"},
    {"PNP0A05", "Generic container device"},
    {"PNP0A06", "Generic container device"},
    {"PNP0A08", "PCI Express bus"},
    {"PNP0B00", "AT real-time clock"},
    {"PNP0C01", "System board"},
    {"PNP0C02", "Motherboard resources"},
    {"PNP0C04", "Math coprocessor"},
    {"PNP0C09", "Embedded controller"},
    {"PNP0C0A", "Control method battery"},
    {"PNP0C0C", "Power button"},
    {"PNP0C0D", "Lid"},
    {"PNP0C0E", "Sleep button"},
    {"PNP0C0F", "PCI interrupt link"},
    {"PNP0C14", "Windows management instrumentation"},
    {"PNP0F03", "Microsoft PS/2-style mouse"},
    {"PNP0F13", "PS/2 port for PS/2-style mouse"},
    {"ACPI0013", "Generic event device"},
    {"VMGENCTR", "Virtual machine generation counter"},
};

// Virtio device ids as the virtio standard numbers them.
constexpr const char *kVirtio[] = {
    nullptr,          "network device",      "block device",  "console",
    "entropy source", "memory balloon",      "ioMemory",      "rpmsg",
    "SCSI host",      "9P transport",        "mac80211 wlan", "rproc serial",
    "CAIF",           "memory balloon",      "unassigned",    "unassigned",
    "GPU device",     "timer/clock device",  "input device",  "socket device",
    "crypto device",  "signal distribution", "pstore",        "IOMMU",
    "memory device",  "audio device",        "file system",   "PMEM device",
    "RPMB device",
};

// substr clamps to the length of s, so a string shorter than the prefix compares unequal and needs
// no check of its own.
bool starts_with(std::string_view s, std::string_view p)
{
    return s.substr(0, p.size()) == p;
}

// Finds KEY=value in a uevent text: "DRIVER=e1000e" gives "e1000e" for key DRIVER. The '=' must
// follow the key directly, so a longer key with the same beginning does not match. A missing key
// and an empty value both give an empty view. The result points into uevent, so that text must
// outlive it.
std::string_view uevent_value(std::string_view uevent, std::string_view key)
{
    for (auto line : split_lines(uevent)) {
        if (line.size() > key.size() && starts_with(line, key) && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return {};
}

bool chipset_pnp(std::string_view id)
{
    // PNP00xx interrupt controllers, 01xx timers, 02xx DMA, 08xx speaker, 0Axx buses,
    // 0Bxx clocks, 0Cxx system board resources.
    if (id.size() != 7 || !starts_with(id, "PNP0"))
        return false;
    // The fifth character picks the group: "PNP0A08" has 'A' and counts as chipset, "PNP0501" has
    // '5' and does not.
    char c = id[4];
    return c == '0' || c == '1' || c == '2' || c == '8' || c == 'A' || c == 'B' || c == 'C';
}

// Splits a 24-bit class into base and subclass: 0x060400 gives base 0x06 and sub 0x04, a PCI
// bridge, so true; 0x020000 gives base 0x02, which no case takes, so false.
bool chipset_pci(unsigned cls)
{
    unsigned base = cls >> 16, sub = (cls >> 8) & 0xff;
    if (base == 0x06)
        return sub <= 0x04 || sub == 0x09 || sub == 0x80;  // host, ISA, EISA, MCA, PCI bridges
    if (base == 0x08)
        return true;  // base system peripherals
    if (base == 0x05)
        return true;  // memory controllers
    if (base == 0x0c && sub == 0x05)
        return true;  // SMBus
    return false;
}

// Each line holds start, end and flags in hex, and its position tells which resource of the
// function it describes. Lines without three fields are passed over.
void parse_pci_resources(std::string_view text, bool bridge, Device &d)
{
    int index = 0;
    for (auto line : split_lines(text)) {
        std::string_view s = line;
        auto sp1 = s.find(' ');
        if (sp1 == std::string_view::npos)
            continue;
        auto sp2 = s.find(' ', sp1 + 1);
        auto start = parse_hex(s.substr(0, sp1));
        // When the second space is missing, this length is far too large and substr clamps it; the
        // check that follows then drops the line.
        auto end = parse_hex(s.substr(sp1 + 1, sp2 - sp1 - 1));
        if (sp2 == std::string_view::npos)
            continue;
        auto fl = parse_hex(s.substr(sp2 + 1));
        // Counted before empty slots are skipped, so i stays the slot number. Counting only the
        // ranges kept would shift the window test below whenever a BAR is unused.
        int i = index++;
        if (!start || !end || !fl || (*start == 0 && *end == 0))
            continue;
        unsigned long long flags = *fl;
        Range r;
        r.start = *start;
        r.end = *end;
        // These are the kernel's resource type bits. A range with none of the three has no kind to
        // report and is dropped.
        if (flags & 0x100)
            r.kind = 'i';
        else if (flags & 0x200)
            r.kind = 'm';
        else if (flags & 0x1000)
            r.kind = 'b';
        else
            continue;
        r.prefetch = (flags & 0x2000) != 0;
        // Slots 0 to 5 are BARs and 6 is the expansion ROM; a bridge's forwarding windows come
        // after those. On other functions the later slots are not windows, hence the bridge test.
        r.window = bridge && i >= 7;
        d.ranges.push_back(r);
    }
}

// Returns how many numbers were beyond their kernel range and so left out.
int parse_pnp_resources(std::string_view text, Device &d)
{
    int refused = 0;
    for (auto line : split_lines(text)) {
        std::string_view s = trim(line);
        auto sp = s.find(' ');
        if (sp == std::string_view::npos)
            continue;
        auto type = s.substr(0, sp);
        auto val = trim(s.substr(sp + 1));
        // A disabled resource has neither a number nor a range to record.
        if (starts_with(val, "disabled"))
            continue;
        if (type == "irq" || type == "dma") {
            auto v = parse_u32(val);
            // Text that parses as a decimal but not as 32 bits is too large, for example
            // 4294967296, and is counted. Text that is no number at all is skipped without
            // counting.
            if (!v && parse_dec(val))
                ++refused;
            else if (v)
                (type == "irq" ? d.irqs : d.dma).push_back(*v);
        } else if (type == "io" || type == "mem" || type == "bus") {
            bool window = false;
            // The suffix is cut off before the range is split, or it would end up in the text
            // parsed as the end address.
            if (auto w = val.find(" window"); w != std::string_view::npos) {
                window = true;
                val = val.substr(0, w);
            }
            auto dash = val.find('-');
            if (dash == std::string_view::npos)
                continue;
            auto a = parse_hex(val.substr(0, dash));
            auto b = parse_hex(val.substr(dash + 1));
            if (!a || !b)
                continue;
            Range r;
            r.start = *a;
            r.end = *b;
            r.kind = type == "io" ? 'i' : type == "mem" ? 'm' : 'b';
            r.window = window;
            d.ranges.push_back(r);
        }
    }
    // The caller reports a nonzero count as one problem for the whole file.
    return refused;
}

// Sets d.desc by bus. It relies on ids, pci_class, has_class and devtype, so load() calls it only
// after the bus branches have filled them. Names the device reports itself need no flag; lookups
// in pci.ids and usb.ids need kNames.
void name_device(Machine &m, Device &d, unsigned flags)
{
    bool names = (flags & kNames) != 0;
    if (names && !m.ids_opened) {
        // Set before the opens, so files that can't be opened are tried once and not again for
        // each device.
        m.ids_opened = true;
        m.pci_ids.open(m.fs, "pci.ids");
        m.usb_ids.open(m.fs, "usb.ids");
    }
    if (d.bus == "pci") {
        // Without its uevent nothing is known of a PCI device: invent no class or vendor.
        if (!names || (!d.has_class && d.ids.empty()))
            return;
        std::optional<unsigned long long> v, p;
        // Only the form "8086:1533" is accepted: nine characters with the colon at index 4.
        // Anything else leaves both numbers unset and ends as "unknown vendor" and "unknown
        // device".
        if (d.ids.size() == 9 && d.ids[4] == ':')
            v = parse_hex(d.ids.substr(0, 4)), p = parse_hex(d.ids.substr(5, 4));
        std::string vn = v ? m.pci_ids.vendor(static_cast<unsigned>(*v)) : std::string();
        std::string dn = v && p
            ? m.pci_ids.device(static_cast<unsigned>(*v), static_cast<unsigned>(*p))
            : std::string();
        std::string cn =
            m.pci_ids.klass(d.pci_class >> 16, static_cast<int>((d.pci_class >> 8) & 0xff));
        // pci_class is 0 both when it was never read and when it really is 0; has_class tells
        // these apart. Only a class that was read is printed as a number, such as "class 020000".
        if (cn.empty() && !d.has_class) {
            cn = "class unknown";
        } else if (cn.empty()) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "class %06x", d.pci_class);
            cn = buf;
        }
        d.desc = cn + ": " + (vn.empty() ? "unknown vendor" : vn) + " " +
            (dn.empty() ? "unknown device" : dn);
    } else if (d.bus == "usb") {
        if (d.devtype == "usb_interface") {
            if (!names)
                return;
            // ids hold "if:CC/SS/PP" from INTERFACE=
            auto slash = d.ids.find('/');
            // Skips the three characters of "if:" and reads up to the slash as decimal: "if:3/1/2"
            // gives class 3. Without a slash there is no class and the text is just "interface".
            auto cls =
                slash == std::string::npos ? std::nullopt : parse_dec(d.ids.substr(3, slash - 3));
            std::string cn = cls ? m.usb_ids.klass(static_cast<unsigned>(*cls)) : std::string();
            d.desc = cn.empty() ? "interface" : cn + " interface";
            return;
        }
        std::string dir = "/sys/devices/" + d.rel + "/";
        // The device's own strings come first; the id database fills only the one that is empty,
        // so a product name from the device is kept even if its vendor has to be looked up.
        std::string man = m.fs.attr(dir + "manufacturer"), prod = m.fs.attr(dir + "product");
        if ((man.empty() || prod.empty()) && names && d.ids.size() == 9) {
            auto v = parse_hex(d.ids.substr(0, 4)), p = parse_hex(d.ids.substr(5, 4));
            if (v && man.empty())
                man = m.usb_ids.vendor(static_cast<unsigned>(*v));
            if (v && p && prod.empty())
                prod = m.usb_ids.device(static_cast<unsigned>(*v), static_cast<unsigned>(*p));
        }
        d.desc = man.empty() ? prod : prod.empty() ? man : man + " " + prod;
    } else if (d.bus == "scsi" && d.devtype == "scsi_device") {
        std::string dir = "/sys/devices/" + d.rel + "/";
        std::string vendor = m.fs.attr(dir + "vendor"), model = m.fs.attr(dir + "model");
        d.desc = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
    } else if (d.bus == "pnp") {
        d.desc = pnp_name(d.ids);
    } else if (d.bus == "virtio") {
        // "virtio:2" has its number after seven characters, giving 2 and "virtio block device".
        // Index 0 is a null entry and larger numbers lie past the table, so both leave desc empty.
        auto n = d.ids.size() > 7 ? parse_dec(d.ids.substr(7)) : std::nullopt;
        if (n && *n < std::size(kVirtio) && kVirtio[*n])
            d.desc = std::string("virtio ") + kVirtio[*n];
    } else if (d.bus == "platform" || d.bus == "acpi") {
        // "acpi:PNP0103" is looked up as "PNP0103" and becomes "HPET timer"; an id not in kPnp
        // gives an empty description.
        if (starts_with(d.ids, "acpi:"))
            d.desc = pnp_name(d.ids.substr(5));
    }
}

}  // namespace

// Buses that load() leaves out, so their entries never become a Device in the list or in the
// lookups built from it.
bool pseudo_bus(std::string_view bus)
{
    static constexpr std::string_view kPseudo[] = {
        "clockevents",
        "clocksource",
        "container",
        "event_source",
        "faux",
        "memory",
        "memory_tiering",
        "node",
        "serial-base",
        "workqueue",
        "cpu",
        "dax",
        "nd",
    };
    return std::find(std::begin(kPseudo), std::end(kPseudo), bus) != std::end(kPseudo);
}

std::string pnp_name(std::string_view id)
{
    for (const auto &e : kPnp)
        if (id == e.id)
            return e.name;
    return {};
}

// Compares paths one component at a time, so a parent is followed directly by its whole subtree. A
// plain string compare would put "a-b" between "a" and "a/b", because '-' sorts before '/'; here
// "a" is a smaller component than "a-b", so "a/b" comes first.
bool path_less(std::string_view a, std::string_view b)
{
    for (;;) {
        auto ia = a.find('/'), ib = b.find('/');
        auto ca = a.substr(0, ia), cb = b.substr(0, ib);
        if (ca != cb)
            return ca < cb;
        // All components so far are equal. The path that ends first is the parent and sorts first;
        // two equal paths give false, as std::sort requires.
        if (ia == std::string_view::npos || ib == std::string_view::npos)
            return ia == std::string_view::npos && ib != std::string_view::npos;
        a.remove_prefix(ia + 1);
        b.remove_prefix(ib + 1);
    }
}

namespace {

// A PCI function's interrupts: its MSI vectors when it has any, else its line.
void read_pci_irqs(const Fs &fs, const std::string &dir, unsigned flags, Device &d)
{
    Got got = Got::kRead;
    auto msi = fs.list(dir + "msi_irqs", &got);
    if (got == Got::kFailed)
        d.unknown |= Device::kIrqsUnknown;
    // Names that are not 32-bit numbers are ignored. The sort below is numeric, so front() is the
    // lowest vector whatever order the listing had.
    for (const auto &n : msi)
        if (auto v = parse_u32(n))
            d.msi_irqs.push_back(*v);
    std::sort(d.msi_irqs.begin(), d.msi_irqs.end());
    // Each vector's file says "msi" or "msix"; one function uses one kind at a time.
    if (!d.msi_irqs.empty() && (flags & kDetails))
        d.msi_mode = fs.attr(dir + "msi_irqs/" + std::to_string(d.msi_irqs.front()));
    // Placed after the MSI part because load() also calls this for kDetails alone: msi_irqs and
    // msi_mode are then filled while irqs stays empty.
    if (flags & kNoIrqs)
        return;
    d.irqs = d.msi_irqs;
    // The line is read only when the listing worked and was empty. After a failed listing it is
    // open whether MSI is in use, so the device stays marked unknown instead of being given a line
    // it may not use.
    if (msi.empty() && got != Got::kFailed) {
        std::string irq = fs.attr(dir + "irq", &got);
        auto v = parse_u32(irq);
        // A line of 0 means no interrupt is assigned and adds nothing. A number too large for 32
        // bits is reported, while other text is ignored.
        if (got == Got::kFailed)
            d.unknown |= Device::kIrqsUnknown;
        else if (v && *v)
            d.irqs.push_back(*v);
        else if (!v && parse_dec(irq))
            fs.problem(dir + "irq holds a number beyond 32 bits; refused");
    }
}

// "8.0 GT/s PCIe" (older kernels: "8 GT/s"), or "Unknown" for a link the kernel can't tell.
std::string link_speed(std::string_view s)
{
    // "8.0 GT/s PCIe" has its first space at index 3 and "GT/s" right after it, so the result is
    // "8.0". "Unknown" has no space and gives an empty string.
    auto sp = s.find(' ');
    if (sp == std::string_view::npos || s.substr(sp + 1, 4) != "GT/s")
        return {};
    return std::string(s.substr(0, sp));
}

// Each file that fails to read sets its own unknown bit, while one that is merely missing leaves
// the field empty or at its default. That lets a report tell "can't say" from "has none".
void read_pci_details(const Fs &fs, const std::string &dir, std::string_view uevent, Device &d)
{
    Got got = Got::kRead;
    std::string rev = fs.attr(dir + "revision", &got);
    if (got == Got::kFailed)
        d.unknown |= Device::kRevisionUnknown;
    else if (auto v = parse_hex(rev); v && *v <= 0xff) {
        // The value is at most 0xff here, so two digits and the terminator fit the buffer: 0x1
        // becomes "01".
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02llx", *v);
        d.revision = buf;
    }
    d.subsystem = lower(uevent_value(uevent, "PCI_SUBSYS_ID"));
    // Only 0 to 65535 are taken. Other values, such as the kernel's -1 for no node, leave
    // numa_node at its default.
    std::string node = fs.attr(dir + "numa_node", &got);
    if (got == Got::kFailed)
        d.unknown |= Device::kNumaUnknown;
    else if (auto v = parse_u32(node); v && *v < 1u << 16)
        d.numa_node = static_cast<int>(*v);
    d.local_cpus = fs.attr(dir + "local_cpulist", &got);
    if (got == Got::kFailed)
        d.unknown |= Device::kLocalCpusUnknown;
    // Only PCI Express functions have a link; the four files come and go together, so one
    // missing means none is there.
    bool failed = false;
    // got holds the result of the latest read only, so failures are collected in failed and become
    // one unknown bit at the end.
    auto read = [&](const char *name) {
        std::string v = fs.attr(dir + name, &got);
        failed |= got == Got::kFailed;
        return v;
    };
    d.link_speed = link_speed(read("current_link_speed"));
    // Tests the first link file. A failed read does not return here: the others are still tried
    // and kLinkUnknown is set below.
    if (got == Got::kMissing)
        return;
    d.max_link_speed = link_speed(read("max_link_speed"));
    // A width of 0 means that no usable number was read.
    d.link_width = parse_u32(read("current_link_width")).value_or(0);
    d.max_link_width = parse_u32(read("max_link_width")).value_or(0);
    if (failed)
        d.unknown |= Device::kLinkUnknown;
}

}  // namespace

// Lists the buses, follows each entry's link to its real directory, fills a Device from the files
// there, then sorts and indexes the result. The flags decide which files are read. It appends to
// devices without clearing it, so call it once per Machine.
void Machine::load(unsigned flags)
{
    static constexpr std::string_view kResource[] = {"pci", "pnp", "platform", "isa", "amba"};
    std::vector<std::string> buses;
    if (flags & kResourceBuses) {
        buses.assign(std::begin(kResource), std::end(kResource));
    } else {
        buses = fs.list_source("/sys/bus");
    }
    // Without /sys nothing below can be told apart from an empty machine: say so.
    if (!fs.exists("/sys/bus") && (flags & kResourceBuses))
        fs.list_source("/sys/bus");
    for (const auto &bus : buses) {
        if (pseudo_bus(bus))
            continue;
        std::string bdir = "/sys/bus/" + bus + "/devices";
        for (const auto &entry : fs.list(bdir)) {
            std::string target = fs.link(bdir + "/" + entry);
            if (!starts_with(target, "/sys/devices/"))
                continue;  // bad capture: ignore, never guess
            Device d;
            // 13 is the length of "/sys/devices/": "/sys/devices/pci0000:00/0000:00:1f.3" is kept
            // as "pci0000:00/0000:00:1f.3". The same form is used in load_classes(), so paths from
            // both can be matched.
            d.rel = target.substr(13);
            d.name = entry;
            d.bus = bus;
            std::string dir = target + "/";
            Got got = Got::kRead;
            std::string uevent = fs.read(dir + "uevent", &got).value_or("");
            // The driver comes only from uevent, and so do the ids on several buses; an unreadable
            // file therefore leaves both unknown, not empty.
            if (got == Got::kFailed)
                d.unknown |= Device::kDriverUnknown | Device::kIdsUnknown;
            d.driver = std::string(uevent_value(uevent, "DRIVER"));
            d.modalias = std::string(uevent_value(uevent, "MODALIAS"));
            d.devtype = std::string(uevent_value(uevent, "DEVTYPE"));
            if (bus == "pci") {
                auto id = uevent_value(uevent, "PCI_ID");
                d.ids = lower(id);
                if (auto c = parse_hex(uevent_value(uevent, "PCI_CLASS"))) {
                    d.pci_class = static_cast<unsigned>(*c);
                    d.has_class = true;
                }
                d.chipset = d.has_class && chipset_pci(d.pci_class);
                // Drops the programming interface byte: 0x060400 becomes 0x0604. That value and
                // 0x0609 are the PCI-to-PCI bridges, whose later resource slots are windows.
                unsigned sub = d.pci_class >> 8;
                if (!(flags & kNoAddresses)) {
                    if (auto res = fs.read(dir + "resource", &got))
                        parse_pci_resources(*res, sub == 0x0604 || sub == 0x0609, d);
                    else if (got == Got::kFailed)
                        d.unknown |= Device::kRangesUnknown;
                }
                // MSI vectors are also wanted for details, even when the caller asked for no
                // interrupts.
                if (!(flags & kNoIrqs) || (flags & kDetails))
                    read_pci_irqs(fs, dir, flags, d);
                if (flags & kDetails)
                    read_pci_details(fs, dir, uevent, d);
            } else if (bus == "pnp") {
                d.ids = fs.attr(dir + "id", &got);
                if (got == Got::kFailed)
                    d.unknown |= Device::kIdsUnknown;
                if (auto res = fs.read(dir + "resources", &got)) {
                    if (parse_pnp_resources(*res, d))
                        fs.problem(dir + "resources holds a number beyond 32 bits; refused");
                } else if (got == Got::kFailed) {
                    // One file lists interrupts, ranges and DMA channels together, so a failed
                    // read leaves all three unknown.
                    d.unknown |=
                        Device::kIrqsUnknown | Device::kRangesUnknown | Device::kDmaUnknown;
                }
                d.chipset = chipset_pnp(d.ids);
            } else if (bus == "usb") {
                if (d.devtype == "usb_interface") {
                    auto itf = uevent_value(uevent, "INTERFACE");
                    d.ids = "if:" + std::string(itf);
                } else {
                    // PRODUCT=46d/c52b/1201: vendor/product/bcdDevice in unpadded hex
                    auto prod = uevent_value(uevent, "PRODUCT");
                    // Without a slash, s1 + 1 wraps to 0 and the second search simply finds
                    // nothing as well; p then stays unset and the device gets no ids.
                    auto s1 = prod.find('/'), s2 = prod.find('/', s1 + 1);
                    auto v = parse_hex(prod.substr(0, s1));
                    auto p = s1 == std::string_view::npos
                        ? std::nullopt
                        : parse_hex(prod.substr(s1 + 1, s2 - s1 - 1));
                    if (v && p) {
                        char buf[16];
                        // Padding to four digits turns 46d and c52b into "046d:c52b", the
                        // nine-character form that name_device() expects.
                        std::snprintf(buf, sizeof buf, "%04llx:%04llx", *v, *p);
                        d.ids = buf;
                    }
                    if (flags & kDetails) {
                        d.usb_speed = fs.attr(dir + "speed", &got);
                        if (got == Got::kFailed)
                            d.unknown |= Device::kSpeedUnknown;
                    }
                }
            } else if (bus == "virtio") {
                // virtio:d00000005v00001AF4
                auto ma = std::string_view(d.modalias);
                // The prefix takes eight characters and the device id the next eight, hence the
                // minimum of 16. "00000005" becomes "virtio:5".
                if (starts_with(ma, "virtio:d") && ma.size() >= 16)
                    if (auto n = parse_hex(ma.substr(8, 8)))
                        d.ids = "virtio:" + std::to_string(*n);
            } else if (bus == "acpi") {
                // Marks the entry as a firmware node: the current-boot report leaves it out, and
                // owner_of_rel() climbs past it to a real device.
                d.firmware = true;
                d.ids = fs.attr(dir + "hid");
            } else if (starts_with(d.modalias, "acpi:")) {
                // Keeps only the first id: "acpi:PNP0501:PNP0500:" becomes "acpi:PNP0501". This
                // branch serves the buses not handled above, so a platform device with an ACPI
                // modalias is judged by its id and not by the name list below.
                auto ma = std::string_view(d.modalias).substr(5);
                d.ids = "acpi:" + std::string(ma.substr(0, ma.find(':')));
                d.chipset = chipset_pnp(d.ids.substr(5));
            } else if (bus == "platform") {
                static constexpr std::string_view kChip[] = {"pcspkr", "rtc_cmos", "alarmtimer",
                                                             "reg-dummy", "microcode"};
                d.chipset = std::find(std::begin(kChip), std::end(kChip), entry) != std::end(kChip);
            }
            // An ACPI device is a firmware node itself and links to none.
            if ((flags & kFirmwareNodes) && !d.firmware) {
                // Prefers the ACPI path from the node's own file and falls back to the last
                // component of the link when that is empty.
                std::string fw = fs.link(dir + "firmware_node");
                if (!fw.empty()) {
                    d.fw_node = fs.attr(fw + "/path");
                    if (d.fw_node.empty())
                        d.fw_node = std::string(basename(fw));
                }
            }
            name_device(*this, d, flags);
            // One device with unreadable data is enough to make "no owner found" uncertain for the
            // whole machine, so the bits are gathered across devices.
            irqs_unknown_ |= !d.known(Device::kIrqsUnknown);
            ranges_unknown_ |= !d.known(Device::kRangesUnknown);
            dma_unknown_ |= !d.known(Device::kDmaUnknown);
            devices.push_back(std::move(d));
        }
    }
    // Tree order puts parents before children. The bus name settles equal paths, so the order does
    // not depend on which bus was read first.
    std::sort(devices.begin(), devices.end(), [](const Device &a, const Device &b) {
        if (a.rel != b.rel)
            return path_less(a.rel, b.rel);
        return a.bus < b.bus;
    });
    // Has to come after the sort: the index stores pointers to elements of devices, and sorting or
    // adding would leave them on the wrong device or dangling.
    index();
}

// Collects the entries of /sys/class the way load() does for buses: links that don't lead into
// /sys/devices/ are skipped, and results are appended to classes without clearing it.
void Machine::load_classes()
{
    static constexpr std::string_view kSkip[] = {"bdi",
                                                 "devlink"};  // links and writeback, not devices
    for (const auto &cls : fs.list("/sys/class")) {
        if (std::find(std::begin(kSkip), std::end(kSkip), cls) != std::end(kSkip))
            continue;
        std::string cdir = "/sys/class/" + cls;
        for (const auto &entry : fs.list(cdir)) {
            std::string target = fs.link(cdir + "/" + entry);
            if (!starts_with(target, "/sys/devices/"))
                continue;
            ClassDevice c;
            c.cls = cls;
            c.name = entry;
            c.rel = target.substr(13);
            c.isvirtual = starts_with(c.rel, "virtual/");
            c.devnum = fs.attr(target + "/dev");
            classes.push_back(std::move(c));
        }
    }
}

// Lookups by name and path are frequent (every claim, every class device): index them once.
void Machine::index()
{
    // emplace keeps an existing key, so without clearing, pointers from an earlier index would win
    // over the new ones.
    by_name_.clear();
    by_rel_.clear();
    by_irq_.clear();
    for (const auto &d : devices) {
        by_name_.emplace(d.name, &d);  // the first in tree order wins, as a scan would find it
        by_rel_.emplace(d.rel, &d);
        for (unsigned n : d.irqs) {
            auto &on = by_irq_[n];
            // Devices are visited one after another, so a repeat of the same device can only be
            // the last entry. A device that lists interrupt 9 twice is thus stored once.
            if (on.empty() || on.back() != &d)
                on.push_back(&d);
        }
    }
}

const std::vector<const Device *> &Machine::on_irq(unsigned irq) const
{
    // Gives callers a reference to an empty list that stays valid when no device uses the line.
    static const std::vector<const Device *> kNone;
    auto it = by_irq_.find(irq);
    return it == by_irq_.end() ? kNone : it->second;
}

const Device *Machine::by_name(std::string_view name) const
{
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

const Device *Machine::by_rel(std::string_view rel) const
{
    auto it = by_rel_.find(rel);
    return it == by_rel_.end() ? nullptr : it->second;
}

// Finds the nearest device at or above a path by cutting off the last component until one matches.
// With a device at "pci0000:00/0000:00:17.0", the path "pci0000:00/0000:00:17.0/ata1/host0"
// reaches it after two cuts.
const Device *Machine::owner_of_rel(std::string_view rel) const
{
    for (;;) {
        if (const Device *d = by_rel(rel); d && !d->firmware)
            return d;
        auto slash = rel.rfind('/');
        // The topmost component has been tried by now, so no device owns the path.
        if (slash == std::string_view::npos)
            return nullptr;
        rel = rel.substr(0, slash);
    }
}

}  // namespace rmview
