// Reports of claimed resources: interrupts, I/O ports, DMA channels and memory.
#include "claims.h"

#include <algorithm>
#include <memory>

#include "report.h"

namespace rmview {

namespace {

// A device whose bound driver has this name, when exactly one has it.
const Device *device_of_driver(const Machine &m, std::string_view name)
{
    const Device *found = nullptr;
    for (const auto &d : m.devices) {
        if (d.driver != name)
            continue;
        // A second device with the same driver makes the name useless as evidence, so the search
        // gives up instead of picking the first. With two devices bound to "ahci", a claim named
        // "ahci" gets no device from here.
        if (found)
            return nullptr;
        found = &d;
    }
    return found;
}

// Dropped lines make the report incomplete rather than just adding a remark; a count of zero
// leaves the report as it is.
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
    // Only the start is compared with the limit: with 0x100, a range that begins at 0xf0 is left
    // out even if it reaches past 0x100.
    for (const auto &d : r.m.devices)
        for (const auto &rg : d.ranges)
            if (rg.kind == kind && rg.start >= min_start)
                rows.push_back({rg, &d});
    // With equal starts the longer range comes first, so an enclosing range precedes its parts:
    // 0xe000-0xefff stands before 0xe000-0xe01f. Identical ranges keep the order of the devices.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return a.range.start != b.range.start ? a.range.start < b.range.start
                                              : a.range.end > b.range.end;
    });
    for (const auto &row : rows) {
        std::vector<std::string> flags;
        // A range that is both a window and prefetchable is listed as a window only.
        if (row.range.window)
            flags.push_back("window");
        else if (row.range.prefetch)
            flags.push_back("prefetchable");
        s.row({range(row.range.start, row.range.end, kind), device(row.d), list(flags)});
    }
}

// The claims of a tree, each with its owner, as rows made when written: /proc/iomem may be
// large.
void claim_table(Report &r, ResourceTree tree, char kind, std::uint64_t min_start, bool nested,
                 std::string key)
{
    struct Claims {
        ResourceTree tree;
        std::vector<Owner> owners;
        std::vector<std::uint32_t> order;
    };
    // The rows are made after this function has returned, so the tree, the owners and the order
    // live in a shared object that the row maker holds on to.
    auto c = std::make_shared<Claims>();
    // The owners have to be worked out before the tree is moved away in the next statement. They
    // are stored by claim index, so owners[i] belongs to claims[i] for as long as the claims are
    // not reordered.
    c->owners = claim_owners(r.m, tree, kind);
    c->tree = std::move(tree);
    const ResourceTree &t = c->tree;
    Section &s =
        r.section(std::move(key), "",
                  {{"range", "Range"}, {"name", "Claimed by"}, {"owner", "Device (driver)"}});
    // Hidden addresses force the nested form even when a flat list was asked for, because neither
    // the limit nor a sort by start means anything without real numbers.
    s.tree = nested || t.hidden;
    // The limit counts for the flat list only. With 0x100 a claim starting at 0x60 is dropped and
    // one at 0x3f8 is kept, while a nested table keeps both, so that no child loses its parent.
    for (size_t i = 0; i < t.claims.size(); ++i)
        if (s.tree || t.claims[i].start >= min_start)
            c->order.push_back(static_cast<std::uint32_t>(i));
    // Indices are sorted instead of the claims, which keeps claims and owners in step. The sort is
    // stable, so claims with the same start stay in the order of the source.
    if (!s.tree)
        std::stable_sort(c->order.begin(), c->order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return t.claims[a].start < t.claims[b].start;
        });
    bool tree_rows = s.tree;
    s.rows_made = c->order.size();
    // Capturing c by value keeps the data alive for as long as the section can make rows. Row i
    // goes through the order list first, and the same index then picks both the claim and its
    // owner. The row passed in may hold an earlier line, hence the clear before anything is added.
    s.make = [c, kind, tree_rows](size_t i, Row &row) {
        const Claim &cl = c->tree.claims[c->order[i]];
        const Owner &o = c->owners[c->order[i]];
        row.clear();
        row.depth = tree_rows ? cl.depth : 0;
        // With addresses hidden the names and nesting are still true; the numbers are unknown.
        row.add("range", c->tree.hidden ? unknown() : range(cl.start, cl.end, kind), 0)
            .add("name", word(c->tree.name(cl)), 1)
            .add("owner", known(o.known, device(o.dev, o.inferred)), 2);
    };
    note_bad_lines(r, t.bad_lines, t.source);
}

}  // namespace

