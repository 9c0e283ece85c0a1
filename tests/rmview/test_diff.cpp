// rmview --diff on real reports: fixture trees copied and changed in one way each, reported
// with --json, then compared; the comparison must name exactly the change that was made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "helpers.h"

using namespace rmtest;
namespace fs = std::filesystem;

namespace {

// Starts and ends with a slash, so a device directory is root + kPci + its address.
const std::string kPci = "/sys/devices/pci0000:00/";

// One change to a machine's tree.
using Change = std::function<void(const std::string &root)>;

// A sound card like 0000:00:11.0 in the next slot, with no interrupt of its own.
void add_device(const std::string &root)
{
    const std::string dev = root + kPci + "0000:00:10.0";
    copy_tree(root + kPci + "0000:00:11.0", dev);
    // Without this the new card would carry the irq file copied from 0000:00:11.0, and the change
    // would no longer be a card without an interrupt.
    fs::remove(dev + "/irq");
    // The copied uevent still names the old slot, so the address inside it has to change along
    // with the directory name.
    write_file(dev + "/uevent", replace_all(read_file(dev + "/uevent"), "00:11.0", "00:10.0"));
    // The target is relative to /sys/bus/pci/devices: three levels up is /sys, so the link
    // resolves inside the copied tree and not in the running system.
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:10.0",
                                 root + "/sys/bus/pci/devices/0000:00:10.0");
}

// The network card's driver let go of it.
void unbind_driver(const std::string &root)
{
    const std::string dev = root + kPci + "0000:00:0f.0";
    // The binding is recorded twice, as the driver link and as the DRIVER line in uevent, and both
    // go so that the tree agrees with itself.
    fs::remove(dev + "/driver");
    write_file(dev + "/uevent", replace_all(read_file(dev + "/uevent"), "DRIVER=8139too\n", ""));
}

// The network card's interrupt moved from line 11 to line 10.
void move_irq(const std::string &root)
{
    // The move touches the device's irq file, the row in /proc/interrupts and the actions files of
    // both lines, so that all the places tell the same story. replace_all leaves the text alone
    // when the row isn't found, so the spacing must match the fixture exactly.
    write_file(root + kPci + "0000:00:0f.0/irq", "10\n");
    write_file(root + "/proc/interrupts",
               replace_all(read_file(root + "/proc/interrupts"),
                           " 11:       9000    XT-PIC  11-fasteoi   eth0",
                           " 10:       9000    XT-PIC  10-fasteoi   eth0"));
    fs::remove(root + "/sys/kernel/irq/11/actions");
    write_file(root + "/sys/kernel/irq/10/actions", "eth0\n");
}

// Only counts moved: the timer and the local timer interrupts went on ticking.
void tick(const std::string &root)
{
    // The timer goes from 123456 to 123999 and the local timer from 100000 to 100777.
    // CountsAreComparedOnlyWhenAskedFor expects these very numbers, so change them together.
    write_file(root + "/proc/interrupts",
               replace_all(replace_all(read_file(root + "/proc/interrupts"), "123456", "123999"),
                           "100000", "100777"));
}

// The same machine booted again.
void reboot(const std::string &root)
{
    // A boot shows in two places: a new boot_id, and a boot time in /proc/stat that is 946724400 -
    // 946720800 = 3600 seconds later.
    write_file(root + "/proc/sys/kernel/random/boot_id", "5b0c7d8e-2222-4222-8333-944455566677\n");
    write_file(root + "/proc/stat",
               replace_all(read_file(root + "/proc/stat"), "946720800", "946724400"));
}

// Machines made in a scratch folder: each a copy of a fixture with its changes, its own host
// name, and its report saved as JSON.
class Machines {
public:
    // Builds the tree for host on the first call, runs one report on it and returns the path of
    // the saved JSON. The path is good only while this Machines object lives, because its
    // destructor removes the scratch folder.
    std::string save(const std::string &host, const std::string &sw,
                     const std::vector<Change> &changes, const std::string &fixture = "classic-pc")
    {
        const std::string root = dir_ / ("root-" + host);
        // The tree is made once per host. A later call with the same host reuses it and ignores
        // its changes and fixture arguments, so a machine with other changes needs another host
        // name.
        if (!fs::exists(root)) {
            copy_tree(rmtest::fixture(fixture + "/root"), root);
            // Written before the changes run, so a change may still replace the host name.
            write_file(root + "/proc/sys/kernel/hostname", host + "\n");
            for (const auto &change : changes)
                change(root);
        }
        Result r = run_rmview({"--sysroot", root, "--json", sw},
                              {{"XDG_STATE_HOME", state_.path()}, {"RMVIEW_SYSROOT", ""}});
        // Exit 3 is accepted along with 0. A failed expectation is recorded but doesn't stop the
        // test, and the output is still saved.
        EXPECT_TRUE(r.status == 0 || r.status == 3) << host << " " << sw << ": " << r.err;
        std::string file = dir_ / (host + std::string(sw).replace(0, 1, "-") + ".json");
        write_file(file, r.out);
        return file;
    }
    // Only builds a name in the scratch folder; nothing is created there, which lets a test point
    // at a file that doesn't exist.
    std::string path(const std::string &name) const { return dir_ / name; }

private:
    TempDir dir_, state_;
};

