// The readers of the kernel's text formats, on the shapes they take in the wild.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "devices.h"
#include "helpers.h"
#include "interrupts.h"
#include "pciids.h"
#include "procres.h"
#include "report.h"
#include "snapshot.h"

using namespace rmview;

// Calls rmview's parsers and lookups in process, most often on short literal texts, and checks the
// parsed fields. Where a reader needs files, the test points an Fs at a fixture or at a temporary
// tree it has written. Parsed names, words and handlers are looked up through the result that
// holds them, with name, word and actions, so that result has to stay alive while they are
// checked. The tests are independent of one another and cover refused input as well as good input.
TEST(ResourceTree, NestsByIndentAndSpotsHiddenAddresses)
{
    auto t = parse_resource_tree("/proc/ioports",
                                 "0000-0cf7 : PCI Bus 0000:00\n"
                                 "  0000-001f : dma1\n"
                                 "  03f8-03ff : serial\n"
                                 "0d00-ffff : PCI Bus 0000:00\n"
                                 "  e000-efff : PCI Bus 0000:01\n"
                                 "    e000-e07f : 0000:01:00.0\n"
                                 "      e000-e07f : r8169\n"
                                 "  f000-f01f : 0000:00:1f.3\n"
                                 "garbage line\n");
    // Nine lines go in: eight are claims, and the ninth is counted as bad instead of failing the
    // parse.
    ASSERT_EQ(t.claims.size(), 8u);
    EXPECT_FALSE(t.hidden);
    EXPECT_EQ(t.bad_lines, 1);
    // Positions in claims, with -1 for a top-level line. r8169 at 6 climbs through 5 and 4 to the
    // second bus window at 3. The last line is back at two spaces, so its parent is 3 again and
    // not its neighbour.
    const int parents[] = {-1, 0, 0, -1, 3, 4, 5, 3};
    for (size_t i = 0; i < t.claims.size(); ++i)
        EXPECT_EQ(t.claims[i].parent, parents[i]) << i;
    EXPECT_EQ(t.name(t.claims[6]), "r8169");
    // The bus has two port windows, and the same name on both must not merge them into one claim.
    EXPECT_EQ(t.name(t.claims[0]), t.name(t.claims[3]));
    // Depth counts from 0 at the left margin, so six spaces are depth 3.
    EXPECT_EQ(t.claims[6].depth, 3);
    EXPECT_EQ(t.claims[3].start, 0xd00u);
    EXPECT_EQ(t.claims[3].end, 0xffffu);

    // 64-bit memory addresses, and a jump of two levels clamped to one.
    auto m = parse_resource_tree(
        "/proc/iomem",
        "4000000000-7fffffffff : PCI Bus 0000:00\n      4000000000-400007ffff : x\n");
    ASSERT_EQ(m.claims.size(), 2u);
    // This end needs 39 bits, so a 32-bit address type would lose its upper part.
    EXPECT_EQ(m.claims[0].end, 0x7fffffffffull);
    // Six spaces would be depth 3 at two spaces a level, but a claim can sit at most one below the
    // line before it, or it would have no parent at the level between.
    EXPECT_EQ(m.claims[1].depth, 1);
    EXPECT_EQ(m.claims[1].parent, 0);

    EXPECT_TRUE(parse_resource_tree("x", "0000-0000 : dma1\n  0000-0000 : serial\n").hidden);
    // One range that isn't zero is enough to show that the kernel gives real addresses; 0000-0000
    // may then be a true claim of port 0.
    EXPECT_FALSE(parse_resource_tree("x", "0000-0000 : dma1\n0010-001f : a\n").hidden);
    EXPECT_FALSE(parse_resource_tree("x", "").hidden);  // nothing claimed is not the same as hidden
}

namespace {

// Copies the handlers into owned strings, so that a test can compare the whole list at once and
// print it when it differs.
std::vector<std::string> actions_of(const Interrupts &in, const Irq &q)
{
    auto v = in.actions(q);
    return {v.begin(), v.end()};
}

}  // namespace

