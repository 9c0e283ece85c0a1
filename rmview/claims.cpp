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

// A device whose bound driver has this name, when exactly one has it.
const Device *device_of_driver(const Machine &m, std::string_view name)
{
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

std::string join(const std::vector<std::string> &v)
{
    std::string s;
    for (const auto &a : v)
        s += (s.empty() ? "" : ", ") + a;
    return s;
}

Cell owner_cell(const Owner &o)
{
    return o.dev ? text(owners_text({o.dev}, o.inferred)) : none();
}

void note_bad_lines(Report &r, int bad, const std::string &source)
{
    if (bad)
        r.incomplete(std::to_string(bad) + " unreadable line(s) of " + source + " left out.");
}

// Devices' own ranges of one kind, for a reader who cannot see the claim addresses.
void device_ranges(Report &r, char kind, std::uint64_t min_start = 0)
{
    const char *what = kind == 'i' ? "I/O" : "Memory";
    Section &s = r.section(kind == 'i' ? "device_io" : "device_memory",
                           std::string(what) +
                               " ranges from device resources (/sys/bus/pci/devices/*/resource, "
                               "/sys/bus/pnp/devices/*/resources)",
                           {{"range", "Range"}, {"device", "Device"}, {"flags", "Flags"}});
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
    for (const auto &row : rows)
        s.row({range(row.range.start, row.range.end, kind), text(device_text(*row.d)),
               text(row.range.window         ? "window"
                        : row.range.prefetch ? "prefetchable"
                                             : "")});
}

void claim_table(Report &r, const ResourceTree &tree, char kind, std::uint64_t min_start,
                 bool nested, std::string key)
{
    auto owners = claim_owners(r.m, tree, kind);
    Section &s =
        r.section(std::move(key), "",
                  {{"range", "Range"}, {"name", "Claimed by"}, {"owner", "Device (driver)"}});
    s.tree = nested || tree.hidden;
    std::vector<size_t> order;
    for (size_t i = 0; i < tree.claims.size(); ++i)
        if (tree.hidden || nested || tree.claims[i].start >= min_start)
            order.push_back(i);
    if (!s.tree)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return tree.claims[a].start < tree.claims[b].start;
        });
    for (size_t i : order) {
        const auto &c = tree.claims[i];
        // With addresses hidden the names and nesting are still true; the numbers are unknown.
        s.row({tree.hidden ? none() : range(c.start, c.end, kind), text(c.name),
               owner_cell(owners[i])},
              s.tree ? c.depth : 0);
    }
    note_bad_lines(r, tree.bad_lines, tree.source);
}

}  // namespace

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

std::vector<Owner> claim_owners(const Machine &m, const ResourceTree &t, char kind)
{
    std::vector<Owner> owners(t.claims.size());
    std::vector<bool> window(t.claims.size(), false);
    for (size_t i = 0; i < t.claims.size(); ++i) {
        const auto &c = t.claims[i];
        if (kind == 'm' && kernel_memory(c.name))
            continue;
        Owner best;
        if (starts_with(c.name, "PCI Bus ")) {
            // A bridge window: the bridge forwards it, the devices behind it claim their parts.
            window[i] = true;
            if (!t.hidden)
                for (const auto &d : m.devices)
                    for (const auto &rg : d.ranges)
                        if (rg.kind == kind && rg.window && rg.start == c.start && rg.end == c.end)
                            best.dev = &d;
            owners[i] = best;
            continue;
        }
        if (const Device *d = m.by_name(c.name); d && d->bus == "pci")
            best.dev = d;
        // The PnP system driver reserves motherboard ranges as "pnp 00:0b".
        if (!best.dev && starts_with(c.name, "pnp "))
            best.dev = m.by_name(std::string_view(c.name).substr(4));
        if (!best.dev && !t.hidden) {
            std::uint64_t size = ~0ull;
            for (const auto &d : m.devices) {
                // Motherboard resource devices reserve whole areas; they own only what they
                // claim by name.
                if (d.ids == "PNP0C01" || d.ids == "PNP0C02")
                    continue;
                for (const auto &rg : d.ranges)
                    if (rg.kind == kind && !rg.window && rg.start <= c.start && c.end <= rg.end &&
                        rg.end - rg.start < size) {
                        size = rg.end - rg.start;
                        // The device's own resource is this claim; a part of it is a guess.
                        best = {&d, rg.start != c.start || rg.end != c.end};
                    }
            }
        }
        if (!best.dev)
            if (const Device *d = m.by_name(c.name))
                best.dev = d;
        if (!best.dev)
            if (const Device *d = device_of_driver(m, c.name))
                best = {d, true};
        if (!best.dev && c.parent >= 0 && !window[static_cast<size_t>(c.parent)] &&
            owners[static_cast<size_t>(c.parent)].dev)
            best = {owners[static_cast<size_t>(c.parent)].dev, true};
        owners[i] = best;
    }
    return owners;
}