// The arguments are taken by value, so putting --diff in front leaves the caller's list as it was.
Result diff(std::vector<std::string> args)
{
    args.insert(args.begin(), "--diff");
    return run_rmview(args);
}

// The rows a --json comparison names, each with its groups of inputs: "irq 10 [0][1]".
std::string rows_of(const std::string &json)
{
    // Each group's inputs array is turned into text and joined without a separator, so groups of
    // inputs 0 and 2 against 1 read [0,2][1]. Rows keep the order of the comparison, and a key
    // that occurs twice is listed twice.
    return jq("[.differences[] | .key + \" \" + ([.groups[] | .inputs | tostring] | join(\"\"))]",
              json);
}

// The script prints one line per violation and still exits 0, so an empty result means the
// document fits the schema. A nonzero exit means the script itself failed, for instance on text
// that isn't JSON, and is reported apart.
std::string schema_faults(const std::string &json)
{
    TempDir dir;
    write_file(dir / "diff.json", json);
    Result r = run_process({"/usr/bin/python3", "-c",
                            "import json, sys, jsonschema\n"
                            "v = jsonschema.Draft202012Validator(json.load(open(sys.argv[1])))\n"
                            "for e in v.iter_errors(json.load(open(sys.argv[2]))):\n"
                            "    print(list(e.absolute_path), e.message)\n",
                            RMVIEW_DIFF_SCHEMA, dir / "diff.json"});
    return r.status == 0 ? r.out : "validator exit " + std::to_string(r.status) + ": " + r.err;
}

struct Case {
    const char *what;
    const char *sw;
    // One list of changes per machine, applied in order; an empty list gives an unchanged copy.
    // The position here is the input number that appears in rows.
    std::vector<std::vector<Change>> machines;  // the first is the fixture itself
    const char *rows;  // what rows_of says
};

// GoogleTest finds this by argument type and uses it to name the case in failure messages, instead
// of dumping the bytes of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what << " (" << c.sw << ")";
}

// The rows are compared as exact compact JSON, so spacing, order and repeats all count: "driver
// pci 8139too" really is expected twice when the driver is unbound. With {{}, {add_device}, {}}
// inputs 0 and 2 lack the card and input 1 has it, hence [0,2][1]. Changes that only tick or
// reboot must give [].
const Case kCases[] = {
    {"a tree and its copy", "/HW", {{}, {}}, "[]"},
    {"a device added", "/P", {{}, {add_device}}, R"(["pci 0000:00:10.0 [0][1]"])"},
    {"a device added, seen among all devices",
     "/DC",
     {{}, {add_device}},
     R"(["pci 0000:00:10.0 [0][1]"])"},
    {"a driver unbound", "/P", {{}, {unbind_driver}}, R"(["pci 0000:00:0f.0 [0][1]"])"},
    {"a driver unbound, seen from the drivers",
     "/DA",
     {{}, {unbind_driver}},
     R"(["driver pci 8139too [0][1]","driver pci 8139too, 0000:00:0f.0 [0][1]",)"
     R"("driver pci 8139too, 0000:00:0f.0, irq 11 [0][1]",)"
     R"("driver pci 8139too, 0000:00:0f.0, io 0xe400 0000:00:0f.0 [0][1]",)"
     R"("driver pci 8139too, 0000:00:0f.0, memory 0xe6000000 0000:00:0f.0 [0][1]",)"
     R"("driver pci 8139too [0][1]","pci 0000:00:0f.0 [0][1]"])"},
    {"an interrupt moved",
     "/IRQ",
     {{}, {move_irq}},
     R"(["irq 10 [0][1]","irq 10, pci 0000:00:0f.0 [0][1]","irq 11 [0][1]",)"
     R"("irq 11, pci 0000:00:0f.0 [0][1]"])"},
    {"an interrupt moved, seen in the tree",
     "/HW",
     {{}, {move_irq}},
     R"(["pci 0000:00:0f.0, irq 10 [0][1]","pci 0000:00:0f.0, irq 11 [0][1]"])"},
    {"only counts moved", "/IRQ", {{}, {tick}}, "[]"},
    {"another boot of the same machine", "/DC", {{reboot}, {}}, "[]"},
    {"a device added since the last boot",
     "/DC",
     {{}, {reboot, add_device}},
     R"(["pci 0000:00:10.0 [0][1]"])"},
    {"a third machine like the first",
     "/P",
     {{}, {add_device}, {}},
     R"(["pci 0000:00:10.0 [0,2][1]"])"},
    {"three machines, each changed its own way",
     "/P",
     {{}, {add_device}, {unbind_driver}},
     R"(["pci 0000:00:0f.0 [0,1][2]","pci 0000:00:10.0 [0,2][1]"])"},
    {"three machines, two changed alike",
     "/IRQ",
     {{move_irq}, {}, {move_irq}},
     R"(["irq 10 [0,2][1]","irq 10, pci 0000:00:0f.0 [0,2][1]","irq 11 [0,2][1]",)"
     R"("irq 11, pci 0000:00:0f.0 [0,2][1]"])"},
};

}  // namespace