TEST(Interrupts, ParsesX86AndGenericLayouts)
{
    auto in = parse_interrupts(
        "           CPU0       CPU1       \n"
        "  9:          3          5   IO-APIC   9-fasteoi   acpi\n"
        " 16:         10          0   IO-APIC  16-fasteoi   ehci_hcd:usb1, uhci_hcd:usb2\n"
        "122:          0          0  PCI-MSI-0000:00:1c.0   0-edge      PCIe PME, pciehp\n"
        "  2:          0          0   XT-PIC   cascade\n"
        " 30:       1000        999     GICv3  27 Level     arch_timer\n"
        "NMI:          1          2   Non-maskable interrupts\n"
        "ERR:          7\n");
    EXPECT_EQ(in.cpus, 2);
    ASSERT_EQ(in.irqs.size(), 5u);
    const auto &a = in.irqs[0];  // sorted by number
    EXPECT_EQ(a.number, 2u);
    EXPECT_EQ(in.word(a.chip), "XT-PIC");
    EXPECT_EQ(actions_of(in, a), std::vector<std::string>{"cascade"});
    const auto &acpi = in.irqs[1];
    EXPECT_EQ(acpi.count, 8u);
    // counts is the position of the line's first count in the shared per_cpu array. kNoCounts is
    // no such position, so the test must stop here before it is used as an index.
    ASSERT_NE(acpi.counts, Irq::kNoCounts);
    EXPECT_EQ(in.per_cpu[acpi.counts], 3u);
    EXPECT_EQ(in.per_cpu[acpi.counts + 1], 5u);
    // "9-fasteoi" is split at its dash into the line on the chip and the flow name.
    EXPECT_EQ(acpi.hwirq, 9u);
    EXPECT_EQ(in.word(acpi.flow), "fasteoi");
    const auto &usb = in.irqs[2];
    // Handlers that share a line are separated by commas, and the space after the comma is not
    // part of the name.
    EXPECT_EQ(actions_of(in, usb), (std::vector<std::string>{"ehci_hcd:usb1", "uhci_hcd:usb2"}));
    const auto &timer = in.irqs[3];
    EXPECT_EQ(in.word(timer.chip), "GICv3");
    EXPECT_EQ(timer.hwirq, 27u);
    // The kernel's "Level" is stored in lower case, the same spelling that sysfs uses in its type
    // file.
    EXPECT_EQ(in.word(timer.trigger), "level");
    EXPECT_EQ(actions_of(in, timer), std::vector<std::string>{"arch_timer"});
    const auto &pme = in.irqs[4];
    // The chip's name has dashes and colons of its own, so it must be taken as a whole and not
    // split as "0-edge" is.
    EXPECT_EQ(in.word(pme.chip), "PCI-MSI-0000:00:1c.0");
    // A handler's name may hold a space: "PCIe PME" is one handler, not two.
    EXPECT_EQ(actions_of(in, pme), (std::vector<std::string>{"PCIe PME", "pciehp"}));
    ASSERT_EQ(in.counters.size(), 2u);
    // The count is the sum over the CPUs, here 1 + 2.
    EXPECT_EQ(in.counters[0].count, 3u);
    EXPECT_EQ(in.counters[0].text, "Non-maskable interrupts");
    EXPECT_EQ(in.counters[0].per_cpu, (std::vector<std::uint32_t>{1, 2}));
    // ERR has one number although there are two CPUs, and no text after it; the parser must not
    // ask for a full row.
    EXPECT_EQ(in.counters[1].count, 7u);
}

TEST(Paths, ParentsComeRightBeforeTheirChildren)
{
    // A plain string comparison gets the second row wrong: '.' is 0x2e and '/' is 0x2f, so "1-1.2"
    // would come between "1-1" and its child "1-1/1-1:1.0".
    const struct {
        const char *a, *b;
        bool less;
    } cases[] = {
        {"pci0000:00/0000:00:14.0/usb1/1-1", "pci0000:00/0000:00:14.0/usb1/1-1.2", true},
        {"pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", "pci0000:00/0000:00:14.0/usb1/1-1.2", true},
        {"pci0000:00/0000:00:01.0", "pci0000:00/0000:00:01.0/virtio0", true},
        {"pci0000:00/0000:00:01.0/virtio0", "pci0000:00/0000:00:01.0", false},
        {"pci0000:00/0000:00:02.0", "pci0000:00/0000:00:01.0/virtio0", false},
        {"platform/serial8250", "platform/serial8250", false},
    };
    // The last row compares a path with itself and must give false, as std::sort requires of its
    // comparison.
    for (const auto &c : cases)
        EXPECT_EQ(path_less(c.a, c.b), c.less) << c.a << " < " << c.b;
    // Three ".." take away devices, pci and bus, which leaves /sys; the single "." is dropped.
    EXPECT_EQ(normalize("/sys/bus/pci/devices/../../../devices/pci0000:00/./0000:00:01.0"),
              "/sys/devices/pci0000:00/0000:00:01.0");
    // Going up from the root stays at the root, so a path with too many ".." can't climb above it.
    EXPECT_EQ(normalize("/../.."), "/");
}