bool kernel_memory(std::string_view name)
{
    // These are prefixes and case counts. "Kernel " with its trailing space covers names such as
    // "Kernel code" and "Kernel data", while "reserved" in lower case does not match "Reserved".
    static constexpr std::string_view kNames[] = {
        "System RAM",        "Reserved",          "Kernel ",
        "System ROM",        "Video ROM",         "Video RAM area",
        "Adapter ROM",       "ACPI Tables",       "ACPI Non-volatile Storage",
        "RAM buffer",        "Crash kernel",      "Soft Reserved",
        "Persistent Memory", "Unknown E820 type",
    };
    for (auto n : kNames)
        if (name.starts_with(n))
            return true;
    return false;
}

// Tries the evidence from strongest to weakest and stops at the first device: a PCI name, a "pnp "
// name, the tightest range around the claim, a name on any bus, a driver bound to one device, and
// last the parent claim's owner. The result has one entry per claim, in the same order. Parents
// must come before their children in the tree, as a child reads the owner already stored for its
// parent.
std::vector<Owner> claim_owners(const Machine &m, const ResourceTree &t, char kind)
{
    std::vector<Owner> owners(t.claims.size());
    // Remembers which claims are bridge windows, so that claims inside one do not inherit the
    // bridge as their owner further down.
    std::vector<bool> window(t.claims.size(), false);
    for (size_t i = 0; i < t.claims.size(); ++i) {
        const auto &c = t.claims[i];
        std::string_view name = t.name(c);
        if (kind == 'm' && kernel_memory(name))
            continue;
        Owner best;
        if (name.starts_with("PCI Bus ")) {
            // A bridge window: the bridge forwards it, the devices behind it claim their parts.
            window[i] = true;
            // A bridge is taken only if one of its windows has exactly the claim's start and end;
            // an overlap is not enough. Without addresses the window is left without a device.
            if (!t.hidden)
                for (const auto &d : m.devices)
                    for (const auto &rg : d.ranges)
                        if (rg.kind == kind && rg.window && rg.start == c.start && rg.end == c.end)
                            best.dev = &d;
            owners[i] = best;
            continue;
        }
        // A name found on another bus is not accepted yet: it counts only after the range search
        // below has found nothing.
        if (const Device *d = m.by_name(name); d && d->bus == "pci")
            best.dev = d;
        // The PnP system driver reserves motherboard ranges as "pnp 00:0b".
        if (!best.dev && name.starts_with("pnp "))
            best.dev = m.by_name(name.substr(4));
        if (!best.dev && !t.hidden) {
            // Starts at the largest value so that a first enclosing range can win, and then
            // shrinks to the tightest one. For a claim 0xe000-0xe01f, a range 0xe000-0xe0ff (0xff)
            // gives way to 0xe000-0xe01f (0x1f), which matches exactly and so is not marked as
            // inferred. On a tie the earlier range stays.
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
            if (const Device *d = m.by_name(name))
                best.dev = d;
        // A driver name says who made the claim, not for which device, so this match is marked as
        // inferred.
        if (!best.dev)
            if (const Device *d = device_of_driver(m, name))
                best = {d, true};
        // The parent's owner is passed on as a guess, and since it is then stored for this claim,
        // it can go on to deeper claims too. Children of a bridge window are excluded.
        if (!best.dev && c.parent >= 0 && !window[static_cast<size_t>(c.parent)] &&
            owners[static_cast<size_t>(c.parent)].dev)
            best = {owners[static_cast<size_t>(c.parent)].dev, true};
        // No device means "no owner" only if the devices' ranges could be read; otherwise the
        // owner is unknown. unowned_claims relies on this to avoid listing a claim that may well
        // have an owner.
        best.known = best.dev || !m.ranges_unknown();
        owners[i] = best;
    }
    return owners;
}

// Looks for the devices of an interrupt in three steps, each used only if the one before found
// nothing: the devices that list the number, the address in the chip name, and the handler names.
// Only the last step marks its result as inferred.
IrqOwners irq_owners(const Machine &m, const Interrupts &in, const Irq &q)
{
    IrqOwners o;
    o.devs = m.on_irq(q.number);
    if (o.devs.empty()) {
        // "PCI-MSIX-0000:00:01.0" names the device whose vectors these are.
        std::string_view chip = in.word(q.chip);
        // The last dash is the one wanted, because the chip type has dashes of its own: the
        // example above yields "0000:00:01.0".
        auto dash = chip.rfind('-');
        if (chip.starts_with("PCI-MSI") && dash != std::string_view::npos)
            if (const Device *d = m.by_name(chip.substr(dash + 1)))
                o.devs.push_back(d);
    }
    if (o.devs.empty()) {
        // Legacy lines (IDE on 14 and 15) are not in sysfs: a handler named like a bound
        // driver suggests the device, no more.
        for (auto a : in.actions(q))
            if (const Device *d = device_of_driver(m, a);
                d && std::find(o.devs.begin(), o.devs.end(), d) == o.devs.end())
                o.devs.push_back(d);
        o.inferred = !o.devs.empty();
        // Finding nothing is a firm answer only when the devices' interrupts could be read.
        o.known = !o.devs.empty() || !m.irqs_unknown();
    }
    return o;
}

bool shared(const Irq &q, const IrqOwners &o)
{
    // Newlines are counted, not names, and it takes two: "a\nb\n" is shared, "a\n" is not. Two or
    // more devices are enough by themselves, whatever the handlers.
    return o.devs.size() > 1 || std::count(q.actions, q.actions + q.actions_size, '\n') > 1;
}

// Gathers what the owner searches could not place, for ports, memory, DMA channels and interrupts.
// It does not load the machine itself, unlike the report functions below, so the devices must be
// loaded before it is called.
void unowned_claims(Report &r)
{
    Section &s = r.section("unowned", "Claims not tied to a device by sysfs",
                           {{"type", "Resource"}, {"range", "Range"}, {"name", "Claimed by"}});
    ResourceTree io = read_resource_tree(r.m.fs, "/proc/ioports");
    ResourceTree mem = read_resource_tree(r.m.fs, "/proc/iomem");
    auto add = [&](const ResourceTree &t, char kind) {
        auto owners = claim_owners(r.m, t, kind);
        for (size_t i = 0; i < t.claims.size(); ++i) {
            const auto &c = t.claims[i];
            std::string_view name = t.name(c);
            // Only the two outermost levels, depth 0 and 1, are listed. Bridge windows and kernel
            // memory can come back from claim_owners without a device, so they have to be filtered
            // out by name here.
            if (owners[i].dev || !owners[i].known || c.depth > 1 || name.starts_with("PCI Bus") ||
                name.starts_with("PCI ECAM") || (kind == 'm' && kernel_memory(name)))
                continue;
            s.rows.emplace_back();
            s.rows.back()
                .add("type", kind == 'i' ? text("io").as("I/O") : text("memory"), 0)
                .add("range", t.hidden ? unknown() : range(c.start, c.end, kind), 1)
                .add("name", text(std::string(name)), 2);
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
            // If some device's channels could not be read, a channel without an owner proves
            // nothing and is not listed.
            if (owned || r.m.dma_unknown())
                continue;
            // The bare channel number goes into a cell without a column position, as the section
            // has no heading for it; the reader sees it as part of "DMA 4" in the first column.
            // The interrupt rows below do the same with their number.
            s.rows.emplace_back();
            s.rows.back()
                .add("type", text("dma").as("DMA " + std::to_string(*ch)), 0)
                .add("channel", count(*ch))
                .add("range", none(), 1)
                .add("name", text(std::string(trim(line.substr(colon + 1)))), 2);
        }
    }
    Interrupts in = read_interrupts(r.m.fs);
    for (const auto &q : in.irqs) {
        IrqOwners o = irq_owners(r.m, in, q);
        // A line without handlers is not claimed by anyone, so it is skipped along with those
        // whose device was found or whose owner is unknown.
        if (!q.actions_size || !o.devs.empty() || !o.known)
            continue;
        s.rows.emplace_back();
        s.rows.back()
            .add("type", text("irq").as("IRQ " + std::to_string(q.number)), 0)
            .add("irq", count(q.number))
            .add("range", none(), 1)
            .add("handlers", list(in.actions(q)), 2);
    }
    if (io.hidden) {
        note_hidden(r, "/proc/ioports");
        r.note("Without addresses, I/O claims are matched to devices by name only: some listed "
               "as not tied to a device may belong to one.");
    }
    if (mem.hidden)
        note_hidden(r, "/proc/iomem");
}

namespace {

// One line of the interrupt table; every fact that could not be read says so. A machine may
// list a million lines, so the row is filled in the cells of the one before (no copies of
// the words, which the table keeps).
void irq_row(const Machine &m, const Interrupts &in, const Irq &q, Row &row)
{
    // The unreadable flag is tested before the word, so a failed read is shown as unknown and
    // never as an empty value. Word 0 means there is no value, and the cell then stays as put()
    // left it.
    auto fact = [&](Cell &c, std::uint32_t w, Irq::Flag unknown_if) {
        if (q.has(unknown_if))
            c.reset(Cell::kUnknown);
        else if (w)
            c.reset(Cell::kText).view = in.word(w);
    };
    auto cpu_list = [&](Cell &c, std::uint32_t w, Irq::Flag unknown_if) {
        if (q.has(unknown_if))
            c.reset(Cell::kUnknown);
        else if (w)
            c = cpus(in.word(w));
    };
    IrqOwners o = irq_owners(m, in, q);
    bool actions_known = !q.has(Irq::kActionsUnknown);
    row.clear();
    row.put("irq", 0).reset(Cell::kCount).a = q.number;
    fact(row.put("chip", 1), q.chip, Irq::kChipUnknown);
    Cell &hwirq = row.put("hwirq", 2);
    if (q.has(Irq::kHwirqUnknown))
        hwirq.reset(Cell::kUnknown);
    else if (q.has(Irq::kHwirq))
        hwirq.reset(Cell::kCount).a = q.hwirq;
    fact(row.put("flow"), q.flow, Irq::Flag(0));
    // The trigger is the line's level or edge; a flow handler's name is not one.
    fact(row.put("trigger", 3), q.trigger, Irq::kTriggerUnknown);
    cpu_list(row.put("affinity"), q.affinity, Irq::kAffinityUnknown);
    cpu_list(row.put("effective_affinity", 4), q.effective, Irq::kEffectiveUnknown);
    // Counts are /proc/interrupts' alone: unknown when it could not be read, none when it
    // does not list the line.
    Cell::Kind counted = q.has(Irq::kListed) ? Cell::kCount
        : in.readable                        ? Cell::kNone
                                             : Cell::kUnknown;
    row.put("count", 5).reset(counted).a = q.count;
    // Follows the state of the total above, so the two cells cannot disagree on whether the counts
    // are known.
    Cell &per_cpu = row.put("counts").reset(counted == Cell::kCount ? Cell::kNumbers : counted);
    // All lines share one array of per-CPU counts, and q.counts is where this line's part begins:
    // with 4 CPUs and an offset of 8, entries 8 to 11 are taken.
    if (q.counts != Irq::kNoCounts)
        for (int c = 0; c < in.cpus; ++c)
            per_cpu.numbers.push_back(in.per_cpu[q.counts + static_cast<size_t>(c)]);
    Cell &handlers = row.put("handlers", 6);
    if (actions_known)
        in.actions_into(q, handlers.reset(Cell::kList).views);
    else
        handlers.reset(Cell::kUnknown);
    Cell &devs = row.put("devices", 7).reset(o.known ? Cell::kDevices : Cell::kUnknown);
    for (const Device *d : o.devs)
        devs.devs.push_back({d, o.inferred});
    Cell &notes = row.put("notes", 8).reset(Cell::kList);
    if (shared(q, o))
        notes.views.push_back("shared");
    // "No handler" is stated only if the handlers could be read. The note about sysfs needs both a
    // handler and a known, empty set of devices.
    if (actions_known && !q.actions_size)
        notes.views.push_back("allocated, no handler");
    else if (q.actions_size && o.known && o.devs.empty())
        notes.views.push_back("not tied to a device by sysfs");
}

}  // namespace

void report_irq(Report &r)
{
    // Loading comes first, since the rows match interrupts against the loaded devices. This report
    // and the DMA one skip addresses, while the port and memory reports skip interrupts, which
    // their owner search does not use.
    r.m.load(kResourceBuses | kNoAddresses);
    auto in = std::make_shared<Interrupts>(read_interrupts(r.m.fs, true));
    r.title = "Claimed interrupts (/proc/interrupts, /sys/kernel/irq, /proc/irq)";
    Section &s = r.section("irqs", "",
                           {{"irq", "IRQ"},
                            {"chip", "Chip"},
                            {"hwirq", "Line"},
                            {"trigger", "Trigger"},
                            {"effective_affinity", "CPUs"},
                            {"count", "Count"},
                            {"handlers", "Handlers"},
                            {"devices", "Device (driver)"},
                            {"notes", "Note"}});
    // A machine may list a million lines: each row is made as it is written.
    s.rows_made = in->irqs.size();
    // The interrupts are kept alive by the shared pointer, but the machine is captured by
    // reference: it has to outlive the writing of the rows.
    s.make = [in, &m = r.m](size_t i, Row &row) { irq_row(m, *in, in->irqs[i], row); };
    note_bad_lines(r, in->bad_lines, "/proc/interrupts");
    // Refused lines are counted apart from unreadable ones, so the report can give the reason they
    // are left out.
    if (in->refused)
        r.incomplete(std::to_string(in->refused) +
                     " line(s) of /proc/interrupts refused: IRQ number beyond 32 bits.");
    if (!in->counters.empty()) {
        Section &c =
            r.section("counters", "Architecture interrupt counters",
                      {{"name", "Name"}, {"count", "Count"}, {"description", "Description"}});
        for (const auto &k : in->counters) {
            c.rows.emplace_back();
            std::vector<std::uint64_t> v(k.per_cpu.begin(), k.per_cpu.end());
            c.rows.back()
                .add("name", text(k.label), 0)
                .add("count", count(k.count), 1)
                .add("counts", numbers(std::move(v)))
                .add("description", text(k.text), 2);
        }
    }
}

static void io_report(Report &r, bool all)
{
    r.m.load(kResourceBuses | kNoIrqs);
    ResourceTree t = read_resource_tree(r.m.fs, "/proc/ioports");
    r.title = all ? "Claimed I/O ports, nested as the kernel nests them (/proc/ioports)"
                  : "Claimed I/O ports from 0x100 up (/proc/ioports)";
    // Both flags are copied because t is moved into claim_table below and must not be read
    // afterwards.
    bool hidden = t.hidden, readable = t.readable;
    if (hidden) {
        note_hidden(r, "/proc/ioports");
        if (!all)
            r.note("All claims are listed: which start from 0x100 up can't be told.");
    }
    if (readable)
        claim_table(r, std::move(t), 'i', all ? 0 : 0x100, all, "claims");
    // Readable claims with real addresses stand alone. With hidden addresses the devices' own
    // ranges are added after the claims, and if the claims could not be read they take their
    // place.
    if (hidden || !readable)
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
    // A kernel without the file gets an explanatory note; the section is still created, just
    // without rows.
    if (!text_ && !r.m.fs.exists("/proc/dma"))
        r.note("/proc/dma is not present (kernel without ISA DMA support).");
    Section &s =
        r.section("channels", "",
                  {{"channel", "Channel"}, {"name", "Claimed by"}, {"owner", "Device (driver)"}});
    int refused = 0;
    if (text_) {
        for (auto line : split_lines(*text_)) {
            auto colon = line.find(':');
            // A line without a colon, such as "No DMA", is not a channel line and is passed over
            // without being counted. One with a colon but no valid number counts as refused.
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
            // The cascade entry joins the two controllers and belongs to no device, so it gets a
            // fixed text in place of the owner lookup, which would show it as unowned or unknown.
            bool cascade = name == "cascade";
            s.rows.emplace_back();
            s.rows.back()
                .add("channel", count(*ch), 0)
                .add("name", text(name), 1)
                .add("owner",
                     cascade ? device(nullptr).as("(links the two DMA controllers)")
                             : known(owner || !r.m.dma_unknown(), device(owner)),
                     2)
                .add("cascade", flag(cascade, "cascade"));
        }
    }
    note_bad_lines(r, refused, "/proc/dma");
    Section &e =
        r.section("engines", "DMA engine channels (/sys/class/dma)",
                  {{"channel", "Channel"}, {"in_use", "State"}, {"controller", "Controller"}});
    for (const auto &ch : r.m.fs.list("/sys/class/dma")) {
        // Resolve the class link first: "device" is relative to the channel's real directory.
        std::string dir = r.m.fs.link("/sys/class/dma/" + ch);
        if (dir.empty())
            dir = "/sys/class/dma/" + ch;
        // Keeps a failed read apart from an odd value: a failure is shown as unknown, "1" as in
        // use, "0" as free, and anything else as no value.
        Got got = Got::kRead;
        std::string in_use = r.m.fs.attr(dir + "/in_use", &got);
        std::string dev = r.m.fs.link(dir + "/device");
        e.row({text(ch),
               got == Got::kFailed ? unknown()
                   : in_use == "1" ? flag(true, "in use")
                   : in_use == "0" ? flag(false, "in use", "free")
                                   : none(),
               text(std::string(basename(dev)))});
    }
}

void report_mem(Report &r)
{
    r.m.load(kResourceBuses | kNoIrqs);
    ResourceTree t = read_resource_tree(r.m.fs, "/proc/iomem");
    r.title = "Claimed memory regions, nested (/proc/iomem)";
    bool hidden = t.hidden, readable = t.readable;
    if (hidden)
        note_hidden(r, "/proc/iomem");
    if (readable)
        claim_table(r, std::move(t), 'm', 0, true, "claims");
    Section &f = r.section("firmware_map", "Firmware memory map (/sys/firmware/memmap)",
                           {{"range", "Range"}, {"type", "Type"}});
    // The start address is kept beside the finished cells as the sort key, because the entries are
    // listed by name and not by address.
    std::vector<std::pair<std::uint64_t, std::vector<Cell>>> rows;
    for (const auto &n : r.m.fs.list("/sys/firmware/memmap")) {
        std::string dir = "/sys/firmware/memmap/" + n + "/";
        auto a = parse_hex(r.m.fs.attr(dir + "start")), b = parse_hex(r.m.fs.attr(dir + "end"));
        // An entry needs both ends to form a range; if either is missing or does not parse, the
        // whole entry is left out.
        if (!a || !b)
            continue;
        rows.push_back({*a, {range(*a, *b, 'm'), text(r.m.fs.attr(dir + "type"))}});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    for (auto &row : rows)
        f.row(std::move(row.second));
    // The same rule as for the ports: the devices' own ranges are added when the claims have no
    // usable addresses. No lower limit is given, so ranges from 0 up are included.
    if (hidden || !readable)
        device_ranges(r, 'm');
}

}  // namespace rmview
