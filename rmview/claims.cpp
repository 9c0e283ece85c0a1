// Reports of claimed resources: interrupts, I/O ports, DMA channels and memory.
#include "claims.h"

#include <algorithm>
#include <cstdio>

#include "report.h"

namespace rmview {

namespace {

bool starts_with(std::string_view s, std::string_view p)
{
    return s.substr(0, p.size()) == p;
}

std::string hex(std::uint64_t a, std::uint64_t b, int w)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%0*llx-%0*llx", w, static_cast<unsigned long long>(a), w,
                  static_cast<unsigned long long>(b));
    return buf;
}

const Device *owner_by_name(const Machine &m, std::string_view name)
{
    if (const Device *d = m.by_name(name))
        return d;
    // Drivers often claim under their own name ("serial", "rtc_cmos"): accept it only when
    // unambiguous.
    const Device *found = nullptr;
    for (const auto &d : m.devices) {
        if (d.driver != name)
            continue;
        if (found)
            return nullptr;
        found = &d;
    }
    return found;
}

// Devices' own ranges of one kind, for a reader who cannot see the claim addresses.
void device_ranges(Report &r, char kind, std::uint64_t min_start = 0)
{
    Table t;
    struct Row {
        Range range;
        const Device *d;
    };
    std::vector<Row> rows;
    for (const auto &d : r.m.devices)
        for (const auto &rg : d.ranges)
            if (rg.kind == kind && rg.start >= min_start)
                rows.push_back({rg, &d});
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return a.range.start != b.range.start ? a.range.start < b.range.start
                                              : a.range.end > b.range.end;
    });
    for (const auto &row : rows) {
        std::string flags = row.range.window ? "window" : row.range.prefetch ? "prefetchable" : "";
        t.row({hex_range(row.range), owner_text(row.d), flags});
    }
    if (t.empty())
        r.line("  (none)");
    else
        t.print(r, 2);
}

void resource_tree(Report &r, const ResourceTree &tree, char kind, std::uint64_t min_start,
                   bool nested)
{
    auto owners = claim_owners(r.m, tree, kind);
    int w = kind == 'i' ? 4 : 8;
    Table t;
    if (tree.hidden) {
        // Names and nesting are still true; only the numbers are withheld.
        for (size_t i = 0; i < tree.claims.size(); ++i) {
            const auto &c = tree.claims[i];
            std::string name(static_cast<size_t>(nested ? c.depth * 2 : 0), ' ');
            name += c.name;
            t.row({name, owner_text(owners[i])});
        }
    } else if (nested) {
        for (size_t i = 0; i < tree.claims.size(); ++i) {
            const auto &c = tree.claims[i];
            if (c.start < min_start)
                continue;
            std::string range(static_cast<size_t>(c.depth * 2), ' ');
            range += hex(c.start, c.end, w);
            t.row({range, c.name, owner_text(owners[i])});
        }
    } else {
        std::vector<size_t> order;
        for (size_t i = 0; i < tree.claims.size(); ++i)
            if (tree.claims[i].start >= min_start)
                order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return tree.claims[a].start < tree.claims[b].start;
        });
        for (size_t i : order) {
            const auto &c = tree.claims[i];
            t.row({hex(c.start, c.end, w), c.name, owner_text(owners[i])});
        }
    }
    if (t.empty())
        r.line("  (none)");
    else
        t.print(r, 2);
    if (tree.bad_lines)
        r.printf("  (%d unreadable line(s) of %s left out)\n", tree.bad_lines, tree.source.c_str());
}

} // namespace

// Memory the kernel itself accounts for (RAM, firmware tables, ROM shadows): no device owns it.
bool kernel_memory(std::string_view name)
{
    static constexpr std::string_view kNames[] = {
        "System RAM",        "Reserved",          "Kernel ",
        "System ROM",        "Video ROM",         "Video RAM area",
        "Adapter ROM",       "ACPI Tables",       "ACPI Non-volatile Storage",
        "RAM buffer",        "Crash kernel",      "Soft Reserved",
        "Persistent Memory", "Unknown E820 type",
    };
    for (auto n : kNames)
        if (starts_with(name, n))
            return true;
    return false;
}

