// Running reports through a stand-in tool: a real process writing chosen bytes
// into the real pipes, while the window goes on answering.
#include "mle.h"
#include "program.h"
#include "read.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Drives the program's window through its menu items and keys while a shell script stands in for
// rmview, then compares the view's bytes, the recorded message boxes and the processes left
// behind. Program supplies the window and the event loop, and StandInTool the script together with
// a folder for marker files. Scripts and tests keep in step through those files: a script writes
// its pid or a marker, and waits for "go" where a test needs it to stay running. The event loop
// has to turn for output to arrive, so waiting is done with runUntil or awaitReport and not by
// sleeping.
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
    // Prints the number of arguments and then all of them, so "1|/P1" proves that the switch came
    // as one argument with nothing added.
    StandInTool tool("printf '%s|%s\\n' \"$#\" \"$*\"");
    for (auto [item, reportSwitch] : ReportItems) {
        program.runReport(item);
        EXPECT_EQ(program.viewBytes(), std::string("1|") + reportSwitch + "\n") << item;
    }
}

// Each case's pauses let the reader see the bytes before them on their own.
struct OutputCase {
    // The expected text is a std::string and not a C string because one case holds a NUL in the
    // middle.
    const char *what;
    const char *script;
    std::string shown;
};

TEST(Reports, TheViewHoldsExactlyWhatTheToolWroteWithCrLfPairsAsLf)
{
    // The pause of 0.3 seconds puts the bytes on its two sides into separate reads. In the third
    // case the first write is 255 zeros and a CR, 256 bytes, and the LF comes later, so the CR
    // must be held until the next byte is known. The NUL case gives its length, 13 bytes, because
    // the string would otherwise end at the NUL.
    const OutputCase cases[] = {
        {"CR LF pairs become LF", "printf 'one\\r\\ntwo\\r\\n'", "one\ntwo\n"},
        {"a lone CR stays", "printf 'a\\rb\\n'", "a\rb\n"},
        {"a CR ending one read and the LF starting the next are one pair",
         "printf '%0255d\\r' 0; sleep 0.3; printf '\\nnext\\r\\n'",
         std::string(255, '0') + "\nnext\n"},
        {"a CR ending one read without an LF after it stays",
         "printf 'a\\r'; sleep 0.3; printf 'b\\n'", "a\rb\n"},
        {"a CR at the very end stays", "printf 'end\\r'", "end\r"},
        {"a CR at the very end after a pause stays", "printf 'x\\n'; sleep 0.3; printf '\\r'",
         "x\n\r"},
        {"a NUL loses nothing after it", "printf 'abc\\000def\\n'; sleep 0.3; printf 'more\\n'",
         std::string("abc\0def\nmore\n", 13)},
        {"no output leaves the view empty", "exit 0", ""},
        {"invalid UTF-8 is kept", "printf 'caf\\351\\n'", "caf\xe9\n"},
    };
    Program program;
    auto *boxes = RecordMessageBoxes();
    for (const OutputCase &c : cases) {
        // Text from before has to be there for a run to replace it; without it the case with no
        // output would pass even if the view were never cleared.
        WinSendMsg(ReportView, MLM_INSERT, MPFROMP("old text"), MPVOID);
        StandInTool tool(c.script);
        program.runReport("Logical view");
        EXPECT_EQ(program.viewBytes(), c.shown) << c.what;
    }
    EXPECT_TRUE(boxes->empty());
}