TEST(IdDatabase, LooksUpWithinTheRightVendorAndClass)
{
    Fs fs(rmtest::fixture("classic-pc/root"));
    IdDb db;
    ASSERT_TRUE(db.open(fs, "pci.ids"));
    EXPECT_EQ(db.vendor(0x8086), "Intel Corporation");
    EXPECT_EQ(db.device(0x8086, 0x7112), "82371AB/EB/MB PIIX4 USB");
    // Device ids have a meaning only under their vendor, so 0x7112 must not be found by looking
    // past the end of 0x10ec's block.
    EXPECT_EQ(db.device(0x10ec, 0x7112), "");  // another vendor's device id
    EXPECT_EQ(db.device(0x10ec, 0x8139), "RTL-8100/8101L/8139 PCI Fast Ethernet Adapter");
    EXPECT_EQ(db.vendor(0x1234), "");
    EXPECT_EQ(db.klass(0x06, 0x04), "PCI bridge");
    EXPECT_EQ(db.klass(0x06, 0x77), "Bridge");  // unknown subclass falls back to the class
    EXPECT_EQ(db.klass(0x0c), "Serial bus controller");
    IdDb none;
    // After a failed open the object can still be asked, and gives empty names, so callers need no
    // separate path for a missing database.
    EXPECT_FALSE(none.open(Fs(rmtest::fixture("hidden")), "pci.ids"));
    EXPECT_EQ(none.vendor(0x8086), "");
}

TEST(SnapshotFormat, RoundTripsAndRejectsForeignText)
{
    // The first description holds a tab and a newline, which would break up a line-based file, and
    // the second entry has an empty driver and description.
    Snapshot s{"5b0c7d8e-1111-4222-8333-944455566677",
               946720800,
               {{"pci0000:00/0000:00:0f.0", "pci", "10ec:8139", "8139too", "NIC\twith a\ntab"},
                {"pnp0/00:09", "pnp", "PNP0700", "", ""}}};
    Snapshot back;
    ASSERT_TRUE(parse_snapshot(format_snapshot(s), back));
    EXPECT_EQ(back.boot_id, s.boot_id);
    EXPECT_EQ(back.btime, s.btime);
    ASSERT_EQ(back.entries.size(), 2u);
    // Tab and newline come back as spaces, so this field is the one that doesn't survive
    // unchanged.
    EXPECT_EQ(back.entries[0].desc, "NIC with a tab");
    // The key must be the same after a round trip, or an unchanged device would no longer match
    // its own entry.
    EXPECT_EQ(back.entries[0].key(), s.entries[0].key());
    EXPECT_EQ(back.entries[1].driver, "");

    // The texts below are, in order: empty, of another format version, with a boot id that reads
    // as a path, and with a boot time that is no number. Each must be refused as a whole.
    Snapshot junk;
    EXPECT_FALSE(parse_snapshot("", junk));
    EXPECT_FALSE(parse_snapshot("rmview-snapshot 2\nboot_id a\nbtime 1\n", junk));
    EXPECT_FALSE(parse_snapshot("rmview-snapshot 1\nboot_id ../x\nbtime 1\n", junk));
    EXPECT_FALSE(parse_snapshot("rmview-snapshot 1\nboot_id ab\nbtime soon\n", junk));
}