std::vector<const Device *> claim_owners(const Machine &m, const ResourceTree &t, char kind)
{
    std::vector<const Device *> owners(t.claims.size(), nullptr);
    std::vector<bool> window(t.claims.size(), false);
    for (size_t i = 0; i < t.claims.size(); ++i) {
        const auto &c = t.claims[i];
        if (kind == 'm' && kernel_memory(c.name))
            continue;
        const Device *best = nullptr;
        if (starts_with(c.name, "PCI Bus ")) {
            // A bridge window: the bridge forwards it, the devices behind it claim their own parts.
            window[i] = true;
            if (!t.hidden)
                for (const auto &d : m.devices)
                    for (const auto &rg : d.ranges)
                        if (rg.kind == kind && rg.window && rg.start == c.start && rg.end == c.end)
                            best = &d;
            owners[i] = best;
            continue;
        }
        if (const Device *d = m.by_name(c.name); d && d->bus == "pci")
            best = d;
        // The PnP system driver reserves motherboard ranges as "pnp 00:0b".
        if (!best && starts_with(c.name, "pnp "))
            best = m.by_name(std::string_view(c.name).substr(4));
        if (!best && !t.hidden) {
            std::uint64_t size = ~0ull;
            for (const auto &d : m.devices) {
                // Motherboard resource devices reserve whole areas; they own only what they claim
                // by name.
                if (d.ids == "PNP0C01" || d.ids == "PNP0C02")
                    continue;
                for (const auto &rg : d.ranges)
                    if (rg.kind == kind && !rg.window && rg.start <= c.start && c.end <= rg.end &&
                        rg.end - rg.start < size) {
                        size = rg.end - rg.start;
                        best = &d;
                    }
            }
        }
        if (!best)
            best = owner_by_name(m, c.name);
        if (!best && c.parent >= 0 && !window[static_cast<size_t>(c.parent)])
            best = owners[static_cast<size_t>(c.parent)];
        owners[i] = best;
    }
    return owners;
}

std::vector<const Device *> irq_owners(const Machine &m, const Irq &q)
{
    std::vector<const Device *> out;
    for (const auto &d : m.devices)
        if (std::find(d.irqs.begin(), d.irqs.end(), q.number) != d.irqs.end())
            out.push_back(&d);
    if (out.empty()) {
        // "PCI-MSIX-0000:00:01.0" names the device whose vectors these are.
        auto dash = q.chip.rfind('-');
        if (starts_with(q.chip, "PCI-MSI") && dash != std::string::npos)
            if (const Device *d = m.by_name(std::string_view(q.chip).substr(dash + 1)))
                out.push_back(d);
    }
    if (out.empty()) {
        // Legacy lines (IDE on 14 and 15) are not in sysfs: a handler named like a bound driver
        // tells.
        for (const auto &a : q.actions)
            if (const Device *d = owner_by_name(m, a); d && !d->driver.empty() && d->driver == a &&
                std::find(out.begin(), out.end(), d) == out.end())
                out.push_back(d);
    }
    return out;
}

bool legacy_claim(const ResourceTree &t, size_t i, const std::vector<const Device *> &owners)
{
    const auto &c = t.claims[i];
    if (owners[i] || c.depth > 1)
        return false;
    return !starts_with(c.name, "PCI Bus") && !starts_with(c.name, "PCI ECAM");
}