// Megabytes of output: the first part shows while the tool still runs, and
// at the end the view holds all of it, exactly, whether the tool finished or
// Escape ended it; Undo then brings back the text before the report.
TEST(Reports, ALongOutputShowsItsStartAtOnceAndAllOfItAtTheEnd)
{
    const std::string line = "IRQ 9   IO-APIC   9-fasteoi   acpi";
    // What the view should hold after the bulk of the output: 100000 lines of 34 characters and an
    // LF, 3.5 million bytes. The tool writes a CR before each LF, which must be gone.
    std::string start;
    for (int i = 0; i < 100000; ++i)
        start += line + "\n";
    Program program;
    auto *boxes = RecordMessageBoxes();
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "finished");
        WinSendMsg(ReportView, MLM_INSERT, MPFROMP("old text"), MPVOID);
        // "written" appears only once head has handed over every line, so by then all but what the
        // pipe still holds has been read. The script then waits for "go" before its last bytes,
        // which carry a NUL, a CR LF pair and a lone CR at the end.
        StandInTool tool("yes \"$(printf '" + line +
                         "\\r')\" | head -n 100000; "
                         ": > \"$(dirname \"$0\")/written\"; "
                         "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done; "
                         "printf 'a\\000b\\r\\nend\\r'");
        program.choose("Hardware Tree");
        ASSERT_TRUE(
            program.runUntil([&] { return std::filesystem::exists(tool.path("written")); }));
        // The condition is never true, so this just lets the event loop turn for one more second,
        // time in which the rest would show if it were not being held for the end.
        program.runUntil([] { return false; }, 1);
        const std::string early = program.viewBytes();
        // Between one whole line and less than everything: the start is on show early, although
        // the tool has already written all its lines.
        EXPECT_GE(early.size(), line.size() + 1);
        EXPECT_LT(early.size(), start.size()) << "the rest waits for the end";
        EXPECT_TRUE(start.compare(0, early.size(), early) == 0) << "a prefix";
        EXPECT_TRUE(ReportRunning());
        if (escape)
            program.press(Qt::Key_Escape);
        else
            std::ofstream(tool.path("go")).close();
        ASSERT_TRUE(program.awaitReport());
        const std::string shown = program.viewBytes();
        // After Escape the view still gets everything that had been read, not just the early part.
        // The tail is 8 bytes long, counting the NUL. Comparing inside EXPECT_TRUE keeps a failure
        // from printing megabytes; the message gives the size and the last 12 bytes instead.
        EXPECT_TRUE(shown == (escape ? start : start + std::string("a\0b\nend\r", 8)))
            << shown.size() << " bytes shown, ending "
            << testing::PrintToString(shown.substr(shown.size() - 12));
        EXPECT_EQ(
            LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID)), 0)
            << "the cursor at the start";
        // A single Undo brings back the old text, so the clearing and all the pieces inserted
        // after it count as one step, for an escaped run too.
        WinSendMsg(ReportView, MLM_UNDO, MPVOID, MPVOID);
        EXPECT_EQ(program.viewBytes(), "old text");
    }
    EXPECT_TRUE(boxes->empty());
}

// A large report refreshed over and over: the cleared reports kept for Undo
// stay within their budget, and Undo after the last report still brings
// back the one before it.
TEST(Reports, TenLargeReportsInARowKeepTheirUndoWithinTheBudget)
{
    Program program;
    auto *boxes = RecordMessageBoxes();
    // The script keeps a count in a file beside itself and prints it as the first line, so each
    // report can be told from the others, which are alike for the 25 million bytes that follow.
    StandInTool tool(
        "n=$(cat \"$(dirname \"$0\")/runs\" 2>/dev/null || echo 0); "
        "n=$((n + 1)); echo $n > \"$(dirname \"$0\")/runs\"; "
        "echo \"run $n\"; yes 'IRQ 9   IO-APIC   9-fasteoi   acpi' | head -c 25000000");
    auto *view = static_cast<MleView *>(program.viewWidget());
    // Only the first line is returned, so a failed comparison prints "run 7" and not the whole
    // report.
    auto firstLine = [&] {
        const std::string shown = program.viewBytes();
        return shown.substr(0, shown.find('\n'));
    };
    for (int run = 1; run <= 10; ++run) {
        program.runReport("Claimed DMA channels");
        ASSERT_EQ(firstLine(), "run " + std::to_string(run));
        // Checked after every run and not just at the end, since the budget must hold while
        // reports pile up.
        EXPECT_LE(view->queryClearedBytes(), MleAsideDocuments::Budget) << "after run " << run;
    }
    program.choose("Undo");
    EXPECT_EQ(firstLine(), "run 9");
    // Undoes as far as the view allows. The bound of 20 is above the ten runs and ends the loop if
    // queryUndo never turns false.
    for (int undo = 0; undo < 20 && view->queryUndo(); ++undo)
        program.choose("Undo");
    EXPECT_FALSE(view->queryUndo());
    // Ten reports of 25 million bytes do not all fit in the budget, so the way back has to stop at
    // a later report than the first.
    EXPECT_NE(firstLine(), "run 1") << "the oldest reports are gone";
    EXPECT_TRUE(boxes->empty());
}