class DiffCases : public ::testing::TestWithParam<Case> {};

// Saves one report per machine, compares them once as JSON and once as text, and requires both
// outputs to tell the same story with the same exit code.
TEST_P(DiffCases, NamesExactlyTheChangeMade)
{
    const Case &c = GetParam();
    Machines m;
    std::vector<std::string> files;
    for (size_t i = 0; i < c.machines.size(); ++i)
        files.push_back(m.save("host" + std::to_string(i), c.sw, c.machines[i]));
    // The lambda works on a copy of files, because the text run below needs the list without
    // --json.
    Result json = diff([&] {
        auto a = files;
        a.insert(a.begin(), "--json");
        return a;
    }());
    Result text = diff(files);
    // A comparison exits 1 when something differs and 0 when nothing does, so the expected status
    // follows from the expected rows.
    const bool differ = std::string(c.rows) != "[]";
    EXPECT_EQ(json.status, differ ? 1 : 0) << json.err;
    EXPECT_EQ(text.status, json.status) << text.err;
    EXPECT_EQ(json.err + text.err, "");
    EXPECT_EQ(rows_of(json.out), c.rows);
    EXPECT_EQ(schema_faults(json.out), "");
    // The text names the same rows, in the same order, each on a line of its own.
    std::string keys;
    // Indented lines hold facts and lines starting with a bracket are section headings; what
    // remains are the keys. They are quoted and joined by hand into the form of jq's compact
    // output, so the keys irq 10 and irq 11 become ["irq 10","irq 11"].
    for (size_t at = 0, nl; at < text.out.size(); at = nl + 1) {
        nl = text.out.find('\n', at);
        std::string line = text.out.substr(at, nl - at);
        if (!line.starts_with(" ") && !line.starts_with("["))
            keys += (keys.empty() ? "\"" : ",\"") + line + "\"";
    }
    EXPECT_EQ("[" + keys + "]", jq("[.differences[].key]", json.out));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DiffCases, ::testing::ValuesIn(kCases));

// Runs four fixtures through fourteen switches, 56 pairs in all. The two copies differ only in
// host name, and that alone must not count as a difference.
TEST(Diff, EveryReportOfATreeAndItsCopyIsTheSame)
{
    static const char *kSwitches[] = {"/P", "/P1",  "/D",  "/DA",  "/D1",  "/DC",  "/DP",
                                      "/L", "/IRQ", "/IO", "/IOA", "/DMA", "/MEM", "/HW"};
    for (const char *fixture : {"classic-pc", "arm-machine", "xen-guest", "ged"})
        for (const char *sw : kSwitches) {
            SCOPED_TRACE(std::string(fixture) + " " + sw);
            // A fresh object for each pair, so both trees are copied anew and no state carries
            // over from the previous switch.
            Machines m;
            std::string a = m.save("a", sw, {}, fixture), b = m.save("b", sw, {}, fixture);
            // With --counts even the interrupt counts must agree, which makes this stricter than
            // the comparison without it.
            Result r = diff({"--counts", a, b});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out + r.err, "");
        }
}

