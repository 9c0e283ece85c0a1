// Every report against fixture machines, the real machine, hidden addresses and bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/stat.h>

#include "helpers.h"

using namespace rmtest;

namespace {

// Runs the rmview program on fixture trees, on the real machine and on trees damaged on purpose,
// and checks exit status, text and JSON. report is the usual way to the text: it runs one switch
// on one root with a fresh state directory. Damage is done to temporary copies, so the fixtures
// stay as they are. Throughout, status 0 stands for a complete report and 3 for a partial one that
// says what is missing, and json_disagreements checks that JSON and text tell the same facts.
struct Report {
    const char *sw;
    const char *name;
};

// The loops over whole machines run through this table, so a switch added here is also run on the
// real machine and on the garbage roots, and needs an expected text under its name for the fixture
// machines.
constexpr Report kReports[] = {
    {"/P", "physical"},
    {"/P1", "physical-planar"},
    {"/D", "drivers"},
    {"/DA", "drivers-all"},
    {"/D1", "drivers-planar"},
    {"/DC", "detected-current"},
    {"/DP", "detected-previous"},
    {"/L", "logical"},
    {"/IRQ", "irq"},
    {"/IO", "io"},
    {"/IOA", "io-all"},
    {"/DMA", "dma"},
    {"/MEM", "mem"},
    {"/HW", "hw-tree"},
};

// Runs a report on a root with a fresh state directory, whose path is masked in the text.
Result report(const std::string &root, const std::string &sw)
{
    TempDir state;
    Result r = run_rmview({"--sysroot", root, sw},
                          {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
    // The temporary path is different in each run; masked, the text can be compared with a stored
    // one.
    r.out = replace_all(r.out, state.path(), "$STATE");
    return r;
}

// A copy of the classic PC whose /proc/ioports and /proc/iomem read as a user without CAP_SYS_ADMIN
// sees them.
class HiddenRoot {
public:
    HiddenRoot()
    {
        // The copy has to come first, as the two files written next replace ones that it brings
        // along.
        copy_tree(fixture("classic-pc/root"), dir_ / "root");
        for (const char *f : {"proc/ioports", "proc/iomem"})
            write_file(dir_ / ("root/" + std::string(f)),
                       read_file(fixture("hidden/" + std::string(f))));
    }
    // The tree belongs to dir_, so the HiddenRoot must be kept for as long as this path is in use.
    std::string root() const { return dir_ / "root"; }

private:
    TempDir dir_;
};

// An address range of zeros only, like "0000-0000" or "00000000-00000000".
bool has_zero_range(const std::string &text)
{
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    // Looks at one dash after another, since a text may hold names with dashes before the first
    // range.
    for (size_t dash = text.find('-'); dash != std::string::npos; dash = text.find('-', dash + 1)) {
        // a and b move outward over the zeros on both sides of the dash. For "0000-0000" the dash
        // is at 4, a ends at 0 and b at 9, so there are four zeros on each side.
        size_t a = dash, b = dash + 1;
        while (a > 0 && text[a - 1] == '0')
            --a;
        while (b < text.size() && text[b] == '0')
            ++b;
        // A hex digit next to the zeros means that they are part of a larger number: in
        // "00000000-00000fff" b stops at an 'f', so the end isn't zero.
        bool clean_start = a == 0 || !hex(text[a - 1]);
        bool clean_end = b == text.size() || !hex(text[b]);
        // At least four zeros are asked for on each side, the shortest width in which the kernel
        // prints a port, so that a short "0-0" doesn't count.
        if (dash - a >= 4 && b - dash - 1 >= 4 && clean_start && clean_end)
            return true;
    }
    return false;
}

}  // namespace

// Tests the checker itself: one that never matched would let the hidden-address test pass with
// zeros in the report.
TEST(HiddenAddresses, ZeroRangeCheckSeesOnlyZeroRanges)
{
    EXPECT_TRUE(has_zero_range("  0000-0000  dma1"));
    EXPECT_TRUE(has_zero_range("x 00000000-00000000 : Reserved"));
    EXPECT_FALSE(has_zero_range("  00000000-00000fff  Reserved"));
    // There are four zeros on each side of this dash, so the digit 1 at either end is all that
    // rules it out.
    EXPECT_FALSE(has_zero_range("  10000-00001"));
}

class FixtureReports : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureReports, MatchExpectedText)
{
    const std::string name = GetParam();
    // Declared outside the if so that the copied tree lasts until the test ends; inside, it would
    // be gone before the first report.
    std::unique_ptr<HiddenRoot> hidden;
    std::string root = fixture(name + "/root");
    if (name == "hidden") {
        hidden = std::make_unique<HiddenRoot>();
        // The hidden machine has no tree of its own: it is classic-pc with two files replaced.
        root = hidden->root();
    }
    for (const auto &rep : kReports) {
        SCOPED_TRACE(rep.sw);
        Result r = report(root, rep.sw);
        // Some of these machines lack files by design, so a partial report is right for them; the
        // expected text then holds the notes.
        EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status << r.err;
        // What could not be read is told in the report itself, so nothing may go to standard
        // error.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected(name, rep.name, r.out));
    }
    // Every report as JSON: valid by the schema, and saying what the text says.
    EXPECT_EQ(json_disagreements({"--sysroot", root}), "");
}

// A name added here needs a fixture folder with a root in it and an expected text for each switch
// in kReports.
INSTANTIATE_TEST_SUITE_P(Machines, FixtureReports,
                         ::testing::Values("classic-pc", "vm", "hidden", "xen-guest", "arm-machine",
                                           "no-sys", "ged"));

TEST(HiddenAddresses, NoteNoZeroAddressesAndPartialExit)
{
    HiddenRoot h;
    // Switches whose reports draw on /proc/ioports or /proc/iomem; those that read neither are
    // checked at the end.
    for (const char *sw : {"/IO", "/IOA", "/MEM", "/D", "/DA", "/D1", "/HW", "/P1"}) {
        SCOPED_TRACE(sw);
        Result r = report(h.root(), sw);
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.out.find("Addresses hidden: the kernel shows /proc/"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("CAP_SYS_ADMIN"), std::string::npos);
        // A hidden address reads as zero, and printed as a range it would look like a real claim
        // at address 0.
        EXPECT_FALSE(has_zero_range(r.out)) << r.out;
    }
    // The world-readable device resources stand in for the hidden claims.
    Result io = report(h.root(), "/IO");
    // These ports are zeros in the replaced /proc/ioports, so the line can be right only if the
    // range was taken from the device.
    EXPECT_NE(io.out.find("03f8-03ff  00:07 [PNP0501] (serial)"), std::string::npos) << io.out;
    EXPECT_NE(io.out.find("e400-e4ff  0000:00:0f.0 [10ec:8139] (8139too)"), std::string::npos)
        << io.out;
    Result mem = report(h.root(), "/MEM");
    EXPECT_NE(mem.out.find("00100000-0fffffff  System RAM"), std::string::npos) << mem.out;
    EXPECT_NE(mem.out.find("e6000000-e60000ff  0000:00:0f.0"), std::string::npos) << mem.out;
    // Reports that read neither file stay complete.
    for (const char *sw : {"/IRQ", "/DMA", "/P", "/L"})
        EXPECT_EQ(report(h.root(), sw).status, 0) << sw;
}

// The counterpart of the test above: the same machine with its own two files gives status 0, which
// shows that the 3 there comes from the hidden addresses and nothing else in the tree.
TEST(HiddenAddresses, VisibleAddressesAreComplete)
{
    for (const char *sw : {"/IO", "/IOA", "/MEM", "/D", "/HW"}) {
        Result r = report(fixture("classic-pc/root"), sw);
        EXPECT_EQ(r.status, 0) << sw;
        EXPECT_EQ(r.out.find("Addresses hidden"), std::string::npos) << sw;
    }
}

TEST(RealMachine, JsonOfEveryReportMatchesItsText)
{
    // There is no stored text for the machine at hand, so the check is that its two forms agree.
    EXPECT_EQ(json_disagreements({}, true), "");
}

TEST(RealMachine, EverySwitchGivesAReport)
{
    // One state directory for the whole loop, unlike report(), because the count at the end is
    // about what repeated runs leave behind.
    TempDir state;
    for (const auto &rep : kReports) {
        Result r = run_rmview({rep.sw}, {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
        // The tests may run with or without the right to see addresses, so both a complete and a
        // partial report are accepted.
        EXPECT_TRUE(r.status == 0 || r.status == 3)
            << rep.sw << " exited " << r.status << ": " << r.err;
        EXPECT_GT(r.out.size(), 20u) << rep.sw;
        EXPECT_EQ(r.out.back(), '\n') << rep.sw;
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << rep.sw;
    }
    // This boot is now recorded, so the next run writes nothing new.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state / "rmview"), {}), 1);
}

TEST(BadInput, EmptyAndGarbageRootsGiveMessagesNotCrashes)
{
    // A root with nothing in it, where the failure is a missing file and not a bad one.
    TempDir empty;
    TempDir junk;
    // Binary noise and half lines where the kernel's text should be, and links that lead nowhere.
    std::string noise;
    // The bytes look random but are the same in each run, so a failure can be repeated. 251 is
    // prime and doesn't divide 7919, so the values 0 to 250 all occur, among them NUL, newline and
    // bytes that aren't valid UTF-8.
    for (int i = 0; i < 3000; ++i)
        noise += static_cast<char>((i * 7919) % 251);
    for (const char *f :
         {"proc/interrupts", "proc/ioports", "proc/iomem", "proc/dma", "proc/devices", "proc/stat",
          "proc/sys/kernel/random/boot_id", "usr/share/misc/pci.ids"})
        write_file(junk / f, noise);
    // Replaces the noise with lines that are nearly right: an end that isn't hex, an end that is
    // missing, an indent with no parent above it, and a line with no colon.
    write_file(junk / "proc/ioports",
               "0000-zzzz : bad\n  0010- : half\n      0020-002f : too deep\nffff\n");
    // A line that stops after its counts, one without a colon, a number too long for any integer
    // type, and an empty name between two commas.
    write_file(junk / "proc/interrupts",
               "CPU0 CPU1\n 7: 1 2\nx\n99999999999999999999999: 1 1 chip 3-edge a,,b\n");
    // Written for its folder: create_symlink doesn't make the folders above a link.
    write_file(junk / "sys/bus/pci/devices/.keep", "");
    // Four ".." reach the root of the tree and the other two go above it, so the device's link
    // leads out of the sysroot.
    std::filesystem::create_symlink("../../../../../../etc",
                                    junk / "sys/bus/pci/devices/0000:00:00.0");
    // A dangling link, as a device leaves when it goes away while its bus is being listed.
    std::filesystem::create_symlink("nowhere", junk / "sys/bus/pci/devices/0000:00:01.0");
    // A device with real ids, so that names are looked up in a database of noise.
    write_file(junk / "sys/devices/pci0000:00/0000:00:02.0/uevent",
               "PCI_ID=8086:1234\nPCI_CLASS=30000\n" + noise);
    // Ends in the middle of a device line with no newline, so a reader can't count on finding the
    // end of the last line.
    write_file(junk / "usr/share/hwdata/pci.ids", noise + "\n8086  Intel\n\t12");
    write_file(junk / "sys/devices/pci0000:00/0000:00:02.0/resource", noise);
    std::filesystem::create_symlink("../../../devices/pci0000:00/0000:00:02.0",
                                    junk / "sys/bus/pci/devices/0000:00:02.0");
    write_file(junk / "sys/kernel/irq/7/actions", noise);
    // A FIFO would block a reader and /dev/zero never ends: neither may hang a report.
    for (const char *f : {"proc/dma", "proc/devices", "proc/iomem", "usr/share/misc/pci.ids"})
        std::filesystem::remove(junk / f);
    // mkfifo and create_symlink fail when the name exists, so the noise files had to be removed
    // first. Opening a FIFO for reading normally waits for a writer, and there is none.
    ASSERT_EQ(mkfifo((junk / "proc/dma").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((junk / "usr/share/misc/pci.ids").c_str(), 0600), 0);
    // No end of file ever comes, so reading until the end would use up memory; the reader has to
    // stop by itself.
    std::filesystem::create_symlink("/dev/zero", junk / "proc/devices");
    std::filesystem::create_symlink("/dev/zero", junk / "proc/iomem");

    for (const std::string &root : {empty.path(), junk.path()}) {
        for (const auto &rep : kReports) {
            Result r = report(root, rep.sw);
            // Status 3 is fine here, but anything else means that bad input stopped the program
            // instead of being reported.
            EXPECT_TRUE(r.status == 0 || r.status == 3)
                << root << " " << rep.sw << " exited " << r.status << r.err;
            // Even with nothing readable a report must say so; silence would look like a machine
            // without devices.
            EXPECT_FALSE(r.out.empty()) << rep.sw;
        }
    }
    Result irq = report(empty.path(), "/IRQ");
    EXPECT_EQ(irq.status, 3);
    // The note gives the system's own reason, so a missing file can be told from one that may not
    // be read.
    EXPECT_NE(irq.out.find("Note: /proc/interrupts could not be read (No such file or directory)"),
              std::string::npos)
        << irq.out;
    Result io = report(junk.path(), "/IOA");
    // Bad lines are left out, but the reader is told that there were some.
    EXPECT_NE(io.out.find("unreadable line(s) of /proc/ioports left out"), std::string::npos)
        << io.out;
}

TEST(DmaReport, EngineChannelsAndAMachineWithoutIsaDma)
{
    TempDir root;
    // No /proc/dma (no ISA DMA in the kernel) but two channels of a DMA engine, one in use.
    const std::string dev = "sys/devices/pci0000:00/0000:00:04.0";
    write_file(root / "proc/sys/kernel/hostname", "dma-engine\n");
    write_file(root / "proc/sys/kernel/osrelease", "6.1.0\n");
    write_file(root / "proc/sys/kernel/random/boot_id", "0d0d0d0d-0000-4000-8000-000000000000\n");
    write_file(root / (dev + "/uevent"), "DRIVER=ioatdma\nPCI_CLASS=88000\nPCI_ID=8086:2021\n");
    // Links need their folder to exist; the one below is resolved from there, and its three ".."
    // lead back to sys.
    std::filesystem::create_directories(root / "sys/bus/pci/devices");
    std::filesystem::create_symlink("../../../devices/pci0000:00/0000:00:04.0",
                                    root / "sys/bus/pci/devices/0000:00:04.0");
    for (int ch = 0; ch < 2; ++ch) {
        std::string name = "dma0chan" + std::to_string(ch);
        // Channel 0 reads 1 and shows as "in use"; channel 1 reads 0 and shows as "free".
        write_file(root / (dev + "/dma/" + name + "/in_use"), ch == 0 ? "1\n" : "0\n");
        // From the channel's folder three ".." go past dma and the device to the bus, and the name
        // leads down again to the device. This is the link that gives the Controller column.
        std::filesystem::create_symlink("../../../0000:00:04.0",
                                        root / (dev + "/dma/" + name + "/device"));
        // The second pass finds the folder there already, which create_directories takes as
        // success.
        std::filesystem::create_directories(root / "sys/class/dma");
        std::filesystem::create_symlink("../../devices/pci0000:00/0000:00:04.0/dma/" + name,
                                        root / ("sys/class/dma/" + name));
    }
    Result r = report(root.path(), "/DMA");
    // A missing /proc/dma is a fact about the kernel and not a failed read, so the report is
    // complete. A /proc/dma that exists but can't be read gives 3, as a case further down shows.
    EXPECT_EQ(r.status, 0);
    // Compared in full, so column widths and the blank line between the sections count as well.
    EXPECT_EQ(r.out,
              "Host: dma-engine (kernel 6.1.0)\n"
              "ISA DMA channels (/proc/dma)\n"
              "Note: /proc/dma is not present (kernel without ISA DMA support).\n"
              "  (none)\n"
              "\n"
              "DMA engine channels (/sys/class/dma)\n"
              "  Channel    State   Controller\n"
              "  dma0chan0  in use  0000:00:04.0\n"
              "  dma0chan1  free    0000:00:04.0\n");
}

namespace {

// A copy of the small GED machine that a case changes before rmview reads it.
struct Hostile {
    const char *name;
    // Called once with the copy's root before rmview runs. The lambdas in the table capture
    // nothing, which is what lets them turn into a plain function pointer.
    void (*mutate)(const std::string &root);
    const char *sw;
    // The expected exit status: 0 when the change loses no fact, as with the odd name, else 3.
    int status;
    const char *says;  // the true word
    const char *never;  // what an invented or wrapped fact would look like
};

// Puts a folder where the file was. It is there, but reading it as a file fails with EISDIR, for
// root as well, while taking away permissions would not stop root.
void planted(const std::string &root, const std::string &path)
{
    std::filesystem::remove(root + path);
    std::filesystem::create_directories(root + path);
}

// The big numbers are chosen so that wrapping at 32 bits gives a believable result: 4294967300 is
// 2^32 + 4 and 4294967307 is 2^32 + 11. The rows' last strings look for just that, a line for IRQ
// 4, a device tied to it, or "IRQ 11".
const Hostile kHostile[] = {
    {"a newline in a device name",
     [](const std::string &root) {
         // A file name may hold a newline. Printed raw it would start a forged row, so the report
         // must show it as \x0a on the same line.
         std::filesystem::rename(root + "/sys/bus/pnp/devices/00:03",
                                 root + "/sys/bus/pnp/devices/00:03\nfake 0000:00:99.0");
     },
     "/P", 0, "00:03\\x0afake 0000:00:99.0", "\nfake"},
    {"an unreadable /proc/dma", [](const std::string &root) { planted(root, "/proc/dma"); }, "/DMA",
     3, "Note: /proc/dma could not be read", "not present"},
    {"an unreadable uevent",
     [](const std::string &root) { planted(root, "/sys/devices/pci0000:00/0000:00:02.0/uevent"); },
     "/P", 3, "uevent could not be read", "unknown vendor"},
    {"an IRQ number past 32 bits",
     [](const std::string &root) {
         // With this folder gone, interrupt lines can come from /proc/interrupts alone, so a row
         // for IRQ 4 could be nothing but the wrapped number.
         std::filesystem::remove_all(root + "/sys/kernel/irq");
         write_file(root + "/proc/interrupts",
                    "           CPU0\n"
                    "4294967300:  5   IO-APIC   4-edge      ttyS0\n");
     },
     "/IRQ", 3, "1 line(s) of /proc/interrupts refused: IRQ number beyond 32 bits", "\n  4  "},
    {"a PnP IRQ past 32 bits",
     [](const std::string &root) {
         write_file(root + "/sys/devices/pnp0/00:03/resources",
                    "state = active\nio 0x3f8-0x3ff\nirq 4294967300\n");
     },
     "/IRQ", 3, "resources holds a number beyond 32 bits; refused", "00:03 [PNP0501]"},
    {"a PCI irq past 32 bits",
     [](const std::string &root) {
         // Takes away the device's MSI vectors, so that its irq file is what the report has to go
         // by.
         std::filesystem::remove_all(root + "/sys/devices/pci0000:00/0000:00:02.0/msi_irqs");
         write_file(root + "/sys/devices/pci0000:00/0000:00:02.0/irq", "4294967307\n");
     },
     "/D", 3, "irq holds a number beyond 32 bits; refused", "IRQ 11"},
    {"a /proc/iomem past the size cap",
     [](const std::string &root) {
         // One claim, then a line longer than the cap: the cut keeps whole lines only.
         write_file(root + "/proc/iomem",
                    "00100000-3fffffff : System RAM\n" + std::string(65u << 20, 'x') + "\n");
     },
     "/MEM", 3, "Note: /proc/iomem was cut at 64 MiB; what follows is left out", "xxxx"},
    {"an unreadable host name",
     [](const std::string &root) { planted(root, "/proc/sys/kernel/hostname"); }, "/DMA", 3,
     "Host: ? (kernel 6.1.0-13-amd64)\nISA DMA", "Host: ged"},
    {"no /sys at all", [](const std::string &root) { std::filesystem::remove_all(root + "/sys"); },
     "/L", 3, "Note: /sys/bus could not be read", "\n  tty"},
};

}  // namespace

class HostileTrees : public ::testing::TestWithParam<int> {};

TEST_P(HostileTrees, EachSaysItsTrueWordAndInventsNothing)
{
    // The parameter is the row's position in kHostile.
    const Hostile &c = kHostile[GetParam()];
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case changes a copy of its own, so cases can run in any order or at the same time.
    const std::string root = copy_of("ged", dir);
    c.mutate(root);
    Result r = report(root, c.sw);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // Finding the right note isn't enough: the report must not also print the wrong fact next to
    // it.
    EXPECT_EQ(r.out.find(c.never), std::string::npos) << r.out;
    // The JSON says the same, with the reason in its partial list.
    EXPECT_EQ(json_disagreements({"--sysroot", root}), "");
}

// Range leaves out its end, so the indices fit the table exactly, and a new row is picked up
// without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, HostileTrees,
                         ::testing::Range(0, static_cast<int>(std::size(kHostile))));

namespace {

// A file or folder of a fixture that cannot be read, and what the reports then say of the
// facts that came from it: unknown (null, named in "unknown"), never absent.
struct Unreadable {
    const char *what;
    const char *machine;
    // The path as the machine knows it, starting with a slash. It is added to the copy's root to
    // do the damage, and the report's note must name it in this form.
    const char *path;
    bool folder;  // a folder that can't be entered, else a file that can't be read
    struct Says {
        const char *sw;
        // Picks the fields to check. Most expressions include .unknown, so that a null is seen
        // together with the name that explains it.
        const char *jq;
        const char *answer;
    };
    // One lost file can show in several reports, and the row lists what each of them must say.
    std::vector<Says> says;
};

// In the answers null means not known, and its key is named in "unknown"; an empty list means
// known to be none. For IRQ 26 just the type file is lost: trigger is null, but handlers is still
// ["ttyS0"]. For IRQ 27 the handlers are lost, so they are null and not [], and notes stays empty,
// as nothing may be concluded from them.
const Unreadable kUnreadable[] = {
    {"the trigger of a line /proc/interrupts lists",
     "vm",
     "/sys/kernel/irq/26/type",
     false,
     {{"/IRQ", ".irqs[] | select(.irq == 26) | [.trigger, .handlers, .notes, .unknown]",
       R"([null,["ttyS0"],[],["trigger"]])"}}},
    {"the handlers of a line no handler claims, as far as anyone knows",
     "vm",
     "/sys/kernel/irq/27/actions",
     false,
     {{"/IRQ", ".irqs[] | select(.irq == 27) | [.handlers, .notes, .unknown]",
       R"([null,[],["handlers"]])"}}},
    {"a line's folder in /sys/kernel/irq",
     "vm",
     "/sys/kernel/irq/27",
     true,
     {{"/IRQ", ".irqs[] | select(.irq == 27) | [.chip, .hwirq, .trigger, .handlers, .unknown]",
       R"([null,null,null,null,["chip","hwirq","trigger","handlers"]])"}}},
    {"the network card's folder",
     "vm",
     "/sys/devices/pci0000:00/0000:00:03.0",
     true,
     {// The interface's device is there, its driver unknown.
      {"/L", R"(.classes.net[] | select(.name == "eth0") | .device | [.name, .driver, .unknown])",
       R"(["virtio2",null,["ids","driver"]])"},
      // Neither it nor its virtio child is said to have no driver.
      {"/DA", R"([.unbound_devices[].name | select(. == "0000:00:03.0" or . == "virtio2")])", "[]"},
      {"/DA", "[.driver_unknown[].name]", R"(["0000:00:03.0","virtio2"])"},
      // Its vectors are still its own, by the chip's name in /proc/interrupts.
      {"/IRQ", ".irqs[] | select(.irq == 38) | .devices[0] | [.name, .driver]",
       R"(["0000:00:03.0",null])"},
      // A line no known device claims may be its: not "not tied".
      {"/IRQ", ".irqs[] | select(.irq == 24) | [.devices, .notes, .unknown]",
       R"([null,[],["devices"]])"},
      {"/P", R"(.. | objects | select(.name == "0000:00:03.0") | [.driver, .revision, .unknown])",
       R"([null,null,["ids","driver","description","class","revision","subsystem",)"
       R"("msi_irqs","numa_node","local_cpus","link_speed","link_width","max_link_speed",)"
       R"("max_link_width"]])"},
      {"/IOA", R"(.. | objects | select(.name == "dma1") | [.owner, .unknown])",
       R"([null,["owner"]])"}}},
    {"a PnP device's resources",
     "classic-pc",
     "/sys/devices/pnp0/00:09/resources",
     false,
     {// The floppy controller's channel 2 has an owner no one can name, and none is invented.
      {"/DMA", ".channels[] | select(.channel == 2) | [.name, .owner, .unknown]",
       R"(["floppy",null,["owner"]])"},
      {"/DA", R"([.unowned[] | select(.type == "dma")])", "[]"},
      {"/IRQ", ".irqs[] | select(.irq == 6) | [.devices, .unknown]", R"([null,["devices"]])"}}},
    {"where a line is sent now",
     "classic-pc",
     "/proc/irq/4/effective_affinity_list",
     false,
     {{"/IRQ", ".irqs[] | select(.irq == 4) | [.affinity, .effective_affinity, .unknown]",
       R"([[0],null,["effective_affinity"]])"}}},
    {"a USB device's speed",
     "classic-pc",
     "/sys/devices/pci0000:00/0000:00:07.2/usb1/1-1/speed",
     false,
     {{"/P", R"(.. | objects | select(.name == "1-1") | [.speed, .unknown])",
       R"([null,["speed"]])"}}},
    {"a module's version",
     "classic-pc",
     "/sys/module/8139too/version",
     false,
     {{"/D", R"(.drivers[] | select(.name == "8139too") | [.version, .srcversion, .unknown])",
       R"([null,"7F1D4F1F2A1F2B1E7A4D1C3",["version"]])"}}},
    {"the BIOS version",
     "classic-pc",
     "/sys/class/dmi/id/bios_version",
     false,
     {{"/HW", ".tree[0] | [.bios_vendor, .bios_version, .unknown]",
       R"(["Award Software, Inc.",null,["bios_version"]])"}}},
};

void cannot_read(const std::string &path, bool folder)
{
    // Whatever is there must go first: a link can't be made over an existing name, nor a folder
    // over a file.
    std::filesystem::remove_all(path);
    // A relative link to its own name leads back to itself, so entering the folder fails for root
    // too, while its name still shows in the parent's listing.
    if (folder)
        std::filesystem::create_symlink(std::filesystem::path(path).filename(), path);  // ELOOP
    else
        std::filesystem::create_directories(path);  // EISDIR
}

}  // namespace

class UnreadableFiles : public ::testing::TestWithParam<int> {};

TEST_P(UnreadableFiles, RowsSayUnknownAndTheNoteNamesTheFile)
{
    const Unreadable &c = kUnreadable[GetParam()];
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string root = copy_of(c.machine, dir);
    // Done after the copy and before the first run; the expressions below rely on this being the
    // one difference from the fixture.
    cannot_read(root + c.path, c.folder);
    for (const auto &s : c.says) {
        SCOPED_TRACE(s.sw);
        Result text = report(root, s.sw);
        // One unreadable file is enough to make each of the listed reports partial.
        EXPECT_EQ(text.status, 3);
        // The note must give the machine's path without the temporary root in front, so that a
        // reader can look the file up.
        EXPECT_NE(text.out.find("Note: " + std::string(c.path)), std::string::npos) << text.out;
        TempDir state;
        // A second run for the JSON form, with a state directory of its own so that the text run
        // before it leaves no trace in it.
        Result json = run_rmview({"--sysroot", root, s.sw, "--json"},
                                 {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
        // No status check is made on this run; if it gave no usable JSON, the comparison with the
        // answer would show it.
        EXPECT_EQ(jq(s.jq, json.out), s.answer);
    }
    // The text says "?" wherever the JSON has an unknown fact.
    EXPECT_EQ(json_disagreements({"--sysroot", root}), "");
}

// As with the cases above, the range follows the size of the table, so adding a row to kUnreadable
// is enough to have it run.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableFiles,
                         ::testing::Range(0, static_cast<int>(std::size(kUnreadable))));