TEST(Reports, StripCarriageReturnsCarriesACrAcrossPieces)
{
    // clang-format off
    const struct {
        // Each string is handed over in a call of its own, as separate reads from a pipe would be.
        std::vector<std::string> pieces;
        std::string joined;
    } cases[] = {
        {{"a\r\nb\r\n"}, "a\nb\n"},
        {{"\r\r\n"}, "\r\n"},
        {{"a\r", "\nb"}, "a\nb"},
        {{"a\r", "b"}, "a\rb"},
        {{"\r", "\r", "\n"}, "\r\n"},
        {{"x\r\n\r", "\ny\r"}, "x\n\ny\r"},
        {{"", "\r\n"}, "\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::string joined;
        // Carries a CR from the end of one piece into the next call. It belongs to the caller and
        // must start out FALSE for each new output.
        BOOL held = FALSE;
        for (const std::string &piece : c.pieces) {
            // The result can be longer than the piece. With "a\r" and then "b", the first call
            // gives "a" and holds the CR; the second gives "\rb", two bytes from a piece of one.
            // The spare byte is for that.
            std::string buffer = piece + '#';  // room for a held CR
            joined.append(
                buffer.data(),
                StripCarriageReturns(buffer.data(), static_cast<ULONG>(piece.size()), &held));
        }
        // No LF can follow any more, so a CR still held is an ordinary character. The function
        // cannot know which piece is the last, which leaves this step to the caller.
        if (held)
            joined += '\r';
        EXPECT_EQ(joined, c.joined);
    }
}

struct FailureCase {
    const char *what;
    const char *script;  // nullptr: no tool at all
    bool executable;
    // Each string must occur somewhere in the box's text. An empty list also says that no box may
    // appear.
    std::vector<std::string> boxSays;  // empty: no box
    std::string shown;
    // Left empty, it matches any details, so only the cases that care about the end need to give
    // it.
    std::string detailsEnd = "";  // how the box's details end
};

TEST(Reports, AFailedRunIsShownInABoxAndNothingReachesStandardError)
{
    // Exit status 3 is the one failure status here without a box, and its words on standard error
    // are dropped, as they are with status 0. Signal 11 is the SIGSEGV the script sends itself.
    // The last but one case writes 100000 bytes, more than the 64 KiB kept, so its details must
    // end with the note about the rest.
    const FailureCase cases[] = {
        {"missing tool", nullptr, false, {"Cannot start", "\"rmview\"", "PATH"}, ""},
        {"tool that may not be run", "printf x", false, {"Cannot start", "\"rmview\""}, ""},
        {"exit 1 with a message",
         "printf 'partial\\n'; echo 'rmview: first problem' >&2; echo 'rmview: cannot read /sys' "
         ">&2; "
         "exit 1",
         true,
         {"exit status 1", "rmview: first problem\nrmview: cannot read /sys"},
         "partial\n"},
        {"exit 3: a partial report that says why",
         "printf 'partial\\n'; echo hidden >&2; exit 3",
         true,
         {},
         "partial\n"},
        {"ended by a signal", "printf 'half\\n'; kill -SEGV $$", true, {"signal 11"}, "half\n"},
        // The line that says what was wrong comes first; the whole usage is in the details.
        {"a usage error",
         "echo 'rmview: unknown switch /X' >&2; seq -f 'usage line %g' 40 >&2; exit 2",
         true,
         {"exit status 2", "rmview: unknown switch /X\nusage line 1\n"},
         "",
         "usage line 39\nusage line 40\n"},
        {"more on standard error than is kept",
         "echo 'rmview: cannot read /sys' >&2; head -c 100000 /dev/zero | tr '\\0' x >&2; exit 1",
         true,
         {"rmview: cannot read /sys"},
         "",
         "xxxx\n[More was written than is kept here.]"},
        {"exit 0 with words on standard error", "printf 'ok\\n'; echo note >&2", true, {}, "ok\n"},
    };
    Program program;
    auto *boxes = RecordMessageBoxes();
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.what);
        WinSendMsg(ReportView, MLM_INSERT, MPFROMP("old text"), MPVOID);
        // The tool is put in place even for the case without one and then deleted, so that case
        // differs from the others by nothing but the missing program.
        StandInTool tool(c.script ? c.script : "exit 0");
        if (!c.script)
            std::filesystem::remove(tool.path("rmview"));
        else if (!c.executable)
            std::filesystem::permissions(tool.path("rmview"),
                                         std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
        // The recorder is shared by all cases, so the boxes of the previous one have to go before
        // this one is counted.
        boxes->clear();
        // Captures from just before the run until release(), so anything the program or the tool
        // lets through to the real standard error is seen.
        CapturedStandardError errors;
        program.runReport("Claimed IO ports above 100 Hex");
        // Gives a box up to 10 seconds to appear. When none is expected the condition holds at
        // once, since a size is never below 0.
        program.runUntil([&] { return boxes->size() >= (c.boxSays.empty() ? 0u : 1u); }, 10);
        EXPECT_EQ(errors.release(), "");
        EXPECT_EQ(program.viewBytes(), c.shown);
        // Guards against a run that fails early and leaves painting switched off, which would
        // freeze the view although its text is right.
        EXPECT_TRUE(
            static_cast<QAbstractScrollArea *>(program.viewWidget())->viewport()->updatesEnabled())
            << "the view paints again";
        if (c.boxSays.empty()) {
            // googletest evaluates the streamed message only when the check fails, so front() is
            // not called on an empty list.
            EXPECT_TRUE(boxes->empty()) << boxes->front().text;
            continue;
        }
        ASSERT_EQ(boxes->size(), 1u);
        EXPECT_EQ(boxes->front().caption, "Error");
        for (const std::string &words : c.boxSays)
            EXPECT_NE(boxes->front().text.find(words), std::string::npos)
                << boxes->front().text << " lacks " << words;
        const std::string &details = boxes->front().details;
        // Takes as many characters from the end as are expected. The min keeps the start position
        // from going below zero when the details are shorter than that, and the comparison then
        // fails in the normal way.
        EXPECT_EQ(details.substr(details.size() - std::min(details.size(), c.detailsEnd.size())),
                  c.detailsEnd);
        // 64 KiB of kept text, and 64 bytes more that leave room for the closing note.
        EXPECT_LE(details.size(), 64u * 1024 + 64);
    }
}