TEST(IdDatabase, BinarySearchFindsEveryVendorOfALargeDatabase)
{
    // Vendors every third id, each with devices and a comment between, then classes and a
    // trailing section like usb.ids has; lookups must find exactly the listed ones.
    rmtest::TempDir dir;
    std::string db = "# generated\n";
    char line[64];
    // The ids run 1, 4, 7 and so on to 12286, which makes 4096 vendors with two unlisted ids
    // between neighbours.
    for (unsigned v = 1; v < 0x3000; v += 3) {
        std::snprintf(line, sizeof line, "%04x  Vendor %u\n", v, v);
        db += line;
        for (unsigned d = 0; d < 3; ++d) {
            // Device ids are 0, 7 and 14. The subsystem line repeats the vendor's number after two
            // tabs, as bait for a search that doesn't look at the indent.
            std::snprintf(line, sizeof line, "\t%04x  Device %u.%u\n\t\t%04x 0001  Subsystem\n",
                          d * 7, v, d, v);
            db += line;
        }
        // Among these ids this holds for 1, 301, 601 and so on, so a search can land on a comment
        // and must find its way to a vendor line from there.
        if (v % 100 == 1)
            db += "# a comment between vendors\n";
    }
    // Class lines start with "C " and the later sections with other letters, so the search for a
    // vendor has to cope with a tail that isn't sorted by hex number.
    db += "C 00  Unclassified device\n\t00  Non-VGA\nC 0c  Serial bus controller\n\t03  USB "
          "controller\n";
    db += "AT 0409  English\nL 0436  Afrikaans\n\t01  South Africa\n";
    rmtest::write_file(dir / "usr/share/misc/pci.ids", db);
    IdDb ids;
    ASSERT_TRUE(ids.open(Fs(dir.path()), "pci.ids"));
    // Starts below the first vendor and goes on past the last, so both ends are tried as well as
    // the gaps.
    for (unsigned v = 0; v < 0x3004; ++v) {
        // The upper bound matters: 0x3001 is 12289, which also leaves 1 when divided by 3, but was
        // never written.
        bool listed = v % 3 == 1 && v < 0x3000;
        // ASSERT, not EXPECT: a broken search would otherwise print thousands of failures.
        ASSERT_EQ(ids.vendor(v), listed ? "Vendor " + std::to_string(v) : "") << v;
    }
    // 0x0bb9 is 3001, and id 14 is the device with d = 2, hence "3001.2".
    EXPECT_EQ(ids.device(0x0bb9, 14), "Device 3001.2");
    EXPECT_EQ(ids.device(0x0bb9, 1), "");
    EXPECT_EQ(ids.klass(0x0c, 0x03), "USB controller");
    EXPECT_EQ(ids.klass(0x00), "Unclassified device");
    EXPECT_EQ(ids.klass(0x04), "");
}

TEST(Interrupts, EveryLineShapeTheKernelWrites)
{
    // The columns after the counts: chip, line on the chip when the interrupt has a domain,
    // a trigger word on some architectures, "-flow" when the flow handler has a name, handlers.
    const struct {
        const char *line;
        // hwirq is kept as text so that an empty string can say that the line has none.
        const char *chip, *hwirq, *trigger, *flow;
        std::vector<std::string> actions;
    } cases[] = {
        {" 9:  3  IO-APIC   9-fasteoi   acpi", "IO-APIC", "9", "", "fasteoi", {"acpi"}},
        {" 28:  4567   xen-dyn    -event     xenbus", "xen-dyn", "", "", "event", {"xenbus"}},
        {" 24:  1  xen-percpu    -virq      timer0", "xen-percpu", "", "", "virq", {"timer0"}},
        {" 8:  0  xen-pirq     -ioapic-edge  rtc0", "xen-pirq", "", "", "ioapic-edge", {"rtc0"}},
        {" 31:  0   xen-dyn    -event   ", "xen-dyn", "", "", "event", {}},
        {" 11: 5  GICv3  27 Level     arch_timer", "GICv3", "27", "level", "", {"arch_timer"}},
        {" 14: 0  GICv3  30 Level     kvm guest ptimer",
         "GICv3",
         "30",
         "level",
         "",
         {"kvm guest ptimer"}},
        {" 20: 0  ITS-MSI 16384 Edge      PCIe PME, aerdrv",
         "ITS-MSI",
         "16384",
         "edge",
         "",
         {"PCIe PME", "aerdrv"}},
        {" 30: 7  mbigen  12 Level   -fasteoi  gpio-keys",
         "mbigen",
         "12",
         "level",
         "fasteoi",
         {"gpio-keys"}},
        {" 40: 1  sunxi  3 edge      rtc", "sunxi", "3", "edge", "", {"rtc"}},
        {" 2:  0  XT-PIC   cascade", "XT-PIC", "", "", "", {"cascade"}},
        {" 5:  0  IO-APIC   5-edge", "IO-APIC", "5", "", "edge", {}},
    };
    for (const auto &c : cases) {
        // With one CPU in the header just the first number after the colon is a count. In " 2:  0
        // XT-PIC   cascade" the next word must therefore be the chip.
        auto in = parse_interrupts(std::string("  CPU0\n") + c.line + "\n");
        ASSERT_EQ(in.irqs.size(), 1u) << c.line;
        const Irq &q = in.irqs[0];
        EXPECT_EQ(in.word(q.chip), c.chip) << c.line;
        // The flag decides, not the value, because 0 is a valid line on a chip, as in "0-edge".
        EXPECT_EQ(q.has(Irq::kHwirq) ? std::to_string(q.hwirq) : "", c.hwirq) << c.line;
        EXPECT_EQ(in.word(q.trigger), c.trigger) << c.line;
        EXPECT_EQ(in.word(q.flow), c.flow) << c.line;
        EXPECT_EQ(actions_of(in, q), c.actions) << c.line;
    }
    // Numbers past 32 bits are refused, not wrapped onto a real line.
    auto wrapped = parse_interrupts("  CPU0\n4294967303:  1  IO-APIC  7-edge  parport0\n");
    // 4294967303 is 2^32 + 7, so a wrapped number would appear as IRQ 7 with parport0 on it.
    EXPECT_TRUE(wrapped.irqs.empty());
    EXPECT_EQ(wrapped.refused, 1);
    // The largest value that fits, followed by the first that doesn't.
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    EXPECT_FALSE(parse_u32("4294967296"));
}