TEST(Diff, TextNamesTheMachinesThatAgreeTogether)
{
    Machines m;
    // Input order is alpha, beta, gamma. The first and the last are alike, so the output has to
    // join machines that don't stand next to each other.
    std::string a = m.save("alpha", "/P", {}), b = m.save("beta", "/P", {add_device}),
                c = m.save("gamma", "/P", {});
    // "host time", as the header of each saved report has them.
    auto label = [](const std::string &file) {
        // The time is set when each report is made, so the label is read back from the saved file
        // instead of being written into the expected text.
        return jq(R"(.header | .host + " " + .time)", read_file(file));
    };
    // jq prints a string with its JSON quotes, and dropping the first and last character removes
    // them.
    auto unquote = [](std::string s) { return s.substr(1, s.size() - 2); };
    Result r = diff({a, b, c});
    // Stops here on a wrong status, since comparing the long text below would only add noise.
    ASSERT_EQ(r.status, 1) << r.err;
    // alpha and gamma share one line because both lack the card; beta gets a line of its own with
    // the facts of the device it has.
    EXPECT_EQ(r.out,
              "[devices]\n"
              "pci 0000:00:10.0\n"
              "  " +
                  unquote(label(a)) + ", " + unquote(label(c)) +
                  ": absent\n"
                  "  " +
                  unquote(label(b)) +
                  ": parent pci0000:00; name 0000:00:10.0; kind device; bus pci; "
                  "ids.type pci; ids.vendor 1274; ids.device 1371; driver -; chipset "
                  "false; description Multimedia audio controller: Ensoniq ES1371/ES1373 "
                  "/ Creative Labs CT2518; class 040100; revision 08; subsystem.type pci; "
                  "subsystem.vendor 1274; subsystem.device 1371; msi_irqs []; msi_mode -; "
                  "numa_node -; local_cpus [0]; link_speed -; link_width -; "
                  "max_link_speed -; max_link_width -\n");
}

// Compares the same two files twice: by default the moved counts are ignored and the exit is 0,
// while --counts reports them and exits 1.
TEST(Diff, CountsAreComparedOnlyWhenAskedFor)
{
    Machines m;
    std::string a = m.save("a", "/IRQ", {}), b = m.save("b", "/IRQ", {tick});
    Result quiet = diff({a, b});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    Result counts = diff({"--counts", "--json", a, b});
    EXPECT_EQ(counts.status, 1) << counts.err;
    EXPECT_EQ(schema_faults(counts.out), "");
    EXPECT_EQ(jq(".header.counts", counts.out), "true");
    // Only the timer and LOC rows may appear. Each counts list has a single entry equal to the
    // total, so both fields move together.
    EXPECT_EQ(
        jq("[.differences[] | [.key, [.groups[].facts]]]", counts.out),
        R"([["irq 0",[{"count":123456,"counts":[123456]},{"count":123999,"counts":[123999]}]],)"
        R"(["LOC",[{"count":100000,"counts":[100000]},{"count":100777,"counts":[100777]}]]])");
}

TEST(Diff, AMovedInterruptShowsItsHandlersWhereTheyWent)
{
    Machines m;
    std::string a = m.save("a", "/IRQ", {}), b = m.save("b", "/IRQ", {move_irq});
    Result r = diff({"--json", a, b});
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(jq(R"([.differences[] | select(.key == "irq 10" or .key == "irq 11") |)"
                 R"( [.key, [.groups[] | .facts.handlers]]])",
                 r.out),
              R"([["irq 10",[[],["eth0"]]],["irq 11",[["eth0"],[]]]])");
    EXPECT_EQ(jq(R"(.differences[] | select(.key == "irq 10, pci 0000:00:0f.0") |)"
                 R"( [.groups[] | [.present, .facts.driver]])",
                 r.out),
              R"([[false,null],[true,"8139too"]])");
}