TEST(Reports, OutputPastTheLimitWarnsOnceKeepsAPrefixAndReadsToTheEnd)
{
    Program program;
    // A limit of 1 MiB, a quarter of what the tool writes, so the report must run into it.
    WinSendMsg(ReportView, MLM_SETTEXTLIMIT, MPFROMLONG(1 << 20), MPVOID);
    // 4 MiB in lines of 256 bytes: far more than a pipe holds, so the tool
    // only gets to write its marker if everything is read.
    StandInTool tool("i=0; while [ $i -lt 16384 ]; do printf '%0255d\\n' $i; i=$((i+1)); done; "
                     ": > \"$(dirname \"$0\")/finished\"");
    std::string output;
    for (int i = 0; i < 16384; ++i) {
        char line[300];
        // The same format as in the script: 255 digits and an LF make 256 bytes, and 16384 such
        // lines make 4 MiB.
        snprintf(line, sizeof line, "%0255d\n", i);
        output += line;
    }
    auto *boxes = RecordMessageBoxes();
    program.runReport("Hardware Tree");
    const std::string shown = program.viewBytes();
    EXPECT_GT(shown.size(), 0u);
    EXPECT_LE(shown.size(), 1u << 20);
    // Where exactly the cut falls is left open. What counts is that nothing is missing or changed
    // before it.
    EXPECT_TRUE(output.compare(0, shown.size(), shown) == 0) << "the view holds a prefix";
    // Three quarters of the output arrive after the limit is reached, and still there may be only
    // one box.
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ(boxes->front().caption, "Error");
    EXPECT_EQ(boxes->front().text, "File too large.");
    EXPECT_TRUE(std::filesystem::exists(tool.path("finished")));
}