TEST(Interrupts, SysfsCompletesTheLinesAndTheTriggerIsNeverAFlowName)
{
    // Line 9 is listed with its handlers, which are not read again; its trigger comes from
    // sysfs. Line 12 is allocated without a handler: only sysfs knows it. Line 10's sysfs
    // folder cannot be read: what /proc/interrupts says stands.
    rmtest::TempDir root;
    rmtest::write_file(root / "proc/interrupts",
                       "  CPU0\n 9:  3  IO-APIC   9-fasteoi   acpi\n"
                       " 10: 1  IO-APIC  10-fasteoi  old\n");
    for (const auto &[f, v] :
         std::vector<std::pair<std::string, std::string>>{{"chip_name", "IO-APIC"},
                                                          {"hwirq", "9"},
                                                          {"type", "level"},
                                                          {"actions", "acpi,ged"},
                                                          {"name", "fasteoi"}}) {
        rmtest::write_file(root / ("sys/kernel/irq/9/" + f), v + "\n");
        rmtest::write_file(root / ("sys/kernel/irq/12/" + f), (f == "actions" ? "" : v) + "\n");
    }
    // The link points to itself, so opening anything below it fails with ELOOP. Unlike a change of
    // permissions, this also stops a test run by root.
    std::filesystem::create_symlink("10", root / "sys/kernel/irq/10");
    Interrupts in = read_interrupts(Fs(root.path()));
    ASSERT_EQ(in.irqs.size(), 3u);
    EXPECT_EQ(in.word(in.irqs[0].trigger), "level");
    // The sysfs file says "acpi,ged"; ged is missing here because the handlers of a listed line
    // are kept as /proc/interrupts gave them.
    EXPECT_EQ(actions_of(in, in.irqs[0]), (std::vector<std::string>{"acpi"}));
    EXPECT_EQ(in.irqs[0].count, 3u);
    const Irq &old = in.irqs[1];
    EXPECT_EQ(in.word(old.trigger), "");  // "fasteoi" is how it is handled, not its trigger
    // Tells a trigger that couldn't be learned apart from an interrupt that has none.
    EXPECT_TRUE(old.has(Irq::kTriggerUnknown));
    EXPECT_EQ(in.word(old.flow), "fasteoi");
    EXPECT_EQ(actions_of(in, old), (std::vector<std::string>{"old"}));
    const Irq &idle = in.irqs[2];
    EXPECT_EQ(idle.number, 12u);
    // kListed marks lines seen in /proc/interrupts, and 12 came from sysfs alone.
    EXPECT_FALSE(idle.has(Irq::kListed));
    EXPECT_EQ(idle.actions_size, 0u);
    EXPECT_EQ(in.word(idle.trigger), "level");
}

TEST(Names, NaturalOrderAndEscapes)
{
    std::vector<std::string> names{"tty10", "tty2", "ttyS0", "tty1", "tty", "sda10", "sda9"};
    // Runs of digits compare by their value, so tty2 comes before tty10, and a name comes before
    // its longer forms.
    std::sort(names.begin(), names.end(), natural_less);
    EXPECT_EQ(names,
              (std::vector<std::string>{"sda9", "sda10", "tty", "tty1", "tty2", "tty10", "ttyS0"}));
    // Control bytes become "\x" and two hex digits, DEL (0x7f) included, so a name can't break a
    // line or send a terminal sequence.
    EXPECT_EQ(escape("a\nb\x1b[2Jc\x7f"), "a\\x0ab\\x1b[2Jc\\x7f");
    // Bytes of UTF-8 letters are above 0x7f and pass through unchanged.
    EXPECT_EQ(escape("ünï"), "ünï");
}