std::vector<const Device *> irq_owners(const Machine &m, const Irq &q, bool &inferred)
{
    inferred = false;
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
        // Legacy lines (IDE on 14 and 15) are not in sysfs: a handler named like a bound
        // driver suggests the device, no more.
        for (const auto &a : q.actions)
            if (const Device *d = device_of_driver(m, a);
                d && std::find(out.begin(), out.end(), d) == out.end())
                out.push_back(d);
        inferred = !out.empty();
    }
    return out;
}

void unowned_claims(Report &r)
{
    Section &s = r.section("unowned", "Claims not tied to a device by sysfs",
                           {{"resource", "Resource"}, {"range", "Range"}, {"name", "Claimed by"}});
    ResourceTree io = read_resource_tree(r.m.fs, "/proc/ioports");
    ResourceTree mem = read_resource_tree(r.m.fs, "/proc/iomem");
    auto add = [&](const ResourceTree &t, char kind) {
        auto owners = claim_owners(r.m, t, kind);
        for (size_t i = 0; i < t.claims.size(); ++i) {
            const auto &c = t.claims[i];
            if (owners[i].dev || c.depth > 1 || starts_with(c.name, "PCI Bus") ||
                starts_with(c.name, "PCI ECAM") || (kind == 'm' && kernel_memory(c.name)))
                continue;
            s.row({text(kind == 'i' ? "I/O" : "memory"),
                   t.hidden ? none() : range(c.start, c.end, kind), text(c.name)});
        }
    };
    add(io, 'i');
    add(mem, 'm');
    if (auto dma = r.m.fs.read("/proc/dma")) {
        for (auto line : split_lines(*dma)) {
            auto colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            auto ch = parse_u32(line.substr(0, colon));
            if (!ch)
                continue;
            bool owned = std::any_of(r.m.devices.begin(), r.m.devices.end(), [&](const Device &d) {
                return std::find(d.dma.begin(), d.dma.end(), *ch) != d.dma.end();
            });
            if (!owned)
                s.row({text("DMA " + std::to_string(*ch)), none(),
                       text(std::string(trim(line.substr(colon + 1))))});
        }
    }
    Interrupts in = read_interrupts(r.m.fs);
    for (const auto &q : in.irqs) {
        bool inferred;
        if (q.actions.empty() || !irq_owners(r.m, q, inferred).empty())
            continue;
        s.row({text("IRQ " + std::to_string(q.number)), none(), text(join(q.actions))});
    }
    if (io.hidden) {
        note_hidden(r, "/proc/ioports");
        r.note("Without addresses, I/O claims are matched to devices by name only: some listed "
               "as not tied to a device may belong to one.");
    }
    if (mem.hidden)
        note_hidden(r, "/proc/iomem");
}

void report_irq(Report &r)
{
    r.m.load(kResourceBuses | kNoAddresses);
    Interrupts in = read_interrupts(r.m.fs);
    r.title = "Claimed interrupts (/proc/interrupts, /sys/kernel/irq)";
    Section &s = r.section("irqs", "",
                           {{"irq", "IRQ"},
                            {"chip", "Chip"},
                            {"hwirq", "Line"},
                            {"trigger", "Trigger"},
                            {"count", "Count"},
                            {"handlers", "Handlers"},
                            {"devices", "Device (driver)"},
                            {"note", "Note"}});
    for (const auto &q : in.irqs) {
        bool inferred;
        auto owners = irq_owners(r.m, q, inferred);
        std::string note;
        if (q.actions.empty())
            note = "allocated, no handler";
        else if (owners.empty())
            note = "not tied to a device by sysfs";
        else if (q.actions.size() > 1 || owners.size() > 1)
            note = "shared";
        // The trigger is the line's level or edge; a flow handler's name is not one.
        s.row({count(q.number), text(q.chip), text(q.hwirq), text(q.trigger),
               q.in_proc ? count(q.count) : none(), text(join(q.actions)),
               text(owners_text(owners, inferred)), text(note)});
    }
    note_bad_lines(r, in.bad_lines, "/proc/interrupts");
    if (in.refused)
        r.incomplete(std::to_string(in.refused) +
                     " line(s) of /proc/interrupts refused: IRQ number beyond 32 bits.");
    if (!in.counters.empty()) {
        Section &c =
            r.section("counters", "Architecture interrupt counters",
                      {{"name", "Name"}, {"count", "Count"}, {"description", "Description"}});
        for (const auto &k : in.counters)
            c.row({text(k.label), count(k.count), text(k.text)});
    }
}