// A tool that writes its first line, then waits for the test's word (a file)
// before its second: it runs for as long as the test wants.
class SlowTool : public ::testing::Test {
protected:
    // The pid is written before the first line, so once the line shows in the view the pid file is
    // complete and can be read.
    SlowTool()
        : tool("echo $$ > \"$(dirname \"$0\")/pid\"; printf 'first line\\n'; "
               "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done; printf 'second "
               "line\\n'")
    {
    }
    void startReport(const char *item = "Driver view")
    {
        program.choose(item);
        // Waits for the exact text, which also shows that the first line reaches the view without
        // waiting for the tool to end.
        ASSERT_TRUE(program.runUntil([this] { return program.viewBytes() == "first line\n"; }));
        pid = PidIn(tool.path("pid"));
        ASSERT_TRUE(Alive(pid));
        ASSERT_TRUE(ReportRunning());
    }
    Program program;
    StandInTool tool;
    pid_t pid = 0;
};

TEST_F(SlowTool, FirstLineShowsWhileTheToolRunsAndTheRestFollows)
{
    startReport();
    // An empty file is enough, because the script only asks whether it exists. It looks every 0.05
    // seconds.
    std::ofstream(tool.path("go")).close();
    ASSERT_TRUE(program.awaitReport());
    EXPECT_EQ(program.viewBytes(), "first line\nsecond line\n");
    // Checked without waiting: when a report has ended by itself, its process is already gone.
    EXPECT_FALSE(Alive(pid));
}

TEST_F(SlowTool, EscapeStopsTheToolAndKeepsWhatArrived)
{
    auto *boxes = RecordMessageBoxes();
    startReport();
    program.press(Qt::Key_Escape);
    ASSERT_TRUE(program.awaitReport(5));
    // After a stop the process may outlive the report for a moment, so its end is waited for here
    // and not expected at once.
    EXPECT_TRUE(program.runUntil([this] { return !Alive(pid); }, 10));
    EXPECT_EQ(program.viewBytes(), "first line\n");
    // Stopping is the user's own wish, so the ended tool must not be reported as a failure.
    EXPECT_TRUE(boxes->empty());
    program.press(Qt::Key_X);
    EXPECT_EQ(program.viewBytes(), "xfirst line\n")
        << "the view takes edits again, cursor at start";
}

// Only an Escape that reaches the window stops a report: one that closes a
// menu, or leaves the menu bar after, does not. Stop report in Commands
// stops it too, and is there only while a report runs.
bool CommandEnabled(Program &program, const char *item)
{
    // The menu is opened before the question is put, so the answer is the state the item has when
    // a user sees it.
    program.openMenu("Commands");
    return program.itemEnabled(item);
}

