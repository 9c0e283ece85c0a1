// Every accepted spelling of every switch, and what happens to the rest.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers.h"

using namespace rmtest;

namespace {

// Runs the rmview program as a separate process and checks its exit status, stdout and stderr for
// accepted and rejected command lines. Most tests go through run(), which points the program at
// the classic-pc tree and hands it a state folder that lasts for one call. Tests that choose the
// tree themselves call run_rmview directly, and those that need a full device or a terminal start
// the program through a shell or forkpty. Accepted spellings are compared with stored report
// texts, mistakes with fragments of the message.
Result run(std::vector<std::string> args)
{
    // A new folder per call keeps boot records of one run from showing up in the /DP report of the
    // next.
    TempDir state;
    Result r = run_rmview(
        args, {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", fixture("classic-pc/root")}});
    // The folder's path differs on each call, so it is replaced by a fixed word that stored texts
    // can contain.
    r.out = replace_all(r.out, state.path(), "$STATE");
    return r;
}

// The report is a file name under classic-pc/expected without its ending: "/DA" is checked against
// drivers-all.txt.
struct Spelling {
    const char *arg;
    const char *report;  // expected text of the classic PC
};

// Rows with the same report are compared with the same file, which proves the spellings equal to
// each other.
constexpr Spelling kSpellings[] = {
    {"/P", "physical"},
    {"/p", "physical"},
    {"-P", "physical"},
    {"-p", "physical"},
    {"--physical", "physical"},
    {"--PHYSICAL", "physical"},
    {"/P1", "physical-planar"},
    {"-p1", "physical-planar"},
    {"--physical=planar", "physical-planar"},
    {"/D", "drivers"},
    {"-d", "drivers"},
    {"--drivers", "drivers"},
    {"/DA", "drivers-all"},
    {"/da", "drivers-all"},
    {"-Da", "drivers-all"},
    {"--drivers=all", "drivers-all"},
    {"/D1", "drivers-planar"},
    {"-d1", "drivers-planar"},
    {"--drivers=planar", "drivers-planar"},
    {"/DC", "detected-current"},
    {"-dc", "detected-current"},
    {"--detected=current", "detected-current"},
    {"/DP", "detected-previous"},
    {"/dp", "detected-previous"},
    {"--detected=previous", "detected-previous"},
    {"/L", "logical"},
    {"-l", "logical"},
    {"--logical", "logical"},
    {"/IRQ", "irq"},
    {"/irq", "irq"},
    {"/Irq", "irq"},
    {"-IRQ", "irq"},
    {"-irq", "irq"},
    {"--irq", "irq"},
    {"/IO", "io"},
    {"-io", "io"},
    {"--io", "io"},
    {"/IOA", "io-all"},
    {"/ioa", "io-all"},
    {"--io-all", "io-all"},
    {"/DMA", "dma"},
    {"-dma", "dma"},
    {"--dma", "dma"},
    {"/MEM", "mem"},
    {"/mem", "mem"},
    {"--mem", "mem"},
    {"/HW", "hw-tree"},
    {"-hw", "hw-tree"},
    {"--hw-tree", "hw-tree"},
};

}  // namespace

TEST(Switches, EverySpellingPrintsItsReport)
{
    for (const auto &s : kSpellings) {
        // The checks below are shared by all rows, so a failure has to name the spelling it came
        // from.
        SCOPED_TRACE(s.arg);
        Result r = run({s.arg});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out,
                  read_file(fixture(std::string("classic-pc/expected/") + s.report + ".txt")));
    }
}

TEST(Switches, SysrootOptionAndEnvironmentAgree)
{
    TempDir state;
    const std::string root = fixture("classic-pc/root");
    Result env = run_rmview({"/DMA"}, {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", root}});
    // The option stands after the switch here and before it in the next run, once as two arguments
    // and once joined by "=".
    Result opt = run_rmview({"/DMA", "--sysroot", root},
                            {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
    Result eq = run_rmview({"--sysroot=" + root, "/DMA"},
                           {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
    EXPECT_EQ(env.status, 0);
    EXPECT_EQ(env.out, opt.out);
    EXPECT_EQ(env.out, eq.out);
    // Three empty outputs would agree too, so this makes sure a report was printed.
    EXPECT_NE(env.out.find("floppy"), std::string::npos);
}

TEST(Switches, MistakesAreUsageErrorsOnStderr)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // The near misses matter most: a known name with one letter more, a name without its prefix, a
    // value for a switch that takes none, and "all", which --drivers accepts but --physical does
    // not.
    const Case cases[] = {
        {{}, "no report switch given"},
        {{"/X"}, "unknown switch '/X'"},
        {{"/IRQQ"}, "unknown switch '/IRQQ'"},
        {{"IRQ"}, "unknown switch 'IRQ'"},
        {{"/"}, "unknown switch '/'"},
        {{""}, "unknown switch ''"},
        {{"--irq=1"}, "unknown switch '--irq=1'"},
        {{"--physical=all"}, "unknown switch '--physical=all'"},
        {{"/IRQ", "/DMA"}, "one report at a time"},
        {{"--sysroot"}, "--sysroot needs a directory"},
    };
    for (const auto &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_NE(r.err.find(std::string("rmview: ") + c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: rmview"), std::string::npos);
    }
}

TEST(Switches, MissingSysrootIsAFailure)
{
    // run() would supply an existing tree, so the program is started directly. The command line is
    // well formed, hence status 1 and not the 2 of a usage error.
    Result r =
        run_rmview({"--sysroot", "/nonexistent/rmview-root", "/IRQ"}, {{"RMVIEW_SYSROOT", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("is not a directory"), std::string::npos) << r.err;
}

TEST(Switches, HelpAndVersionGoToStdout)
{
    for (const char *h : {"-h", "--help", "--HELP", "/?"}) {
        Result r = run({h});
        EXPECT_EQ(r.status, 0) << h;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("Usage: rmview"), std::string::npos) << h;
        EXPECT_NE(r.out.find("Exit status: 0 complete, 1 failure, 2 usage error, 3 partial"),
                  std::string::npos);
        for (const char *sw : {"/IRQ", "/IOA", "/DP", "--hw-tree", "--detected=previous"})
            EXPECT_NE(r.out.find(sw), std::string::npos) << sw;
    }
    for (const char *v : {"-V", "--version"}) {
        Result r = run({v});
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(r.out.rfind("rmview ", 0), 0u) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
    }
}

TEST(Switches, OptionsAreTakenAsWritten)
{
    // A leading blank makes an argument no option; a report switch may stand among blanks.
    Result padded = run({" /DMA\t"});
    EXPECT_EQ(padded.status, 0) << padded.err;
    EXPECT_NE(padded.out.find("cascade"), std::string::npos);
    const std::string root = fixture("classic-pc/root");
    Result r = run_rmview({" --sysroot=" + root, "/DMA"}, {{"RMVIEW_SYSROOT", ""}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("unknown switch ' --sysroot="), std::string::npos) << r.err;
    // Control characters in a rejected argument are escaped in the message.
    Result c = run({"/X\n/IRQ"});
    EXPECT_EQ(c.status, 2);
    // The newline is byte 0x0a and appears as the four characters \x0a, which keeps the message on
    // one line.
    EXPECT_NE(c.err.find("unknown switch '/X\\x0a/IRQ'"), std::string::npos) << c.err;
}

TEST(Switches, EveryWriteErrorIsAFailure)
{
    // /dev/full takes nothing: help, version, text and JSON reports all fail with exit 1.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--help"}, {"--version"}, {"/IRQ"}, {"/HW", "--json"}}) {
        // The shell is needed for the redirection; exec then puts rmview in its place, so the
        // status is rmview's own.
        std::string cmd = std::string("exec ") + RMVIEW_PATH;
        for (const auto &a : args)
            cmd += " '" + a + "'";
        cmd += " >/dev/full";
        Result r =
            run_process({"/bin/sh", "-c", cmd}, {{"RMVIEW_SYSROOT", fixture("classic-pc/root")}});
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << args[0] << r.err;
    }
}

// Runs rmview on a pseudo-terminal `columns` wide and returns what it wrote there.
static std::string on_terminal(const std::vector<std::string> &args, unsigned short columns)
{
    struct winsize ws {};
    ws.ws_row = 50;
    ws.ws_col = columns;
    int master = -1;
    // The child gets the terminal as stdin, stdout and stderr, so error messages would end up in
    // the returned text too.
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        setenv("RMVIEW_SYSROOT", fixture("classic-pc/root").c_str(), 1);
        // execv takes pointers to mutable characters, so the arguments are copied, and the copy
        // must live until the call.
        std::vector<std::string> copy = args;
        std::vector<char *> argv{const_cast<char *>(RMVIEW_PATH)};
        for (auto &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(RMVIEW_PATH, argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffered output inherited
        // from the test process.
        _exit(127);
    }
    std::string out;
    char buf[4096];
    // On Linux, reading fails with EIO once the child's side is closed, so an error ends the loop
    // like an end of file. Reading comes before waitpid because a child with much output would
    // block on a full terminal buffer.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(master);
    waitpid(pid, nullptr, 0);
    // The terminal turns each "\n" into "\r\n"; left in, the extra character would spoil the line
    // widths.
    return replace_all(out, "\r\n", "\n");
}

TEST(Switches, LongLinesAreCutOnlyOnATerminal)
{
    std::string tty = on_terminal({"/IRQ"}, 60);
    std::string pipe = run({"/IRQ"}).out;
    size_t cut = 0, widest = 0;
    for (size_t i = 0, nl; i < tty.size(); i = nl + 1) {
        nl = tty.find('\n', i);
        std::string line = tty.substr(i, nl - i);
        widest = std::max(widest, line.size());
        // A cut line fills the width exactly: 59 characters of the report and the ">" mark.
        if (line.size() == 60 && line.back() == '>') {
            ++cut;
            // The cut line is the start of the whole one.
            EXPECT_NE(pipe.find(line.substr(0, 59)), std::string::npos) << line;
        }
    }
    EXPECT_EQ(widest, 60u) << tty;
    // Without a cut line the comparison in the loop would never have run.
    EXPECT_GT(cut, 0u);
    // A pipe gets whole lines, wider than the terminal and never marked.
    EXPECT_NE(pipe.find("0000:01:00.0 [10de:0110] (nouveau); 0000:00:0f.0 [10ec:8139] (8139too)"),
              std::string::npos);
    EXPECT_EQ(pipe.find(">\n"), std::string::npos);
}