void print_unowned_claims(Report &r)
{
    ResourceTree io = read_resource_tree(r.m.fs, "/proc/ioports");
    auto owners = claim_owners(r.m, io, 'i');
    Table t;
    for (size_t i = 0; i < io.claims.size(); ++i) {
        if (!legacy_claim(io, i, owners))
            continue;
        const auto &c = io.claims[i];
        if (io.hidden) {
            t.row({"I/O", c.name});
        } else {
            Range rg{c.start, c.end, 'i', false, false};
            t.row({"I/O " + hex_range(rg), c.name});
        }
    }
    if (auto dma = r.m.fs.read("/proc/dma")) {
        for (auto line : split_lines(*dma)) {
            auto colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            auto ch = parse_dec(line.substr(0, colon));
            if (!ch)
                continue;
            bool owned = std::any_of(r.m.devices.begin(), r.m.devices.end(), [&](const Device &d) {
                return std::find(d.dma.begin(), d.dma.end(), *ch) != d.dma.end();
            });
            if (!owned)
                t.row({"DMA " + std::to_string(*ch), std::string(trim(line.substr(colon + 1)))});
        }
    }
    Interrupts in = read_interrupts(r.m.fs);
    for (const auto &q : in.irqs) {
        if (q.actions.empty() || !irq_owners(r.m, q).empty())
            continue;
        std::string h;
        for (const auto &a : q.actions)
            h += (h.empty() ? "" : ", ") + a;
        t.row({"IRQ " + std::to_string(q.number), h});
    }
    if (t.empty())
        r.line("  (none)");
    else
        t.print(r, 2);
    if (io.hidden) {
        note_hidden(r, "/proc/ioports");
        r.line("Without addresses, I/O claims are matched to devices by name only: some listed "
               "here may belong to one.");
    }
}

void report_irq(Report &r)
{
    r.m.load(kResourceBuses | kNoAddresses);
    Interrupts in = read_interrupts(r.m.fs);
    r.line("Claimed interrupts (/proc/interrupts, /sys/kernel/irq)");
    if (!in.readable) {
        r.line("/proc/interrupts could not be read.");
        r.partial = true;
    }
    Table t;
    t.row({"IRQ", "Chip", "Line", "Trigger", "Count", "Handlers", "Device (driver)", "Note"});
    for (const auto &q : in.irqs) {
        auto owners = irq_owners(r.m, q);
        std::string handlers;
        for (const auto &a : q.actions)
            handlers += (handlers.empty() ? "" : ", ") + a;
        std::string devs;
        for (const Device *d : owners)
            devs += (devs.empty() ? "" : "; ") + owner_text(d);
        std::string note;
        if (q.actions.empty())
            note = "allocated, no handler";
        else if (q.actions.size() > 1 || owners.size() > 1)
            note = "shared";
        t.row({std::to_string(q.number), q.chip.empty() ? "-" : q.chip,
               q.hwirq.empty() ? "-" : q.hwirq,
               q.trigger.empty() ? (q.flow.empty() ? "-" : q.flow) : q.trigger,
               q.in_proc ? std::to_string(q.count) : "-", handlers.empty() ? "-" : handlers,
               devs.empty() ? "-" : devs, note});
    }
    if (in.irqs.empty())
        r.line("  (none)");
    else
        t.print(r, 2);
    if (in.bad_lines)
        r.printf("  (%d unreadable line(s) of /proc/interrupts left out)\n", in.bad_lines);
    if (!in.counters.empty()) {
        r.heading("Architecture interrupt counters");
        Table c;
        for (const auto &k : in.counters)
            c.row({k.label, std::to_string(k.count), k.text});
        c.print(r, 2);
    }
}

static void io_report(Report &r, bool all)
{
    r.m.load(kResourceBuses | kNoIrqs);
    ResourceTree t = read_resource_tree(r.m.fs, "/proc/ioports");
    r.line(all ? "Claimed I/O ports, nested as the kernel nests them (/proc/ioports)"
               : "Claimed I/O ports from 0x100 up (/proc/ioports)");
    if (!t.readable) {
        r.line("/proc/ioports could not be read.");
        r.partial = true;
    } else if (t.hidden) {
        note_hidden(r, "/proc/ioports");
        r.line(
            all ? "Claims without their addresses:"
                : "All claims without their addresses (which start from 0x100 up can't be told):");
        resource_tree(r, t, 'i', 0, true);
    } else {
        resource_tree(r, t, 'i', all ? 0 : 0x100, all);
    }
    if (t.hidden || !t.readable) {
        r.heading("I/O ranges from device resources (/sys/bus/pci/devices/*/resource, "
                  "/sys/bus/pnp/devices/*/resources)");
        device_ranges(r, 'i', all ? 0 : 0x100);
    }
}