TEST_F(SlowTool, OnlyAnEscapeForTheWindowOrStopReportStopsIt)
{
    EXPECT_FALSE(CommandEnabled(program, "Stop report"));
    startReport();
    EXPECT_TRUE(CommandEnabled(program, "Stop report"));
    // The first Escape closes the popup and the second leaves the menu bar, so neither is meant
    // for the report.
    program.press(Qt::Key_E, Qt::AltModifier);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "the Edit menu is open";
    program.press(Qt::Key_Escape);
    program.press(Qt::Key_Escape);
    // One second of event loop, so that a stop set off by mistake would have time to take effect
    // before the checks.
    program.runUntil([] { return false; }, 1);
    EXPECT_TRUE(ReportRunning()) << "Alt+E, Esc, Esc";
    EXPECT_TRUE(Alive(pid));
    program.choose("Stop report");
    ASSERT_TRUE(program.awaitReport(5));
    EXPECT_TRUE(program.runUntil([this] { return !Alive(pid); }, 10));
    EXPECT_EQ(program.viewBytes(), "first line\n");
    EXPECT_FALSE(CommandEnabled(program, "Stop report"));
}

// Run again (F5) runs the report in the view once more, from its machine.
TEST(Reports, RunAgainRunsTheShownReportOnceMore)
{
    Program program;
    // Appends a line to "runs" each time and prints the switch with the number of lines, so "/DMA
    // 2" shows both that the tool ran again and that it got the same switch.
    StandInTool tool("echo run >> \"$(dirname \"$0\")/runs\"; printf '%s %s\\n' \"$1\" "
                     "\"$(wc -l < \"$(dirname \"$0\")/runs\")\"");
    EXPECT_FALSE(CommandEnabled(program, "Run again")) << "no report shown yet";
    program.runReport("Claimed DMA channels");
    EXPECT_EQ(program.viewBytes(), "/DMA 1\n");
    EXPECT_TRUE(CommandEnabled(program, "Run again"));
    program.press(Qt::Key_F5);
    ASSERT_TRUE(program.awaitReport());
    EXPECT_EQ(program.viewBytes(), "/DMA 2\n");
    // Ctrl+R is a second key for the same command and must lead to a third run.
    program.press(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(program.awaitReport());
    EXPECT_EQ(program.viewBytes(), "/DMA 3\n");
    // Clear takes the report out of the view, and with it the thing that Run again would repeat.
    program.choose("Clear");
    EXPECT_FALSE(CommandEnabled(program, "Run again")) << "nothing shown to run again";
}

// Qt returns null when no override cursor is set, which is the normal state and counts here as the
// arrow.
Qt::CursorShape PointerShape()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::ArrowCursor;
}

TEST_F(SlowTool, TheBusyPointerShowsAfterAMomentAndGoesWithTheRun)
{
    EXPECT_EQ(PointerShape(), Qt::ArrowCursor);
    startReport();
    // The pointer changes only some time into the run, so this waits for it; the test sets no
    // lower bound on the delay.
    EXPECT_TRUE(program.runUntil([] { return PointerShape() == Qt::WaitCursor; }, 10));
    std::ofstream(tool.path("go")).close();
    ASSERT_TRUE(program.awaitReport());
    // No waiting here: the pointer must be back by the time the report counts as ended.
    EXPECT_EQ(PointerShape(), Qt::ArrowCursor);
}

TEST_F(SlowTool, KeysAndEditCommandsDuringTheRunChangeNothing)
{
    startReport();
    // The clipboard needs some text, or a Paste that wrongly went through would change nothing and
    // stay unnoticed.
    QApplication::clipboard()->setText("pasted");
    for (int key : {Qt::Key_A, Qt::Key_Return, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Tab})
        program.press(key);
    program.press(Qt::Key_Z, Qt::ControlModifier);
    program.press(Qt::Key_V, Qt::ControlModifier);
    program.press(Qt::Key_X, Qt::ControlModifier);
    program.choose("Undo");
    program.choose("Paste");
    program.choose("Clear");
    EXPECT_EQ(program.viewBytes(), "first line\n");
    std::ofstream(tool.path("go")).close();
    ASSERT_TRUE(program.awaitReport());
    // Keys put aside during the run and applied afterwards would show up here, in the text after
    // the end.
    EXPECT_EQ(program.viewBytes(), "first line\nsecond line\n") << "nothing typed was held back";
}