namespace {

// A file rmview must refuse: its name in the message, the reason, exit 2 and nothing written.
struct Refusal {
    const char *what;
    // A null pointer alone doesn't decide the input: the nesting and the other-report rows have
    // one too, and DiffRefuses makes their files itself, picking them out by what.
    const char *content;  // nullptr: no such file
    // Matched as the start of the message after the file name, so it may stop short, as "report
    // 'io', but " does.
    const char *reason;
};

// Columns count from 1. The cut document is 40 characters long, so its fault is at column 41, just
// past the end. In the bad escape the letter q is the ninth character. Nesting is refused at
// column 513, so 512 open brackets are still accepted.
const Refusal kRefusals[] = {
    {"no such file", nullptr, "cannot open: No such file or directory"},
    {"an empty file", "", "not JSON: line 1, column 1: the document ends where a value was"},
    {"a cut document", R"({"header": {"schema": 2, "report": "irq")",
     "not JSON: line 1, column 41: ',' or '}' expected"},
    {"words after the document", "{}\n{}", "not JSON: line 2, column 1: more after the end"},
    {"a bad escape", R"({"a": "\q"})", "not JSON: line 1, column 9: an unknown escape"},
    {"a control character in a string", "{\"a\": \"x\ty\"}",
     "not JSON: line 1, column 9: a control character inside a string"},
    {"a nesting that never ends", nullptr, "not JSON: line 1, column 513: nested too deeply"},
    {"not a report", R"({"irqs": []})", "not an rmview --json report (no header)"},
    {"a version 1 report", R"({"schema": "rmview-report", "version": 1, "report": "irq"})",
     "a version 1 report (it has no header); --diff compares schema 2 reports"},
    {"a header without a schema", R"({"header": {"report": "irq"}})",
     "a version 1 report (no schema in its header); --diff compares schema 2 reports"},
    {"schema 1", R"({"header": {"schema": 1, "report": "irq"}})",
     "a version 1 report (schema 1); --diff compares schema 2 reports"},
    {"a newer schema", R"({"header": {"schema": 3, "report": "irq"}})",
     "schema 3, written by a newer rmview: this one reads schema 2"},
    {"a comparison, not a report", R"({"header": {"format": "rmview-diff", "schema": 1}})",
     "an rmview --diff result, not a report"},
    {"another report", nullptr, "report 'io', but "},
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.what;
}

}  // namespace

class DiffRefuses : public ::testing::TestWithParam<Refusal> {};

// Puts each bad file after one good report and then after two, with and without --json, and
// expects the same refusal every time.
TEST_P(DiffRefuses, WithOneLineNamingTheFile)
{
    const Refusal &c = GetParam();
    Machines m;
    std::string good = m.save("a", "/IRQ", {});
    std::string bad = m.path("bad.json");
    // The special inputs are chosen by the text of what, so renaming such a row in kRefusals means
    // changing the string here as well.
    if (std::string(c.what) == "another report")
        bad = m.save("b", "/IO", {});
    else if (std::string(c.what) == "a nesting that never ends")
        write_file(bad, std::string(100000, '['));
    else if (c.content)
        write_file(bad, c.content);
    // Refused wherever it stands among the files.
    for (const auto &files :
         {std::vector<std::string>{good, bad}, std::vector<std::string>{good, good, bad}}) {
        for (bool json : {false, true}) {
            auto args = files;
            if (json)
                args.insert(args.begin(), "--json");
            Result r = diff(args);
            EXPECT_EQ(r.status, 2);
            // Nothing may reach standard output, with --json either, so a reader never gets half a
            // comparison.
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.starts_with("rmview: " + bad + ": " + c.reason)) << r.err;
            // Exactly one newline means the whole refusal is a single line.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DiffRefuses, ::testing::ValuesIn(kRefusals));

TEST(Diff, ReadsAReportFromStandardInputAndRefusesTooFewFiles)
{
    Machines m;
    std::string a = m.save("a", "/DMA", {});
    // run_process gives its child /dev/null as input, so a shell does the redirection. "sh" fills
    // $0 and the report becomes $1, which keeps its path out of the script text. The same report
    // is read once from standard input and once by name, so nothing differs.
    Result piped = run_process(
        {"/bin/sh", "-c", std::string(RMVIEW_PATH) + " --diff - \"$1\" <\"$1\"", "sh", a});
    EXPECT_EQ(piped.status, 0) << piped.err;
    Result one = diff({a});
    EXPECT_EQ(one.status, 2);
    EXPECT_TRUE(one.err.starts_with("rmview: --diff needs two saved reports or more\n")) << one.err;
    // After --diff a word like /IRQ is taken as a file name and not as a report switch, so the
    // refusal is about opening it.
    Result sw = diff({a, a, "/IRQ"});
    EXPECT_EQ(sw.status, 2) << "a file named /IRQ does not exist";
    EXPECT_TRUE(sw.err.starts_with("rmview: /IRQ: cannot open")) << sw.err;
    // --sysroot chooses a tree to report on, while --diff reads only saved files, so the option is
    // refused by name rather than ignored.
    Result opt = diff({"--sysroot", "/", a, a});
    EXPECT_EQ(opt.status, 2);
    EXPECT_TRUE(opt.err.starts_with("rmview: --diff compares saved files and takes no '--sysroot'"))
        << opt.err;
    // The opposite mistake: --counts on an ordinary report, run without the diff helper so that no
    // --diff is added.
    Result counts = run_rmview({"--counts", "/IRQ"});
    EXPECT_EQ(counts.status, 2);
    EXPECT_TRUE(counts.err.starts_with("rmview: --counts goes with --diff\n")) << counts.err;
}