void report_io(Report &r)
{
    io_report(r, false);
}
void report_io_all(Report &r)
{
    io_report(r, true);
}

void report_dma(Report &r)
{
    r.m.load(kResourceBuses | kNoAddresses);
    r.line("ISA DMA channels (/proc/dma)");
    auto text = r.m.fs.read("/proc/dma");
    Table t;
    if (text) {
        for (auto line : split_lines(*text)) {
            auto colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            auto ch = parse_dec(line.substr(0, colon));
            if (!ch)
                continue;
            const Device *owner = nullptr;
            for (const auto &d : r.m.devices)
                if (std::find(d.dma.begin(), d.dma.end(), *ch) != d.dma.end())
                    owner = &d;
            std::string name(trim(line.substr(colon + 1)));
            t.row({std::to_string(*ch), name,
                   name == "cascade" ? "(links the two DMA controllers)" : owner_text(owner)});
        }
    } else {
        r.line("  /proc/dma is not present (kernel without ISA DMA support).");
    }
    if (text && t.empty())
        r.line("  (none)");
    else
        t.print(r, 2);
    r.heading("DMA engine channels (/sys/class/dma)");
    Table e;
    for (const auto &ch : r.m.fs.list("/sys/class/dma")) {
        // Resolve the class link first: "device" is relative to the channel's real directory.
        std::string dir = r.m.fs.link("/sys/class/dma/" + ch);
        if (dir.empty())
            dir = "/sys/class/dma/" + ch;
        std::string in_use = r.m.fs.attr(dir + "/in_use");
        std::string dev = r.m.fs.link(dir + "/device");
        std::string owner = dev.empty() ? "-" : std::string(basename(dev));
        e.row({ch,
               in_use == "1"       ? "in use"
                   : in_use == "0" ? "free"
                                   : "state unknown",
               "controller " + owner});
    }
    if (e.empty())
        r.line("  (none)");
    else
        e.print(r, 2);
}

void report_mem(Report &r)
{
    r.m.load(kResourceBuses | kNoIrqs);
    ResourceTree t = read_resource_tree(r.m.fs, "/proc/iomem");
    r.line("Claimed memory regions, nested (/proc/iomem)");
    if (!t.readable) {
        r.line("/proc/iomem could not be read.");
        r.partial = true;
    } else {
        if (t.hidden) {
            note_hidden(r, "/proc/iomem");
            r.line("Claims without their addresses:");
        }
        resource_tree(r, t, 'm', 0, true);
    }
    r.heading("Firmware memory map (/sys/firmware/memmap)");
    Table f;
    std::vector<std::pair<std::uint64_t, std::vector<std::string>>> rows;
    for (const auto &n : r.m.fs.list("/sys/firmware/memmap")) {
        std::string dir = "/sys/firmware/memmap/" + n + "/";
        auto a = parse_hex(r.m.fs.attr(dir + "start")), b = parse_hex(r.m.fs.attr(dir + "end"));
        if (!a || !b)
            continue;
        rows.push_back({*a, {hex(*a, *b, 8), r.m.fs.attr(dir + "type")}});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    for (auto &row : rows)
        f.row(std::move(row.second));
    if (f.empty())
        r.line("  (none)");
    else
        f.print(r, 2);
    if (t.hidden || !t.readable) {
        r.heading("Memory ranges from device resources (/sys/bus/pci/devices/*/resource, "
                  "/sys/bus/pnp/devices/*/resources)");
        device_ranges(r, 'm');
    }
}

} // namespace rmview
