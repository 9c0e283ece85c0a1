// Running reports through a stand-in tool: a real process writing chosen bytes
// into the real pipe.
#include "program.h"
#include "report.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <QAction>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::pair<const char *, const char *> ReportItems[] = {
    {"Physical view", "/P"},
    {"Physical view with planar chipset", "/P1"},
    {"Driver view", "/D"},
    {"Driver view - with snoopers", "/DA"},
    {"Driver view with planar chipset", "/D1"},
    {"Detected view - Current boot tree only", "/DC"},
    {"Detected view - Previous boot tree only", "/DP"},
    {"Logical view", "/L"},
    {"Claimed Interrupt levels (IRQ)", "/IRQ"},
    {"Claimed IO ports above 100 Hex", "/IO"},
    {"All claimed IO ports", "/IOA"},
    {"Claimed DMA channels", "/DMA"},
    {"Claimed Memory regions", "/MEM"},
    {"Hardware Tree", "/HW"},
};

TEST(Reports, EachCommandPassesItsOwnSwitchAsTheWholeArgument)
{
    Program program;
    StandInTool tool("printf '%s|%s\\n' \"$#\" \"$*\"");
    for (auto [item, reportSwitch] : ReportItems) {
        program.choose(item);
        EXPECT_EQ(program.viewBytes(), std::string("1|") + reportSwitch + "\n") << item;
    }
}

TEST(Reports, ASecondReportReplacesTheFirst)
{
    Program program;
    StandInTool tool("printf 'report %s\\n' \"$1\"");
    program.choose("Claimed DMA channels");
    program.choose("Hardware Tree");
    EXPECT_EQ(program.viewBytes(), "report /HW\n");
}

// Each printf is one write of at most 256 bytes, so each lands in one read.
struct OutputCase {
    const char *what;
    const char *script;
    std::string shown;
};

TEST(Reports, OutputIsShownAsTheToolWroteIt)
{
    const OutputCase cases[] = {
        {"CR LF pairs become LF", "printf 'one\\r\\ntwo\\r\\n'", "one\ntwo\n"},
        {"a lone CR stays", "printf 'a\\rb\\n'", "a\rb\n"},
        {"a CR LF split across reads keeps its CR",
         "printf '%0255d\\r' 0; sleep 0.2; printf '\\nnext\\r\\n'",
         std::string(255, '0') + "\r\nnext\n"},
        {"a NUL ends that read's insertion", "printf 'abc\\000def\\n'; sleep 0.2; printf 'more\\n'",
         "abcmore\n"},
        {"no output leaves the view empty", "exit 0", ""},
        {"invalid UTF-8 is kept", "printf 'caf\\351\\n'", "caf\xe9\n"},
    };
    Program program;
    for (const OutputCase &c : cases) {
        WinSendMsg(ReportView, MLM_INSERT, MPFROMP("old text"), MPVOID);
        StandInTool tool(c.script);
        program.choose("Logical view");
        EXPECT_EQ(program.viewBytes(), c.shown) << c.what;
    }
}

TEST(Reports, AMissingToolLeavesTheViewEmpty)
{
    Program program;
    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("old text"), MPVOID);
    StandInTool tool("exit 0");
    std::filesystem::remove(tool.path("rmview"));
    program.choose("Claimed IO ports above 100 Hex");
    EXPECT_EQ(program.viewBytes(), "");
    program.openMenu("File");
    EXPECT_FALSE(program.itemEnabled("Save Buffer as..."));
}

TEST(Reports, OutputPastTheLimitWarnsOncePerRefusedPieceAndReadsToTheEnd)
{
    Program program;
    WinSendMsg(ReportView, MLM_SETTEXTLIMIT, MPFROMLONG(1000), MPVOID);
    // 300 pieces of 256 bytes: more than a pipe holds, so the tool only gets
    // to write its marker if every piece is read.
    StandInTool tool("i=0; while [ $i -lt 300 ]; do printf '%0255d\\n' $i; i=$((i+1)); done; "
                     ": > \"$(dirname \"$0\")/finished\"");
    auto *boxes = RecordMessageBoxes();
    program.choose("Hardware Tree");
    EXPECT_EQ(program.viewBytes().size(), 768u);
    ASSERT_EQ(boxes->size(), 297u);
    EXPECT_EQ(boxes->front().caption, "Error");
    EXPECT_EQ(boxes->front().text, "File too large.");
    EXPECT_TRUE(std::filesystem::exists(tool.path("finished")));
}

std::set<std::string> OpenDescriptors()
{
    std::set<std::string> fds;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(entry.path().filename().string() + " -> " +
                   std::filesystem::read_symlink(entry.path()).string());
    return fds;
}

int ZombieChildren()
{
    int zombies = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
            state == 'Z')
            ++zombies;
    }
    return zombies;
}

TEST(Reports, TwoHundredReportsLeaveNoDescriptorOrChildBehind)
{
    Program program;
    StandInTool tool("printf 'IRQ %s\\n' \"$1\"");
    program.choose("Claimed Interrupt levels (IRQ)");
    std::set<std::string> before = OpenDescriptors();
    for (int i = 0; i < 200; ++i)
        program.choose("Claimed Interrupt levels (IRQ)");
    EXPECT_EQ(program.viewBytes(), "IRQ /IRQ\n");
    usleep(200 * 1000);
    program.choose("Claimed Interrupt levels (IRQ)");
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(ZombieChildren(), 0);
}

TEST(Reports, StripCarriageReturnsOnlyRemovesTheCrOfPairs)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\r\n", "a\nb\n"}, {"\r\r\n", "\r\n"}, {"a\r", "a\r"},
        {"\n\r", "\n\r"},        {"", ""},           {"x\r\n\r\ny", "x\n\ny"},
    };
    for (auto [in, out] : cases) {
        std::string text = in;
        char *end = StripCarriageReturns(text.data());
        EXPECT_EQ(std::string(text.data(), end), out);
        EXPECT_EQ(*end, '\0');
    }
}

// The program started with its standard output closed still completes a
// report: run this test binary again that way and let it report back.
TEST(Reports, CompletesWithStandardOutputClosedAtStart)
{
    if (getenv("GANTREL_CLOSED_STDOUT_CHILD")) {
        Program program;
        StandInTool tool("printf 'done\\n'");
        program.choose("Claimed DMA channels");
        std::ofstream(getenv("GANTREL_CLOSED_STDOUT_CHILD")) << program.viewBytes();
        return;
    }
    std::string result = MakeTempDir() + "/result";
    pid_t child = fork();
    if (child == 0) {
        close(1);
        setenv("GANTREL_CLOSED_STDOUT_CHILD", result.c_str(), 1);
        execl("/proc/self/exe", "test", "--gtest_filter=Reports.CompletesWithStandardOutputClosedAtStart",
              (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    for (int tenth = 0; tenth < 300 && waitpid(child, &status, WNOHANG) == 0; ++tenth)
        usleep(100 * 1000);
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the report did not end with standard output closed";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(result), "done\n");
}

}  // namespace