TEST_F(SlowTool, ASecondReportReplacesTheRunningOne)
{
    startReport();
    // The second tool writes the same file, so with the old one removed its return is the sign
    // that the second tool has started.
    std::filesystem::remove(tool.path("pid"));
    program.choose("Claimed DMA channels");
    // The text alone would not do, because the first report left the same line in the view. The
    // file must also have content, since the shell creates it a moment before echo writes to it.
    ASSERT_TRUE(program.runUntil([this] {
        return program.viewBytes() == "first line\n" && !ReadFile(tool.path("pid")).empty();
    }));
    EXPECT_TRUE(program.runUntil([this] { return !Alive(pid); }, 10)) << "the first tool ended";
    const pid_t second = PidIn(tool.path("pid"));
    EXPECT_NE(second, pid);
    // One "go" file is enough, as only the second tool is still waiting for it.
    std::ofstream(tool.path("go")).close();
    ASSERT_TRUE(program.awaitReport());
    EXPECT_EQ(program.viewBytes(), "first line\nsecond line\n");
}

TEST_F(SlowTool, ExitDuringTheRunEndsTheLoopAndTheTool)
{
    startReport();
    program.choose("Exit");
    ASSERT_TRUE(program.runUntil([this] { return program.quit; }, 5));
    // Leaving the loop does not by itself end the run in this test; the window's destruction does,
    // and right after it no report may count as running.
    WinDestroyWindow(program.frame);
    EXPECT_FALSE(ReportRunning());
    EXPECT_TRUE(program.runUntil([this] { return !Alive(pid); }, 10));
}

TEST_F(SlowTool, SigtermAndSigintDuringTheRunEndTheLoop)
{
    for (int sig : {SIGTERM, SIGINT}) {
        // Cleared for each signal, or the flag from SIGTERM would let the SIGINT round pass
        // without the signal having done anything.
        program.quit = false;
        startReport();
        // The signal goes to the test process itself. It must be turned into an orderly end of the
        // loop, as its default action would kill the whole test run.
        raise(sig);
        EXPECT_TRUE(program.runUntil([this] { return program.quit; }, 5)) << sig;
        AbandonReport(program.client);  // as the frame's destruction after the loop does
        EXPECT_TRUE(program.runUntil([this] { return !Alive(pid); }, 10));
    }
}

TEST_F(SlowTool, FindRightAfterAReportSearchesFromTheTop)
{
    // The file is there before the tool starts, so the script does not wait and the report runs
    // straight to its end.
    std::ofstream(tool.path("go")).close();
    program.runReport("Logical view");
    ASSERT_EQ(program.viewBytes(), "first line\nsecond line\n");
    // Has to be set up before the menu item is chosen, because a modal dialog keeps control until
    // it is closed.
    WhenModalShown([](QWidget *dialog) {
        TypeInto(dialog->findChild<QLineEdit *>(), "LINE");
        PressButton(dialog, "Find");
    });
    program.choose("Find...");
    // "first " is 6 characters, so the match in the first line runs from 6 to 10, with "LINE"
    // matching regardless of case. A search that began after the first line would find the one at
    // 18 instead.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), MPVOID)),
              6);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID)),
              10);
}

TEST(Reports, AGrandchildHoldingTheOutputDoesNotHoldTheReport)
{
    // The sleep inherits the tool's output, so the pipe stays open for 300 seconds after the tool
    // has exited. Waiting for the end of the pipe would hold the report that long; the 20 seconds
    // allowed below rule this out.
    const struct {
        const char *what;
        const char *start;
    } cases[] = {
        {"in the tool's process group", "sleep 300 &"},
        {"in a session of its own", "setsid sleep 300 &"},
    };
    Program program;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StandInTool tool(std::string(c.start) +
                         " echo $! > \"$(dirname \"$0\")/grandchild\"; printf 'done\\n'");
        program.choose("Hardware Tree");
        EXPECT_TRUE(program.awaitReport(20));
        EXPECT_EQ(program.viewBytes(), "done\n");
        pid_t grandchild = PidIn(tool.path("grandchild"));
        // Also protects the kill below: with a pid of 0 or less it would signal a whole group of
        // processes and not a single one.
        ASSERT_GT(grandchild, 0);
        // A grandchild in the tool's own process group must be ended with the report. One that
        // moved to a session of its own is out of that group's reach, so nothing is asked of it.
        if (std::string(c.start).rfind("setsid", 0) != 0) {
            EXPECT_TRUE(program.runUntil([&] { return !Alive(grandchild); }, 10));
        }
        // Cleans up the sleep that the setsid case leaves running.
        kill(grandchild, SIGKILL);
    }
}