static void io_report(Report &r, bool all)
{
    r.m.load(kResourceBuses | kNoIrqs);
    ResourceTree t = read_resource_tree(r.m.fs, "/proc/ioports");
    r.title = all ? "Claimed I/O ports, nested as the kernel nests them (/proc/ioports)"
                  : "Claimed I/O ports from 0x100 up (/proc/ioports)";
    if (t.hidden) {
        note_hidden(r, "/proc/ioports");
        if (!all)
            r.note("All claims are listed: which start from 0x100 up can't be told.");
    }
    if (t.readable)
        claim_table(r, t, 'i', all ? 0 : 0x100, all, "claims");
    if (t.hidden || !t.readable)
        device_ranges(r, 'i', all ? 0 : 0x100);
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
    r.title = "ISA DMA channels (/proc/dma)";
    auto text_ = r.m.fs.read("/proc/dma");
    if (!text_ && !r.m.fs.exists("/proc/dma"))
        r.note("/proc/dma is not present (kernel without ISA DMA support).");
    Section &s =
        r.section("channels", "",
                  {{"channel", "Channel"}, {"name", "Claimed by"}, {"owner", "Device (driver)"}});
    int refused = 0;
    if (text_) {
        for (auto line : split_lines(*text_)) {
            auto colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            auto ch = parse_u32(line.substr(0, colon));
            if (!ch) {
                ++refused;
                continue;
            }
            const Device *owner = nullptr;
            for (const auto &d : r.m.devices)
                if (std::find(d.dma.begin(), d.dma.end(), *ch) != d.dma.end())
                    owner = &d;
            std::string name(trim(line.substr(colon + 1)));
            s.row({count(*ch), text(name),
                   name == "cascade" ? text("(links the two DMA controllers)")
                       : owner       ? text(device_text(*owner))
                                     : none()});
        }
    }
    note_bad_lines(r, refused, "/proc/dma");
    Section &e =
        r.section("engines", "DMA engine channels (/sys/class/dma)",
                  {{"channel", "Channel"}, {"state", "State"}, {"controller", "Controller"}});
    for (const auto &ch : r.m.fs.list("/sys/class/dma")) {
        // Resolve the class link first: "device" is relative to the channel's real directory.
        std::string dir = r.m.fs.link("/sys/class/dma/" + ch);
        if (dir.empty())
            dir = "/sys/class/dma/" + ch;
        std::string in_use = r.m.fs.attr(dir + "/in_use");
        std::string dev = r.m.fs.link(dir + "/device");
        e.row({text(ch),
               text(in_use == "1"       ? "in use"
                        : in_use == "0" ? "free"
                                        : ""),
               text(std::string(basename(dev)))});
    }
}

void report_mem(Report &r)
{
    r.m.load(kResourceBuses | kNoIrqs);
    ResourceTree t = read_resource_tree(r.m.fs, "/proc/iomem");
    r.title = "Claimed memory regions, nested (/proc/iomem)";
    if (t.hidden)
        note_hidden(r, "/proc/iomem");
    if (t.readable)
        claim_table(r, t, 'm', 0, true, "claims");
    Section &f = r.section("firmware_map", "Firmware memory map (/sys/firmware/memmap)",
                           {{"range", "Range"}, {"type", "Type"}});
    std::vector<std::pair<std::uint64_t, std::vector<Cell>>> rows;
    for (const auto &n : r.m.fs.list("/sys/firmware/memmap")) {
        std::string dir = "/sys/firmware/memmap/" + n + "/";
        auto a = parse_hex(r.m.fs.attr(dir + "start")), b = parse_hex(r.m.fs.attr(dir + "end"));
        if (!a || !b)
            continue;
        rows.push_back({*a, {range(*a, *b, 'm'), text(r.m.fs.attr(dir + "type"))}});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    for (auto &row : rows)
        f.row(std::move(row.second));
    if (t.hidden || !t.readable)
        device_ranges(r, 'm');
}

}  // namespace rmview
