// The JSON documents as a program reads them: the header that names the machine, and the facts.
#include <gtest/gtest.h>

#include <ctime>

#include "helpers.h"

using namespace rmtest;

namespace {

// Runs the rmview program with --json on fixture trees and on the machine under the tests, and
// puts its output through jq to compare single facts with literal answers. json_report is the
// common way in: it gives a run its own state directory and its own RMVIEW_SYSROOT setting, and
// adds --json to a copy of the caller's arguments. The header tests check who and when; the two
// Question tables feed one parameterized test; the last test takes its switches and expressions
// from the manual's source.
Result json_report(const std::vector<std::string> &args)
{
    TempDir state;
    std::vector<std::string> a = args;
    a.push_back("--json");
    return run_rmview(a, {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
}

// Keeps the double quotes in the result, because jq prints a JSON string with its quotes and the
// two are compared as they stand. Time 0 gives "1970-01-01T00:00:00Z" in quotes: 22 characters and
// a terminator, which fits the buffer of 32.
std::string utc(std::time_t t)
{
    std::tm tm{};
    // The Z at the end of the format promises UTC, so local time would be wrong here.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "\"%Y-%m-%dT%H:%M:%SZ\"", &tm);
    return buf;
}

std::string first_line(const std::string &path)
{
    std::string text = read_file(path);
    // Without a newline, find gives npos and substr returns the whole text; an empty text gives an
    // empty line.
    return text.substr(0, text.find('\n'));
}

}  // namespace

TEST(Header, NamesTheCapturedMachineAndWhenTheReportWasMade)
{
    // The clock is read on both sides of the run, since the test can't know in which second the
    // report is made.
    std::time_t before = std::time(nullptr);
    Result r = json_report({"--sysroot", fixture("classic-pc/root"), "/IRQ"});
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    // The time changes from run to run, so it is taken out here and checked by itself below. The
    // rest is compared as one string, so an added, missing or reordered header key fails too.
    EXPECT_EQ(jq(".header | del(.time)", r.out),
              "{\"schema\":2,\"report\":\"irq\",\"host\":\"classic-pc\","
              "\"boot_id\":\"5b0c7d8e-1111-4222-8333-944455566677\",\"kernel\":\"6.1.0-13-686\","
              "\"rmview_version\":\"" RMVIEW_VERSION "\"}");
    std::string made = jq(".header.time", r.out);
    // When the clock ticks over during the run, the second before and the second after are both
    // right.
    EXPECT_TRUE(made == utc(before) || made == utc(after)) << made;
}

TEST(Header, NamesThisMachineInTextAndJson)
{
    // The expected values come from the kernel of the machine running the tests, as no fixture can
    // know them. The boot id is included for the JSON only.
    std::string host = first_line("/proc/sys/kernel/hostname");
    std::string kernel = first_line("/proc/sys/kernel/osrelease");
    TempDir state;
    // No --sysroot is passed, which makes this a report on the real machine.
    Result text = run_rmview({"/DMA"}, {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
              "Host: " + host + " (kernel " + kernel + ")");
    Result json = json_report({"/DMA"});
    // jq's compact output has no space after a comma, so the expected array must have none either.
    EXPECT_EQ(jq(".header | [.host, .kernel, .boot_id]", json.out),
              "[\"" + host + "\",\"" + kernel + "\",\"" +
                  first_line("/proc/sys/kernel/random/boot_id") + "\"]");
}

namespace {

// A question a script writer asks of a report, the short jq expression that answers it, and
// the answer on the fixture. None needs a hex parser, a pattern over a formatted string, or a
// reduce to put a tree back together.
struct Question {
    // Names the case in the failure trace and in PrintTo; rmview never sees it.
    const char *question;
    // The fixture's folder name; the test adds "/root" to it.
    const char *machine;
    const char *sw;
    const char *jq;
    // Compared character by character with jq's output, so key order, quotes and the lack of
    // spaces all count.
    const char *answer;
};

// Some expressions lean on jq's ordering. Addresses in /MEM are strings padded to 16 hex digits,
// so string order is number order and 4 GiB is "0x0000000100000000". In jq null sorts below
// numbers: null > 0 is false, so a missing link_width drops out by itself, but null < 480 is true,
// so the USB question passes speed through "numbers" first to drop devices without one.
const Question kQuestions[] = {
    {"which devices share an IRQ", "classic-pc", "/IRQ",
     R"([.irqs[] | select(.notes | index("shared")) | {irq, devices: [.devices[].name]}])",
     R"([{"irq":9,"devices":["0000:00:07.2","0000:00:07.3"]},)"
     R"({"irq":11,"devices":["0000:01:00.0","0000:00:0f.0","0000:00:11.0"]}])"},
    {"which devices share an IRQ no device is tied to", "xen-guest", "/IRQ",
     R"([.irqs[] | select(.notes == ["shared", "not tied to a device by sysfs"]) | .handlers])",
     R"([["eth0-q0-tx","eth0-q0-rx"]])"},
    // I/O ports are numbers: 0x3f8 is 1016.
    {"which driver owns I/O port 0x3f8", "classic-pc", "/IO",
     ".claims[] | select(.start <= 1016 and 1016 <= .end) | .owner.driver", R"("serial")"},
    {"PCI devices without a driver", "classic-pc", "/P1",
     R"([.. | objects | select(.bus == "pci" and .driver == null) | .name])",
     R"(["0000:00:01.0","0000:00:07.0","0000:00:11.0"])"},
    {"the busiest IRQ", "classic-pc", "/IRQ", ".irqs | max_by(.count) | .irq", "0"},
    {"every device's IRQs with its driver", "classic-pc", "/HW",
     R"([.. | objects | select(.kind == "device") |)"
     R"( {name, driver, irqs: [.resources[] | select(.type == "irq") | .irq]} |)"
     R"( select(.irqs != [])] | .[:5])",
     R"([{"name":"0000:01:00.0","driver":"nouveau","irqs":[11]},)"
     R"({"name":"0000:00:07.2","driver":"uhci_hcd","irqs":[9]},)"
     R"({"name":"0000:00:07.3","driver":"piix4_smbus","irqs":[9]},)"
     R"({"name":"0000:00:0f.0","driver":"8139too","irqs":[11]},)"
     R"({"name":"0000:00:11.0","driver":null,"irqs":[11]}])"},
    {"the devices on NUMA node 0", "arm-machine", "/P",
     "[.. | objects | select(.numa_node? == 0) | .name]", R"(["0000:00:01.0"])"},
    {"the memory regions owned by a given driver", "classic-pc", "/MEM",
     R"([.. | objects | select(.owner?.driver == "8139too") | [.start, .end, .size]])",
     R"([["0x00000000e6000000","0x00000000e60000ff",256],)"
     R"(["0x00000000e6000000","0x00000000e60000ff",256]])"},
    {"the firmware's BIOS version", "classic-pc", "/HW", ".tree[0].bios_version",
     R"("ASUS P2B-F ACPI BIOS Revision 1008")"},
    {"the memory above 4 GiB, compared as strings", "arm-machine", "/MEM",
     R"([.. | objects | select(.start? | strings | . >= "0x0000000100000000") | .name])", "[]"},
    {"the CPUs an interrupt goes to, and its count on each", "arm-machine", "/IRQ",
     ".irqs[] | select(.irq == 15) | [.effective_affinity, .counts]", "[[0],[100,0,0,0]]"},
    {"the PCIe link of each device that has one", "arm-machine", "/HW",
     R"([.. | objects | select(.link_width? > 0) | [.name, .link_speed, .link_width]])",
     R"([["0000:00:01.0",8,4]])"},
    {"the version of each loaded module", "classic-pc", "/D",
     R"([.drivers[] | select(.loadable) | {module: .module, version}])",
     R"([{"module":"8139too","version":"0.9.28"}])"},
    {"USB devices slower than 480 Mb/s", "classic-pc", "/P",
     "[.. | objects | select((.speed? | numbers) < 480) | .name]", R"(["usb1","1-1","1-2"])"},
};

// Shapes that fixtures show and reports once got wrong, asked the same way.
const Question kShapes[] = {
    {"Xen queue lines: shared, and tied to no device", "xen-guest", "/IRQ",
     ".irqs[] | select(.irq == 30) | .notes", R"(["shared","not tied to a device by sysfs"])"},
    {"PCIe port lines: shared, and tied to no device", "arm-machine", "/IRQ",
     ".irqs[] | select(.irq == 20) | .notes", R"(["shared","not tied to a device by sysfs"])"},
    {"a Xen front end is listed once", "xen-guest", "/P",
     R"([.. | objects | select(.name? == "vif-0")] | length)", "1"},
    {"a Xen front end is listed once", "xen-guest", "/P1",
     R"([.. | objects | select(.name? == "vbd-51712")] | length)", "1"},
    {"a Xen front end is listed once", "xen-guest", "/DC",
     R"([.. | objects | select(.name? == "console-0")] | length)", "1"},
    {"a Xen front end is listed once", "xen-guest", "/HW",
     R"([.. | objects | select(.name? == "vif-0")] | length)", "1"},
    {"a virtual console's number is the kernel's unnamed console driver's", "ged", "/L",
     R"(.classes.tty[] | select(.name == "tty1") | [.number_drivers, .tty_type])",
     R"([["unknown"],"console"])"},
    {"a serial port's number is the serial driver's", "ged", "/L",
     R"(.classes.tty[] | select(.name == "ttyS0") | [.number_drivers, .tty_type])",
     R"([["serial"],"serial"])"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Question. Without it a failing case would be shown as the raw bytes of five pointers.
void PrintTo(const Question &q, std::ostream *os)
{
    *os << q.question << " (" << q.machine << " " << q.sw << ")";
}

}  // namespace

// The parameter is copied, which is cheap and sound because a Question holds just pointers to
// string literals.
class JqQuestions : public ::testing::TestWithParam<Question> {};

TEST_P(JqQuestions, OneShortExpressionAnswers)
{
    const Question &q = GetParam();
    SCOPED_TRACE(q.question);
    Result r = json_report({"--sysroot", fixture(std::string(q.machine) + "/root"), q.sw});
    // Stops the case before jq is asked about a failed run. It also refuses status 3, the partial
    // report, so these fixtures must be readable in full for the switches asked.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jq(q.jq, r.out), q.answer);
}

// The two tables share one test body; the prefixes Fixtures and Shapes keep the names of their
// cases apart.
INSTANTIATE_TEST_SUITE_P(Fixtures, JqQuestions, ::testing::ValuesIn(kQuestions));
INSTANTIATE_TEST_SUITE_P(Shapes, JqQuestions, ::testing::ValuesIn(kShapes));

namespace {

// "rmview \-\-json /IRQ | jq \(aq...\(aq" as roff writes it, back to what a shell gets.
std::string unroff(std::string s)
{
    s = replace_all(s, "\\-", "-");
    s = replace_all(s, "\\(aq", "'");
    // This replacement has to come last. Done first, "\e-" would become "\-" and the hyphen rule
    // would then eat the backslash that the example really wants.
    return replace_all(s, "\\e", "\\");
}

}  // namespace

TEST(ManPage, EveryJqExampleRunsOnTheFixtures)
{
    // The examples in the manual's EX blocks: a command line, and its continuation lines.
    std::vector<std::pair<std::string, std::string>> examples;  // switch, jq expression
    // command collects the example being read, joined to one line; empty means that none is open.
    std::string text = read_file(RMVIEW_MANUAL), command;
    bool in_example = false;
    // Closes the open example: splits it into switch and expression, stores the pair and clears
    // command. With none open it does nothing, so the loop can call it at whatever line may end an
    // example.
    auto take = [&]() {
        if (command.empty())
            return;
        auto bar = command.find(" | jq '");
        // A fatal assertion returns from this lambda alone, which is possible because the lambda
        // returns void; the test is still marked as failed.
        ASSERT_NE(bar, std::string::npos) << command;
        const size_t from = std::string_view("rmview --json ").size();
        std::string sw = command.substr(from, bar - from);
        // The separator has 7 characters, and the 8 taken off the length are those and the closing
        // quote. For "rmview --json /IRQ | jq '.irqs'" bar is 18, the switch is the 4 characters
        // from 14, and the expression is the 31 - 18 - 8 = 5 characters from 25: ".irqs".
        examples.push_back({sw, command.substr(bar + 7, command.size() - bar - 8)});
        command.clear();
    };
    for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
        nl = text.find('\n', at);
        // The escapes are undone before the line is looked at, as the source writes the command
        // with "\-\-json", which the prefix test below would not match.
        std::string line = unroff(text.substr(at, nl - at));
        if (line == ".EX" || line == ".EE") {
            take();
            // Either marker ends an open example, but .EX alone starts a block, so .EE leaves this
            // false.
            in_example = line == ".EX";
        } else if (in_example && line.starts_with("rmview --json ")) {
            // A second command in the same block ends the one before it.
            take();
            command = line;
        } else if (in_example && line.starts_with("    ") && !command.empty()) {
            // The indent of four becomes a single space, so that an expression broken over lines
            // reads as one.
            command += " " + line.substr(4);
        } else {
            // Other lines, such as blank ones or prose, end the example too.
            take();
        }
    }
    // Without this, a manual whose examples are no longer recognized would pass with nothing
    // checked.
    ASSERT_FALSE(examples.empty());
    for (const auto &[sw, expression] : examples)
        for (const char *machine : {"classic-pc", "arm-machine"}) {
            // Names machine, switch and expression, since a failure in this double loop would not
            // tell which example it came from.
            SCOPED_TRACE(std::string(machine) + " " + sw + " | jq " + expression);
            Result r = json_report({"--sysroot", fixture(std::string(machine) + "/root"), sw});
            ASSERT_EQ(r.status, 0) << r.err;
            // What counts is that jq accepts the expression on this output; the answer is not
            // compared, and may differ between the two machines.
            EXPECT_NO_THROW(jq(expression, r.out));
        }
}