// Pairs each number with what it points to, so a descriptor closed and reused for something else
// shows as a change too. The handle that reads the folder is itself in the list, in both snapshots
// alike as long as nothing has leaked.
std::set<std::string> OpenDescriptors()
{
    std::set<std::string> fds;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(entry.path().filename().string() + " -> " +
                   std::filesystem::read_symlink(entry.path()).string());
    return fds;
}

// Counts the processes in /proc in state Z whose parent is this one: children that have ended but
// were never waited for.
int ZombieChildren()
{
    int zombies = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Many entries in /proc are not processes, and a process may vanish between the listing
        // and the read; both are passed over here.
        if (!std::getline(stat, line))
            continue;
        // The second field is the program's name in parentheses, and the name may itself hold
        // blanks or a ')'. Only after the last ')' do the fields count reliably: in "12 (a) b) Z
        // 7" the state is Z and the parent is 7.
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
    // One run before the first snapshot, so that descriptors opened once and kept for good are not
    // taken for leaks.
    program.runReport("Claimed Interrupt levels (IRQ)");
    std::set<std::string> before = OpenDescriptors();
    for (int i = 0; i < 200; ++i)
        program.runReport("Claimed Interrupt levels (IRQ)");
    EXPECT_EQ(program.viewBytes(), "IRQ /IRQ\n");
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(ZombieChildren(), 0);
}

// The program started with its standard output closed still completes a
// report: run this test binary again that way and let it report back.
TEST(Reports, CompletesWithStandardOutputClosedAtStart)
{
    // Runs only in the copy started below, where the variable names the file for the result.
    // Standard output is closed there, so the text has to travel by file.
    if (getenv("GANTREL_CLOSED_STDOUT_CHILD")) {
        Program program;
        StandInTool tool("printf 'done\\n'");
        program.runReport("Claimed DMA channels");
        std::ofstream(getenv("GANTREL_CLOSED_STDOUT_CHILD")) << program.viewBytes();
        return;
    }
    std::string result = MakeTempDir() + "/result";
    pid_t child = fork();
    if (child == 0) {
        // The system gives out the lowest free number, so in the new program a file or pipe opened
        // later can become descriptor 1. That is the situation the report has to cope with.
        close(1);
        setenv("GANTREL_CLOSED_STDOUT_CHILD", result.c_str(), 1);
        // Starts this same binary again with a filter for this one test, so that the program goes
        // through its whole start with the descriptor already closed.
        execl("/proc/self/exe", "test",
              "--gtest_filter=Reports.CompletesWithStandardOutputClosedAtStart", (char *)nullptr);
        // Reached only if the start failed. _exit skips the exit handlers and buffered output that
        // the fork copied from the parent.
        _exit(127);
    }
    int status = 0;
    // Polls for up to 30 seconds, 300 times a tenth of a second. A blocking wait would hang the
    // test run if the report never ended.
    for (int tenth = 0; tenth < 300 && waitpid(child, &status, WNOHANG) == 0; ++tenth)
        usleep(100 * 1000);
    // 0 means that the child is still running. If the loop has already collected it, the call
    // returns -1 and the test goes on to the status.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the report did not end with standard output closed";
    }
    // Covers a failed start too, which ends with status 127.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(result), "done\n");
}

}  // namespace
