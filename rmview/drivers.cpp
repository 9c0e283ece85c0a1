// Driver view: each bound driver with what it owns; optionally the unbound and unowned.
#include <algorithm>
#include <map>
#include <set>

#include "claims.h"
#include "report.h"

namespace rmview {

namespace {

// Where a driver's code lives: built in, or a loadable module with its version.
struct Origin {
    // When driver_origin finds no module link, the defaults below stand: an empty module, not
    // loadable, and both versions known but empty, which origin_text prints as plain "built-in".
    std::string module;  // empty: built in without a module of its own
    bool loadable = false;
    std::string version, srcversion;
    // False only after a failed read, so an empty version with a true flag means that none was
    // found, not that it is unknown.
    bool version_known = true, srcversion_known = true;
};

// Follows the driver's module link in sysfs and takes the last component of its target as the
// module name, then reads the rest from /sys/module. The bus is needed because drivers are
// registered per bus.
Origin driver_origin(const Fs &fs, const std::string &bus, const std::string &driver)
{
    Origin o;
    std::string mod = fs.link("/sys/bus/" + bus + "/drivers/" + driver + "/module");
    if (mod.empty())
        return o;
    o.module = std::string(basename(mod));
    std::string dir = "/sys/module/" + o.module + "/";
    // Only a loadable module has an initstate; a built-in one with parameters shows up too.
    o.loadable = fs.exists(dir + "initstate");
    Got got = Got::kRead, src = Got::kRead;
    o.version = fs.attr(dir + "version", &got);
    o.srcversion = fs.attr(dir + "srcversion", &src);
    o.version_known = got != Got::kFailed;
    o.srcversion_known = src != Got::kFailed;
    return o;
}

// Words for the text output. The version wins over the checksum, and an unreadable version prints
// "version ?" without falling back to the checksum. A loadable module "foo" with no version and
// srcversion "1A2B" gives "module foo srcversion 1A2B".
std::string origin_text(const Origin &o)
{
    std::string s = o.module.empty() ? "built-in"
        : o.loadable                 ? "module " + o.module
                                     : "built-in (" + o.module + ")";
    // A module's version when it declares one, else the checksum of its source.
    if (!o.version_known)
        s += " version ?";
    else if (!o.version.empty())
        s += " version " + o.version;
    else if (!o.srcversion_known)
        s += " srcversion ?";
    else if (!o.srcversion.empty())
        s += " srcversion " + o.srcversion;
    return s;
}

// The same facts as origin_text, but as separate named fields, with both version and srcversion
// given even where the text shows just one.
void origin_fields(Row &row, const Origin &o)
{
    row.add("module", text(o.module))
        .add("loadable", flag(o.loadable, "loadable"))
        .add("version", known(o.version_known, text(o.version)))
        .add("srcversion", known(o.srcversion_known, text(o.srcversion)));
}

// Empty words are skipped so that no double blanks appear: {"1af4:1045", "", "(chipset)"} gives
// "1af4:1045 (chipset)".
std::string join_words(std::initializer_list<std::string> words)
{
    std::string s;
    for (const auto &w : words)
        if (!w.empty())
            s += (s.empty() ? "" : " ") + w;
    return s;
}

// What the kernel reports as claimed, read once per report so that every device is matched against
// the same data. The owner vectors run parallel to the trees: io_owner[i] belongs to io.claims[i],
// and likewise for mem.
struct Claims {
    ResourceTree io, mem;
    std::vector<Owner> io_owner, mem_owner;
    Interrupts irqs;
};

// Appends a row at depth 2, below a device at depth 1 and its driver. Callers must add it right
// after the device it belongs to, since position and depth alone tie the two together.
Row &resource_row(Section &s)
{
    s.rows.emplace_back();
    Row &row = s.rows.back();
    row.depth = 2;
    row.member = "resources";
    return row;
}

// Adds the claims of one tree that belong to d. The kind must fit the tree: 'i' for /proc/ioports,
// 'm' for /proc/iomem. It picks the type shown and, when the numbers are hidden, filters the
// device's own ranges.
void owned_claims(Section &s, const ResourceTree &t, const std::vector<Owner> &owners,
                  const Device &d, char kind)
{
    Cell type = kind == 'i' ? text("io").as("I/O") : text("memory");
    if (t.hidden) {
        // Numbers withheld: the device's own resources still say where it lives.
        for (const auto &rg : d.ranges)
            if (rg.kind == kind && !rg.window)
                resource_row(s)
                    .add("name", none().as("(from sysfs resources)"), 0)
                    .add("type", Cell(type), 1)
                    .add("range", range(rg.start, rg.end, kind), 2)
                    .add("claimed", flag(false, "claimed"));
        // The tree's claims carry no usable numbers here, so they are not listed as well.
        return;
    }
    for (size_t i = 0; i < t.claims.size(); ++i) {
        if (owners[i].dev != &d)
            continue;
        const auto &c = t.claims[i];
        // Top-level claims have a negative parent, so the sign is tested before indexing. Only the
        // direct parent counts: if d owns 0xe000-0xe03f and 0xe000-0xe01f inside it, just the
        // outer one is listed, but a claim of d's inside another device's claim still gets its own
        // row.
        if (c.parent >= 0 && owners[static_cast<size_t>(c.parent)].dev == &d)
            continue;  // shown with its parent
        resource_row(s)
            .add("name", text(std::string(t.name(c))), 0)
            .add("type", Cell(type), 1)
            .add("range", range(c.start, c.end, kind), 2)
            .add("claimed", flag(true, "claimed"))
            .add("inferred", flag(owners[i].inferred, "inferred"), 3);
    }
}

void irq_resource(Section &s, const Machine &m, const Interrupts &in, unsigned n)
{
    const Irq *q = in.find(n);
    // An empty list says there are no handlers; unknown() says they could not be read. The
    // branches below keep the two apart.
    Cell handlers = list(std::vector<std::string>{});
    bool is_shared = false;
    std::string detail = "no handler";
    if (q && q->has(Irq::kActionsUnknown)) {
        handlers = unknown();
        detail = "handlers ?";
    } else if (q && q->actions_size) {
        auto names = in.actions(*q);
        // Sharing is decided from the line and its owners, not from the number of names. Two names
        // on a shared line read "handlers eth0, usb1 (shared)".
        is_shared = shared(*q, irq_owners(m, in, *q));
        detail = "handlers";
        for (size_t i = 0; i < names.size(); ++i)
            (detail += i ? ", " : " ") += names[i];
        if (is_shared)
            detail += " (shared)";
        handlers = list(names);
    } else if (!in.readable && !q) {
        // With the interrupt table unreadable, a missing entry proves nothing. If the table was
        // read, the line keeps "no handler".
        handlers = unknown();
        detail = "handlers ?";
    }
    resource_row(s)
        .add("irq", count(n).as("IRQ " + std::to_string(n)), 0)
        .add("type", text("irq").as("IRQ"), 1)
        .add(nullptr, text(detail), 3)
        .add("handlers", std::move(handlers))
        .add("shared", flag(is_shared, "shared"));
}

// Builds all three driver reports. `planar` lets chipset devices into the bound drivers; `all`
// adds idle drivers, devices without a driver and unowned claims.
void drivers(Report &r, bool all, bool planar)
{
    // Has to come first: the claim owners and the maps below hold pointers into r.m.devices.
    // Neither kNoAddresses nor kNoIrqs is passed, because ranges and interrupt lines are both
    // listed.
    r.m.load(kNames);
    Claims cl;
    cl.io = read_resource_tree(r.m.fs, "/proc/ioports");
    cl.mem = read_resource_tree(r.m.fs, "/proc/iomem");
    cl.io_owner = claim_owners(r.m, cl.io, 'i');
    cl.mem_owner = claim_owners(r.m, cl.mem, 'm');
    cl.irqs = read_interrupts(r.m.fs);

    r.title = planar
        ? "Drivers and what they own, with the chipset (/sys/bus/*/drivers, /sys/module)"
        : "Drivers and what they own (/sys/bus/*/drivers, /sys/module)";
    if (cl.io.hidden)
        note_hidden(r, "/proc/ioports");
    if (cl.mem.hidden)
        note_hidden(r, "/proc/iomem");
    // Keyed by bus and driver, so one driver name on two buses makes two entries. The map sorts
    // the drivers; devices under each keep their tree order.
    std::map<std::pair<std::string, std::string>, std::vector<const Device *>> bound;
    for (const auto &d : r.m.devices)
        if (!d.driver.empty() && (planar || !d.chipset))
            bound[{d.bus, d.driver}].push_back(&d);
    // diff.cpp chooses row keys by array name, including "drivers", "idle_drivers",
    // "unbound_devices" and "driver_unknown", so a section renamed here must be renamed there too.
    Section &s = r.section("drivers", "",
                           {{"name", "Driver, device or claim"},
                            {"kind", "Kind"},
                            {"range", "Range"},
                            {"detail", "Detail"}});
    s.tree = true;
    s.children = false;
    for (const auto &[key, devs] : bound) {
        Origin o = driver_origin(r.m.fs, key.first, key.second);
        s.rows.emplace_back();
        Row &drv = s.rows.back();
        drv.add("name", text(key.second), 0)
            .add("kind", text("driver"), 1)
            .add("bus", text(key.first))
            .add(nullptr, text(key.first + " bus, " + origin_text(o)), 3);
        origin_fields(drv, o);
        for (const Device *d : devs) {
            s.rows.emplace_back();
            Row &dev = s.rows.back();
            dev.depth = 1;
            dev.member = "devices";
            dev.lists = {"resources"};
            // Unreadable ids become "?", which join_words keeps, where an empty string would
            // vanish.
            std::string ids_words = d->known(Device::kIdsUnknown) ? d->ids : std::string("?");
            dev.add("name", text(d->name), 0)
                .add("kind", text("device"), 1)
                .add(nullptr, text(join_words({ids_words, d->desc, d->chipset ? "(chipset)" : ""})),
                     3)
                .add("ids", ids_cell(*d))
                .add("description", description_cell(*d))
                .add("chipset", flag(d->chipset, "chipset"));
            for (unsigned n : d->irqs)
                irq_resource(s, r.m, cl.irqs, n);
            for (unsigned ch : d->dma)
                resource_row(s)
                    .add("channel", count(ch).as("DMA " + std::to_string(ch)), 0)
                    .add("type", text("dma").as("DMA"), 1);
            owned_claims(s, cl.io, cl.io_owner, *d, 'i');
            owned_claims(s, cl.mem, cl.mem_owner, *d, 'm');
        }
    }
    if (!all)
        return;

    Section &idle = r.section("idle_drivers", "Drivers registered but bound to nothing",
                              {{"name", "Driver"}, {"bus", "Bus"}, {"origin", "Origin"}});
    // Collected afresh rather than from `bound`, which leaves out chipset devices unless planar: a
    // driver bound only to those is still in use, not idle.
    std::set<std::pair<std::string, std::string>> used;
    for (const auto &d : r.m.devices)
        if (!d.driver.empty())
            used.insert({d.bus, d.driver});
    for (const auto &bus : r.m.fs.list("/sys/bus")) {
        if (pseudo_bus(bus))
            continue;
        auto drvs = r.m.fs.list("/sys/bus/" + bus + "/drivers");
        std::sort(drvs.begin(), drvs.end(), natural_less);
        for (const auto &drv : drvs) {
            if (used.count({bus, drv}))
                continue;
            Origin o = driver_origin(r.m.fs, bus, drv);
            idle.rows.emplace_back();
            idle.rows.back()
                .add("name", text(drv), 0)
                .add("bus", text(bus), 1)
                .add(nullptr, text(origin_text(o)), 2);
            origin_fields(idle.rows.back(), o);
        }
    }

    // A device whose uevent could not be read may have a driver: it is not listed as without.
    std::vector<Column> columns{{"bus", "Bus"},
                                {"name", "Device"},
                                {"ids", "Ids"},
                                {"description", "Description"},
                                {"modalias", "Modalias"}};
    Section &lone = r.section("unbound_devices", "Devices with no driver", columns);
    std::vector<const Device *> unread;
    for (const auto &d : r.m.devices) {
        // Firmware nodes are not hardware on a bus, so having no driver says nothing about them.
        if (d.firmware || !d.driver.empty())
            continue;
        if (!d.known(Device::kDriverUnknown)) {
            // Held back so that the extra section is created only when there is something to put
            // in it.
            unread.push_back(&d);
            continue;
        }
        lone.row({text(d.bus), text(d.name), ids_cell(d), description_cell(d), text(d.modalias)});
    }
    if (!unread.empty()) {
        Section &u = r.section("driver_unknown", "Devices whose driver could not be read", columns);
        // The modalias column shows unknown here, since these are the devices whose uevent could
        // not be read.
        for (const Device *d : unread)
            u.row({text(d->bus), text(d->name), ids_cell(*d), description_cell(*d), unknown()});
    }

    unowned_claims(r);
}

}  // namespace

void report_drivers(Report &r)
{
    drivers(r, false, false);
}
// Chipset devices stay out of the bound drivers here, but those without a driver are listed, as
// that loop does not test for chipset.
void report_drivers_all(Report &r)
{
    drivers(r, true, false);
}
void report_drivers_planar(Report &r)
{
    drivers(r, false, true);
}

}  // namespace rmview
