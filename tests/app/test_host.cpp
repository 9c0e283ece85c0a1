// Choosing the machine reports come from: the dialog, --host, the title, and
// a report run on a real local sshd through the program's own menu.
#include "command.h"
#include "program.h"
#include "sshd.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads the title off the frame's widget as a std::string, so the tests can compare it with plain
// literals.
std::string Title(const Program &program)
{
    return program.frameWidget()->windowTitle().toStdString();
}

// What AnswerHostDialog() found when the dialog opened. offered is the field's text before
// anything was typed over it; shown stays false when the modal window that came up had no text
// field, which lets a test tell a missing dialog from an empty offer.
struct DialogSeen {
    std::string offered;
    bool shown = false;
};

// Types each text in turn and presses OK after all but the last, which gets
// the given button: how a person corrects a refused name. A press is handled
// by the dialog's own loop, so the next text waits for it.
DialogSeen AnswerHostDialog(Program &program, std::vector<QString> texts, const QString &button)
{
    // Filled by the callback below while program.choose() is still running, and returned after it.
    DialogSeen seen;
    // step calls itself through a timer and holds this function's locals by reference. Each text
    // but the last must therefore be one the dialog refuses, so that the dialog is still open, and
    // choose() has not yet returned, when the timer fires.
    std::function<void(QPointer<QWidget>, size_t)> step = [&](QPointer<QWidget> dialog, size_t i) {
        // The QPointer turns null if the dialog is destroyed between two steps; the round then
        // ends quietly instead of touching a dead widget.
        QLineEdit *field = dialog ? dialog->findChild<QLineEdit *>() : nullptr;
        if (!field)
            return;
        // Empties the field first, so the text replaces the offered machine or the refused name
        // instead of being added to it. With "" as the text, this is what leaves the field empty.
        field->selectAll();
        field->del();
        TypeInto(field, texts[i]);
        // With {"-x", "other"} and "Cancel", i = 0 gives 1 == 2, false, so OK is pressed and a
        // timer is set for i = 1; there 2 == 2 holds and Cancel is pressed.
        bool last = i + 1 == texts.size();
        PressButton(dialog, last ? button : QString("OK"));
        if (!last)
            QTimer::singleShot(100, [&step, dialog, i] { step(dialog, i + 1); });
    };
    // Has to be set up before choose(), which opens the dialog that this callback answers.
    WhenModalShown([&](QWidget *dialog) {
        QLineEdit *field = dialog->findChild<QLineEdit *>();
        if (!field)
            return PressButton(dialog, "Cancel");
        // The offered text is read before step() clears the field.
        seen.shown = true;
        seen.offered = field->text().toStdString();
        step(dialog, 0);
    });
    program.choose("Report from another machine...");
    return seen;
}

// A stand-in for ssh that only notes that it was run.
struct FakeSsh {
    // Writes a shell script that creates the marker file when run, and names it in
    // GANTREL_SSH_COMMAND as the ssh to use. The temporary stream is closed at the end of its
    // statement, so the script is whole before anything can run it.
    FakeSsh() : dir(MakeTempDir())
    {
        std::string program = dir + "/ssh";
        std::ofstream(program) << "#!/bin/sh\n: > " << marker() << "\n";
        // Without the execute bit the script could not start, the marker would be absent for the
        // wrong reason, and tests that expect no ssh would pass without proving anything.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        setenv("GANTREL_SSH_COMMAND", program.c_str(), 1);
    }
    // Unsets the variable; a value it had before the constructor ran is not put back.
    ~FakeSsh() { unsetenv("GANTREL_SSH_COMMAND"); }
    std::string marker() const { return dir + "/ran"; }
    bool ran() const { return std::filesystem::exists(marker()); }
    std::string dir;
};

TEST(ChooseHost, TheDialogSetsTheMachineAndTheTitleAndRefusesWhatSshMustNotGet)
{
    Program program;
    // The chosen machine is set by a free function and is not held in the Program object, so the
    // test first clears whatever an earlier one may have left.
    SetRemoteHost("");
    ShowSourceInTitle(program.frame);
    // The returned list grows as boxes come up, so one pointer serves the whole test and the
    // counts below add up across the dialogs.
    auto *boxes = RecordMessageBoxes();
    EXPECT_EQ(Title(program), "Gantrel");

    DialogSeen seen =
        AnswerHostDialog(program, {"-oProxyCommand=x", "two words", "admin@server"}, "OK");
    // The two refused names give one box each, and the third is accepted without one. The size is
    // asserted before the boxes are indexed.
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.offered, "");
    ASSERT_EQ(boxes->size(), 2u);
    EXPECT_EQ((*boxes)[0].caption, "Report from another machine");
    EXPECT_NE((*boxes)[0].text.find("cannot begin with \"-\""), std::string::npos);
    EXPECT_NE((*boxes)[1].text.find("blanks"), std::string::npos);
    EXPECT_EQ(Title(program), "Gantrel - admin@server");
    EXPECT_STREQ(QueryRemoteHost(), "admin@server");

    // Cancel keeps the machine, even after a refused name.
    seen = AnswerHostDialog(program, {"-x", "other"}, "Cancel");
    // The dialog opens with the machine now chosen, not with the refused "-x" or an empty field.
    EXPECT_EQ(seen.offered, "admin@server");
    EXPECT_EQ(Title(program), "Gantrel - admin@server");
    EXPECT_STREQ(QueryRemoteHost(), "admin@server");

    // An empty field is this machine.
    AnswerHostDialog(program, {""}, "OK");
    EXPECT_EQ(Title(program), "Gantrel");
    // This machine is reported as a null pointer, not as an empty string.
    EXPECT_EQ(QueryRemoteHost(), nullptr);
    // Two boxes from the first dialog and one for "-x"; neither the cancelled "other" nor the
    // empty field adds one.
    EXPECT_EQ(boxes->size(), 3u);
}

TEST(ChooseHost, ARefusedNameRunsNothingAndLocalReportsRunNoSsh)
{
    Program program;
    SetRemoteHost("");
    RecordMessageBoxes();
    FakeSsh ssh;
    StandInTool local("printf 'local %s\\n' \"$1\"");
    // The first name is refused on OK and the second is typed but cancelled, so no machine gets
    // chosen and the report that follows is a local one.
    AnswerHostDialog(program, {"-oProxyCommand=touch /tmp/owned", "with space"}, "Cancel");
    program.runReport("Claimed DMA channels");
    EXPECT_EQ(program.viewBytes(), "local /DMA\n");
    // The marker would exist if either the dialog or the local report had started ssh.
    EXPECT_FALSE(ssh.ran());
    EXPECT_EQ(Title(program), "Gantrel");
}

TEST(ChooseHost, ReportsComeFromTheChosenMachineUntilThisOneIsChosenAgain)
{
    LocalSshServer server;
    // A fatal check, because nothing after it means anything without the server; its problem text
    // says why it did not start.
    ASSERT_TRUE(server.running()) << server.problem;
    server.putRemoteTool("printf 'remote %s via ssh %s\\n' \"$1\" \"${SSH_CONNECTION%% *}\"");
    Program program;
    SetRemoteHost("");
    auto *boxes = RecordMessageBoxes();
    {
        // The stand-in rmview here stays off PATH for ssh itself.
        StandInTool local("printf 'local %s\\n' \"$1\"");
        setenv("PATH", (local.dir + ":/usr/bin:/bin").c_str(), 1);
        AnswerHostDialog(program, {SSH_ALIAS}, "OK");
        EXPECT_EQ(Title(program), "Gantrel - " SSH_ALIAS);
        program.runReport("Claimed Interrupt levels (IRQ)");
        EXPECT_EQ(program.viewBytes(), "remote /IRQ via ssh 127.0.0.1\n");
        program.runReport("Hardware Tree");
        EXPECT_EQ(program.viewBytes(), "remote /HW via ssh 127.0.0.1\n");
        // Two reports but one login: the second went over the connection that the first had left
        // open.
        EXPECT_EQ(server.acceptedLogins(), 1);

        AnswerHostDialog(program, {""}, "OK");
        program.runReport("Claimed Interrupt levels (IRQ)");
        EXPECT_EQ(program.viewBytes(), "local /IRQ\n");
        // Asks the kept connections to end; the loop after the block waits until their sockets are
        // gone.
        CloseRemoteConnections();
    }
    EXPECT_TRUE(boxes->empty());
    // Waits at most 100 times 100 ms, 10 seconds. It sleeps without running the event loop, so the
    // sockets have to go without any further help from the program.
    for (int tenth = 0; tenth < 100 && !server.controlSockets().empty(); ++tenth)
        usleep(100 * 1000);
    EXPECT_TRUE(server.controlSockets().empty());
}

// ssh gets its words exactly as built, through the session's argument string,
// whatever accepted destination is chosen.
TEST(ChooseHost, SshGetsEachWordOfItsCommandAsOneArgument)
{
    Program program;
    RecordMessageBoxes();
    const std::string dir = MakeTempDir();
    // This ssh prints each argument in brackets on a line of its own, so an argument split at a
    // blank or joined to its neighbour shows up as a different line.
    const std::string echo = dir + "/ssh";
    std::ofstream(echo) << "#!/bin/sh\nprintf '[%s]\\n' \"$@\"\n";
    std::filesystem::permissions(echo, std::filesystem::perms::owner_all);
    // The variable may hold options after the program. They have to arrive as separate words too,
    // here "-F" and the path.
    setenv("GANTREL_SSH_COMMAND", (echo + " -F " + dir + "/config").c_str(), 1);
    // Destinations with characters that quoting or splitting could upset: "@", also twice, a URL
    // with a port, a bracketed IPv6 address and a zone after "%".
    for (const char *destination : {"server", "admin@server.example.org", "ssh://admin@server:2222",
                                    "ssh://[::1]:22", "user@domain@host", "fe80::1%eth0"}) {
        // A null result means the destination was accepted.
        ASSERT_EQ(SetRemoteHost(destination), nullptr) << destination;
        program.runReport("All claimed IO ports");
        // Built as the report was: the password dialog is ready now.
        REPORTCOMMAND built;
        char error[REPORT_MESSAGE_MAX] = "";
        ASSERT_TRUE(BuildReportCommand(destination, "/IOA", &built, error, sizeof error)) << error;
        // Splits the session's program and inputs into the words ssh should get, to be compared
        // with what the script really got.
        std::vector<std::string> words = SessionWords(built.program, built.inputs);
        std::string expected;
        // Starts at 1 because word 0 is the program itself, which "$@" in the script leaves out.
        for (size_t i = 1; i < words.size(); ++i)
            expected += "[" + words[i] + "]\n";
        // ssh may ask for a password, and asks one time per login.
        EXPECT_NE(expected.find("[BatchMode=no]\n[-o]\n[NumberOfPasswordPrompts=1]\n"),
                  std::string::npos);
        EXPECT_EQ(program.viewBytes(), expected) << destination;
        // The destination comes straight before the remote command, so no option can stand between
        // them.
        EXPECT_NE(expected.find(std::string("[") + destination + "]\n[sh]\n[-c]\n"),
                  std::string::npos);
        const std::string last = "[rmview]\n[/IOA]\n";
        // std::min keeps the start from wrapping below zero. The tail is 16 characters, so 300
        // characters are cut from 284; a text shorter than 16 is compared whole and fails as a
        // plain mismatch instead of throwing.
        EXPECT_EQ(expected.substr(expected.size() - std::min(expected.size(), last.size())), last);
    }
    SetRemoteHost("");
    unsetenv("GANTREL_SSH_COMMAND");
}

TEST(ChooseHost, AnSshThatCannotBeStartedIsShownNamingItAndTheMachine)
{
    Program program;
    auto *boxes = RecordMessageBoxes();
    // The variable carries an option as well, but the box must name just the program,
    // "/nonexistent/ssh".
    setenv("GANTREL_SSH_COMMAND", "/nonexistent/ssh -v", 1);
    ASSERT_EQ(SetRemoteHost("admin@server"), nullptr);
    program.runReport("Claimed DMA channels");
    // The machine and the variable are reset before the checks on the result, so a failed
    // assertion there leaves nothing behind for later tests.
    SetRemoteHost("");
    unsetenv("GANTREL_SSH_COMMAND");
    EXPECT_EQ(program.viewBytes(), "");
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].text,
              "Cannot start \"/nonexistent/ssh\" to reach admin@server: no "
              "executable file of that name was found beside gantrel or on PATH.");
}

// Gives each test its own sshd and its own Program, starts it with this machine chosen, and ends
// the kept connections afterwards.
class RemoteReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can take a
        // running server for granted. TearDown() still runs.
        ASSERT_TRUE(server.running()) << server.problem;
        SetRemoteHost("");
        ShowSourceInTitle(program.frame);
    }
    void TearDown() override
    {
        // Runs while both members are still alive, so connections are asked to end before the
        // server goes away.
        SetRemoteHost("");
        CloseRemoteConnections();
    }
    // A remote report that writes "first", then waits for dir/go to write "last".
    void startWaitingReport(const std::string &dir)
    {
        // The tool looks for the file every 0.05 seconds, so a test decides when the report ends
        // by creating it.
        server.putRemoteTool("echo first; while [ ! -e " + dir +
                             "/go ]; do sleep 0.05; done; echo last");
        ASSERT_EQ(SetRemoteHost(SSH_ALIAS), nullptr);
        // choose() returns while the report is still running, whereas runReport() waits for its
        // end, and this one does not end until the file is there. A failed assertion leaves just
        // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        program.choose("Claimed Memory regions");
        ASSERT_TRUE(program.runUntil([&] { return program.viewBytes() == "first\n"; }));
    }
    // Declared before program, so it is built first and destroyed last: the program never outlives
    // the server it talks to.
    LocalSshServer server;
    Program program;
};

// One way a remote report can fail. The box must hold meaning and destination anywhere, but
// sshSaid after its "The message was:" label.
struct FailureCase {
    const char *what;
    const char *destination;
    const char *remoteTool;  // nullptr: none on the remote PATH
    const char *meaning;  // what the box says it is
    const char *sshSaid;  // a piece of ssh's own last words, shown as it wrote them
    const char *arrived;  // what the view holds
};

TEST_F(RemoteReports, EachFailureGetsItsOwnBoxNamingTheMachineWithSshsWords)
{
    // In the rows whose login or connection fails the tool would print "never", so the empty view
    // proves that it did not run. In the last row standard output goes to the view and standard
    // error to the box.
    const FailureCase cases[] = {
        {"closed port", SSH_ALIAS_CLOSED_PORT, "echo never", "cannot reach", "Connection refused",
         ""},
        {"unknown host key", SSH_ALIAS_UNKNOWN_KEY, "echo never", "is not known yet",
         "Host key verification failed", ""},
        {"changed host key", SSH_ALIAS_CHANGED_KEY, "echo never", "has CHANGED",
         "Host key verification failed", ""},
        {"wrong client key", SSH_ALIAS_WRONG_KEY, "echo never", "refused the login",
         "Permission denied", ""},
        {"no rmview there", SSH_ALIAS, nullptr, "is not installed on", "not found", ""},
        {"rmview fails there", SSH_ALIAS,
         "echo 'IRQ  Device'; echo 'rmview: cannot read /proc/interrupts' >&2; exit 1",
         "failed with exit status 1", "rmview: cannot read /proc/interrupts", "IRQ  Device\n"},
    };
    auto *boxes = RecordMessageBoxes();
    // Holds what the program writes to its own standard error; the last check expects nothing, so
    // ssh's messages reach the user through the box alone.
    CapturedStandardError standardError;
    std::set<std::string> firstSentences;
    for (const FailureCase &c : cases) {
        // The tool stays on the server from row to row, so each row puts its own there or takes
        // the old one away.
        if (c.remoteTool)
            server.putRemoteTool(c.remoteTool);
        else
            server.removeRemoteTool();
        ASSERT_EQ(SetRemoteHost(c.destination), nullptr);
        boxes->clear();
        program.runReport("Claimed Interrupt levels (IRQ)");
        EXPECT_EQ(program.viewBytes(), c.arrived) << c.what;
        ASSERT_EQ(boxes->size(), 1u) << c.what;
        const std::string shown = (*boxes)[0].text;
        EXPECT_NE(shown.find(c.meaning), std::string::npos) << c.what << ":\n" << shown;
        EXPECT_NE(shown.find(c.destination), std::string::npos) << c.what << ":\n" << shown;
        // Searching for ssh's words from this position keeps a match in the program's own
        // sentences from counting.
        size_t said = shown.find("The message was:");
        ASSERT_NE(said, std::string::npos) << c.what << ":\n" << shown;
        EXPECT_NE(shown.find(c.sshSaid, said), std::string::npos) << c.what << ":\n" << shown;
        // Takes the text up to the first ". ", or all of it if there is none. The set drops
        // duplicates, so its size equals the number of rows just when no two failures share a
        // first sentence.
        firstSentences.insert(shown.substr(0, shown.find(". ")));
        CloseRemoteConnections();  // each row starts afresh
        // Waits for the old connection to be gone. The last two rows use the same alias, and the
        // second could otherwise run over the connection of the first.
        ASSERT_TRUE(program.runUntil([this] { return server.controlSockets().empty(); }, 10));
    }
    EXPECT_EQ(firstSentences.size(), std::size(cases));
    EXPECT_EQ(standardError.release(), "");
}

TEST_F(RemoteReports, EscapeEndsSshAndTheRemoteToolAndKeepsWhatArrived)
{
    const std::string dir = MakeTempDir();
    // The tool first notes its process number and then writes without end, so it can stop only by
    // being made to.
    server.putRemoteTool("echo $$ > " + dir + "/pid; while :; do echo line; sleep 0.2; done");
    auto *boxes = RecordMessageBoxes();
    CapturedStandardError standardError;
    ASSERT_EQ(SetRemoteHost(SSH_ALIAS), nullptr);
    program.choose("Claimed Memory regions");
    // rfind with position 0 looks at the start alone: it asks whether the view begins with a whole
    // line, however many have come since.
    ASSERT_TRUE(program.runUntil([this] { return program.viewBytes().rfind("line\n", 0) == 0; }));
    const int remote = PidIn(dir + "/pid");
    ASSERT_TRUE(Alive(remote));
    EXPECT_EQ(SshChildren().size(), 1u);

    program.press(Qt::Key_Escape);
    ASSERT_TRUE(program.awaitReport(5));
    EXPECT_TRUE(program.runUntil([] { return SshChildren().empty(); }, 5));
    // The remote tool gets more time than the local ssh, since it has to learn of the stop through
    // the connection.
    EXPECT_TRUE(program.runUntil([remote] { return !Alive(remote); }, 10)) << "the remote tool";
    const std::string kept = program.viewBytes();
    EXPECT_FALSE(kept.empty());
    std::string lines;
    // Builds whole lines until they are at least as long as the kept text. With 15 bytes kept,
    // three rounds give an equal text; 13 bytes would also give 15 and fail, so a cut or foreign
    // line is noticed.
    while (lines.size() < kept.size())
        lines += "line\n";
    EXPECT_EQ(kept, lines);
    EXPECT_TRUE(boxes->empty());
    EXPECT_EQ(server.controlSockets().size(), 1u) << "the shared connection outlives a stop";
    EXPECT_EQ(standardError.release(), "");
}

// A remote tool that writes nothing still ends, with everything it
// started, when the report is stopped or replaced: sshd signals no command
// without a terminal, so the remote side watches its input.
TEST_F(RemoteReports, AStoppedOrReplacedReportLeavesNoRemoteProcessBehind)
{
    // Two ways to end a running report. Each is a function on the Program, so both rows go through
    // the same checks.
    const struct {
        const char *what;
        std::function<void(Program &)> stop;
    } cases[] = {
        {"Escape", [](Program &p) { p.press(Qt::Key_Escape); }},
        {"another report", [](Program &p) { p.choose("Claimed DMA channels"); }},
    };
    for (const auto &c : cases) {
        const std::string dir = MakeTempDir();
        // The tool writes its own number first and that of its background sleep last, so once
        // child can be read, pid is there too.
        server.putRemoteTool("echo $$ > " + dir + "/pid; sleep 60 & echo $! > " + dir +
                             "/child; wait");
        ASSERT_EQ(SetRemoteHost(SSH_ALIAS), nullptr);
        program.choose("Claimed Memory regions");
        ASSERT_TRUE(program.runUntil([&] { return PidIn(dir + "/child") > 0; }, 10)) << c.what;
        const int remote = PidIn(dir + "/pid"), child = PidIn(dir + "/child");
        ASSERT_TRUE(Alive(remote) && Alive(child)) << c.what;
        server.putRemoteTool("exit 0");  // what "another report" runs
        c.stop(program);
        // Two seconds is far less than the 60 the child would sleep, so its end must come from the
        // stop and not from the sleep running out.
        EXPECT_TRUE(program.runUntil([&] { return !Alive(remote) && !Alive(child); }, 2))
            << c.what << ": the remote tool and what it started";
        // In the second row the replacing report may still be running; it is given time to end
        // before the next row or TearDown(). The result is not checked.
        program.awaitReport(10);
    }
}

// The title names the machine of the text in the view, whatever is chosen
// meanwhile, and marks a report that did not come whole.
TEST_F(RemoteReports, TheTitleFollowsTheTextAndMarksAnIncompleteOne)
{
    const std::string dir = MakeTempDir();
    StandInTool local("printf 'local %s\\n' \"$1\"");
    setenv("PATH", (local.dir + ":/usr/bin:/bin").c_str(), 1);
    auto *boxes = RecordMessageBoxes();
    ASSERT_NO_FATAL_FAILURE(startWaitingReport(dir));
    EXPECT_EQ(Title(program), "Gantrel - " SSH_ALIAS);
    AnswerHostDialog(program, {"other-machine"}, "OK");
    EXPECT_EQ(Title(program), "Gantrel - " SSH_ALIAS) << "the text still comes from there";
    // Creates the file the remote tool is waiting for; the temporary stream opens and closes it in
    // one statement.
    std::ofstream(dir + "/go");
    ASSERT_TRUE(program.awaitReport(10));
    EXPECT_EQ(Title(program), "Gantrel - " SSH_ALIAS);

    AnswerHostDialog(program, {""}, "OK");
    EXPECT_EQ(Title(program), "Gantrel - " SSH_ALIAS) << "choosing this machine changes no text";
    program.runReport("Claimed DMA channels");
    EXPECT_EQ(program.viewBytes(), "local /DMA\n");
    EXPECT_EQ(Title(program), "Gantrel");

    // With the file still there the tool would go straight on to "last", and the wait for exactly
    // "first" could miss its moment. The tool that startWaitingReport() put on the server is still
    // in place and is used again.
    std::filesystem::remove(dir + "/go");
    ASSERT_EQ(SetRemoteHost(SSH_ALIAS), nullptr);
    program.choose("Claimed Memory regions");
    ASSERT_TRUE(program.runUntil([&] { return program.viewBytes() == "first\n"; }));
    program.press(Qt::Key_Escape);
    ASSERT_TRUE(program.awaitReport(10));
    EXPECT_EQ(Title(program), "Gantrel - " SSH_ALIAS " (incomplete)") << "stopped";
    server.putRemoteTool("echo half; exit 1");
    program.runReport("Claimed DMA channels");
    EXPECT_EQ(Title(program), "Gantrel - " SSH_ALIAS " (incomplete)") << "failed";
    // The one box belongs to the failed report; the report stopped with Escape showed none.
    EXPECT_EQ(boxes->size(), 1u);
    server.putRemoteTool("echo whole");
    program.runReport("Claimed DMA channels");
    EXPECT_EQ(Title(program), "Gantrel - " SSH_ALIAS);
    AnswerHostDialog(program, {""}, "OK");
    program.runReport("Claimed DMA channels");
    EXPECT_EQ(Title(program), "Gantrel");
    // A new report leaves two undo steps, the clearing of the view and the new text. After the
    // first Undo the view is empty and the title follows the chosen machine, this one; the second
    // brings back the remote text and with it the remote title.
    program.choose("Undo");  // the local report's text
    EXPECT_EQ(Title(program), "Gantrel");
    program.choose("Undo");  // the clear before it
    EXPECT_EQ(program.viewBytes(), "whole\n");
    EXPECT_EQ(Title(program), "Gantrel - " SSH_ALIAS) << "Undo brought the remote report back";
    program.choose("Clear");
    EXPECT_EQ(Title(program), "Gantrel") << "an empty view: the chosen machine";
    // Clear is a single step, so one Ctrl+Z is enough here.
    program.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(program.viewBytes(), "whole\n");
    EXPECT_EQ(Title(program), "Gantrel - " SSH_ALIAS) << "Ctrl+Z too";
}

// Save As offers a name made of the machine, the report and the day.
TEST_F(RemoteReports, SaveAsProposesTheMachineTheReportAndTheDay)
{
    server.putRemoteTool("echo remote");
    const std::string destination =
        "ssh://" + server.user + "@127.0.0.1:" + std::to_string(server.port);
    ASSERT_EQ(SetRemoteHost(destination.c_str()), nullptr);
    program.runReport("Claimed Interrupt levels (IRQ)");
    ASSERT_EQ(program.viewBytes(), "remote\n");
    std::string offered;
    // "fileNameEdit" is the object name of the name field in Qt's own file dialog. If it is not
    // found, offered stays empty and the comparison fails, but the dialog is closed either way, so
    // the test does not hang and saves nothing.
    WhenModalShown([&](QWidget *dialog) {
        if (QLineEdit *field = dialog->findChild<QLineEdit *>("fileNameEdit"))
            offered = field->text().toStdString();
        dialog->close();
    });
    program.choose("Save Buffer as...");
    // A date such as 2024-05-07 takes 10 characters and the closing null, which fits in 16. It is
    // the local day, not the UTC one.
    char day[16];
    const time_t now = time(nullptr);
    strftime(day, sizeof day, "%Y-%m-%d", localtime(&now));
    EXPECT_EQ(offered, std::string("127.0.0.1-irq-") + day + ".txt");
}

// A per-user install: rmview in ~/.local/bin, which a login without a
// terminal does not have on its PATH.
TEST_F(RemoteReports, RmviewInTheRemoteUsersLocalBinIsFound)
{
    // With the usual tool gone, output can come just from the copy in the user's own folder.
    server.removeRemoteTool();
    const std::string tool = server.remoteHomeFolder(".local/bin") + "/rmview";
    std::ofstream(tool) << "#!/bin/sh\necho \"from local bin $1\"\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    auto *boxes = RecordMessageBoxes();
    ASSERT_EQ(SetRemoteHost(SSH_ALIAS), nullptr);
    program.runReport("Claimed DMA channels");
    EXPECT_EQ(program.viewBytes(), "from local bin /DMA\n");
    // GoogleTest evaluates the streamed text just when the check fails, and then there is a box,
    // so front() is not called on an empty list.
    EXPECT_TRUE(boxes->empty()) << boxes->front().text;
    std::filesystem::remove(tool);
}

// The server stops (its processes are stopped, as a hung machine): the
// running report over the kept connection is given up within the keep-alive
// time, and so is a new one; once the server goes on, reports work again.
TEST_F(RemoteReports, AMachineThatStopsAnsweringIsToldWithinTheKeepAliveTime)
{
    // After three lines the tool falls silent for a minute, so the program cannot tell from the
    // output that anything is wrong.
    server.putRemoteTool("i=0; while [ $i -lt 3 ]; do echo line $i; i=$((i+1)); done; sleep 60");
    auto *boxes = RecordMessageBoxes();
    ASSERT_EQ(SetRemoteHost(SSH_ALIAS), nullptr);
    program.choose("Claimed Memory regions");
    ASSERT_TRUE(
        program.runUntil([&] { return program.viewBytes() == "line 0\nline 1\nline 2\n"; }));
    // The list is kept so that the same processes can be continued later.
    const std::vector<int> stopped = server.serverProcesses();
    // A stopped process keeps its sockets open and the kernel still acknowledges data, so ssh sees
    // no error, just silence. That leaves the keep-alive as the way to notice.
    for (int process : stopped)
        kill(process, SIGSTOP);
    // 25 seconds is well below the tool's 60, so the report cannot have ended by itself.
    EXPECT_TRUE(program.awaitReport(25)) << "given up within three keep-alives and a margin";
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_NE(boxes->front().text.find(SSH_ALIAS " stopped answering"), std::string::npos)
        << boxes->front().text;
    EXPECT_EQ(program.viewBytes(), "line 0\nline 1\nline 2\n") << "what arrived stays";

    boxes->clear();
    program.choose("Claimed DMA channels");
    EXPECT_TRUE(program.awaitReport(25));
    ASSERT_EQ(boxes->size(), 1u);
    // The second report may fail in another way than the first, so the box is asked just for the
    // machine's name.
    EXPECT_NE(boxes->front().text.find(SSH_ALIAS), std::string::npos) << boxes->front().text;

    for (int process : stopped)
        kill(process, SIGCONT);
    boxes->clear();
    server.putRemoteTool("echo back");
    program.runReport("Claimed DMA channels");
    EXPECT_EQ(program.viewBytes(), "back\n");
    EXPECT_TRUE(boxes->empty()) << boxes->front().text;
}

// The connection dies mid-report: the box says it was lost and after how
// much, and the text that came is kept and marked incomplete.
TEST_F(RemoteReports, AConnectionLostMidReportIsToldWithTheLinesThatCame)
{
    server.putRemoteTool("i=0; while [ $i -lt 31 ]; do echo line $i; i=$((i+1)); done; sleep 60");
    auto *boxes = RecordMessageBoxes();
    ASSERT_EQ(SetRemoteHost(SSH_ALIAS), nullptr);
    program.choose("Claimed Memory regions");
    // Waits for the last line, number 30, so that all 31 are in the view before the connection is
    // cut and the count in the box is certain.
    ASSERT_TRUE(program.runUntil(
        [&] { return program.viewBytes().find("line 30\n") != std::string::npos; }));
    // SIGKILL gives the processes no chance to say goodbye: the connection breaks without an exit
    // status for the tool.
    for (int process : server.connectionProcesses())
        kill(process, SIGKILL);
    ASSERT_TRUE(program.awaitReport(20));
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_NE(boxes->front().text.find("lost after 31 lines"), std::string::npos)
        << boxes->front().text;
    EXPECT_EQ(program.viewBytes().size(), 31 * 8u - 10u);
}

// Another Gantrel ending asks the shared connection to stop: a report that
// runs on it goes on to its end.
TEST_F(RemoteReports, AnotherProgramsEndDoesNotCutARunningReport)
{
    const std::string dir = MakeTempDir();
    auto *boxes = RecordMessageBoxes();
    ASSERT_NO_FATAL_FAILURE(startWaitingReport(dir));
    // Builds the close request for the same alias and runs it as a separate process, outside the
    // Program under test.
    REPORTCOMMAND close;
    char error[REPORT_MESSAGE_MAX] = "";
    ASSERT_TRUE(BuildCloseCommand(SSH_ALIAS, &close, error, sizeof error)) << error;
    CommandResult closed = RunCommand(SessionWords(close.program, close.inputs));
    EXPECT_TRUE(closed.finished);
    // The tool is let go after the close request has finished, so "last" can arrive only if the
    // connection outlived it.
    std::ofstream(dir + "/go");
    ASSERT_TRUE(program.awaitReport(10));
    EXPECT_EQ(program.viewBytes(), "first\nlast\n");
    EXPECT_TRUE(boxes->empty()) << boxes->front().text;
}

// What the user's configuration says that a read-only report must not do:
// forward the agent or ports, or accept a host key it does not know.
TEST_F(RemoteReports, TheUsersConfigurationCannotForwardOrAcceptKeys)
{
    const std::string dir = MakeTempDir();
    // A real agent, so there is something to forward; without one, "agent none" would prove
    // nothing.
    CommandResult agent = RunCommand({"ssh-agent", "-a", dir + "/agent"});
    ASSERT_TRUE(agent.finished && agent.status == 0) << agent.err;
    // The agent prints "SSH_AGENT_PID=1234; export ...". The name with its "=" is 14 characters,
    // so the text kept starts at the number, and atoi() at the end of the test stops at the ";".
    const std::string agentPid = agent.out.substr(agent.out.find("SSH_AGENT_PID=") + 14);
    setenv("SSH_AUTH_SOCK", (dir + "/agent").c_str(), 1);
    // A port from 40000 to 59999 that depends on the process: process 123456 gives 40000 + 3456 =
    // 43456. Test runs going on at the same time are thus unlikely to meet.
    const int port = 40000 + getpid() % 20000;
    const std::string config = dir + "/config";
    // ssh takes the first value it finds for an option, so these lines stand before the copy of
    // the server's client configuration, where nothing later in the file can override them.
    std::ofstream(config) << "ForwardAgent yes\nIdentityAgent SSH_AUTH_SOCK\n"
                          << "StrictHostKeyChecking accept-new\n"
                          << "LocalForward 127.0.0.1:" << port << " 127.0.0.1:9\n"
                          << std::ifstream(server.clientConfig).rdbuf();
    setenv("GANTREL_SSH_COMMAND", ("ssh -F " + config).c_str(), 1);
    auto *boxes = RecordMessageBoxes();

    // sshd sets SSH_AUTH_SOCK in a session with a forwarded agent; ":-none" prints "none" when it
    // is unset or empty.
    server.putRemoteTool("echo \"agent ${SSH_AUTH_SOCK:-none}\"");
    ASSERT_EQ(SetRemoteHost(SSH_ALIAS), nullptr);
    program.runReport("Claimed DMA channels");
    EXPECT_EQ(program.viewBytes(), "agent none\n");
    EXPECT_TRUE(boxes->empty()) << boxes->front().text;
    EXPECT_FALSE(LocalPortOpen(port)) << "a forwarded port is held by the kept connection";

    // Its own connection, not the one kept for the alias of the same machine.
    CloseRemoteConnections();
    ASSERT_TRUE(program.runUntil([this] { return server.controlSockets().empty(); }, 10));
    const std::string knownHosts = server.dir + "/known_hosts_empty";
    ASSERT_EQ(SetRemoteHost(SSH_ALIAS_UNKNOWN_KEY), nullptr);
    program.runReport("Claimed DMA channels");
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_NE(boxes->front().text.find("is not known yet"), std::string::npos);
    // With accept-new in force ssh would have added the key to this file, so its size shows that
    // the program's own setting won.
    EXPECT_EQ(std::filesystem::file_size(knownHosts), 0u) << "no key was written";

    // Ends the agent and brings back the server's own ssh command, which is then in force again
    // for TearDown().
    kill(atoi(agentPid.c_str()), SIGTERM);
    unsetenv("SSH_AUTH_SOCK");
    setenv("GANTREL_SSH_COMMAND", server.sshCommand().c_str(), 1);
}

// The command line answers before any window: with no display at all, a
// window would end the program with status 1.
TEST(CommandLine, HelpVersionAndWrongOptionsAnswerWithoutAWindow)
{
    const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    const std::string platform = getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Names a platform that needs a display while there is none, so any attempt to open a window
    // must fail.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The rows give the start of each output, not all of it. "--host server -V" shows that the
    // version is also answered after another option.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string outStart, errStart;
    } cases[] = {
        {{"--help"}, 0, "Usage: gantrel [--host DEST]\n", ""},
        {{"-h"}, 0, "Usage: gantrel [--host DEST]\n", ""},
        {{"--version"}, 0, "gantrel " GANTREL_VERSION "\n", ""},
        {{"--host", "server", "-V"}, 0, "gantrel " GANTREL_VERSION "\n", ""},
        {{"--bogus"}, 2, "", "gantrel: unknown option --bogus\nTry 'gantrel --help'"},
        {{"report"}, 2, "", "gantrel: unexpected argument report\nTry 'gantrel --help'"},
        {{"--host"}, 2, "", "gantrel: --host: --host needs a machine.\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        // The program goes in as word 0, so args[1] is the first option and serves as the label in
        // failure messages.
        args.insert(args.begin(), GANTREL_PROGRAM);
        CommandResult run = RunCommand(args, 20);
        ASSERT_TRUE(run.finished) << args[1];
        EXPECT_EQ(run.status, c.status) << args[1] << ": " << run.err;
        // An empty expected start matches any output, so this alone would not notice stray text;
        // the check below asks for the other stream to be wholly empty.
        EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart) << args[1];
        EXPECT_EQ(run.err.substr(0, c.errStart.size()), c.errStart) << args[1];
        if (c.status == 0)
            EXPECT_EQ(run.err, "") << args[1];
        else
            EXPECT_EQ(run.out, "") << args[1];
    }
    CommandResult help = RunCommand({GANTREL_PROGRAM, "--help"});
    for (const char *named :
         {"--host", "--version", "GANTREL_SSH_COMMAND", "GANTREL_REMOTE_RMVIEW", "gantrel(1)"})
        EXPECT_NE(help.out.find(named), std::string::npos) << named;
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    if (platform.empty())
        unsetenv("QT_QPA_PLATFORM");
    else
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
}

// Processes whose argument list or environment holds the word.
std::vector<std::string> ProcessesHolding(const std::string &word)
{
    // Goes through /proc and gives entries such as "1234/environ", which tell both the process and
    // the place. With the error code a failure to open the folder does not throw, and the list is
    // then empty.
    std::vector<std::string> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error))
        for (const char *part : {"/cmdline", "/environ"})
            if (ReadFile(entry.path().string() + part).find(word) != std::string::npos)
                found.push_back(entry.path().filename().string() + part);
    return found;
}

// Looks through the folder and everything below it for regular files that contain the word, and
// returns their paths.
std::vector<std::string> FilesHolding(const std::string &folder, const std::string &word)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file() && ReadFile(entry.path()).find(word) != std::string::npos)
            found.push_back(entry.path());
    return found;
}

// What the test does when ssh's question comes up: types the server's secret, types "wrong", or
// presses Cancel.
enum Answer { RIGHT_ANSWER, WRONG_ANSWER, NO_ANSWER };
// One question from ssh and its outcome. A null box means the login works and the report must
// arrive.
struct AskCase {
    const char *what;
    const char *destination;
    const char *asked;  // a word of ssh's question
    Answer answer;
    const char *box;  // a piece of the box that follows, or nullptr: none
};

TEST(Passwords, AskedInAHiddenFieldOncePerConnectionAndKeptNowhere)
{
    LocalSshServer server(SSH_ASKS);
    ASSERT_TRUE(server.running()) << server.problem;
    server.putRemoteTool("printf 'remote %s\\n' \"$1\"");
    Program program;
    SetRemoteHost("");
    auto *boxes = RecordMessageBoxes();
    // Each destination is tried with a wrong answer, with none, and last with the right one, so
    // the failures are seen to leave the next attempt unharmed.
    const AskCase cases[] = {
        {"wrong passphrase", SSH_ALIAS_PASSPHRASE, "passphrase", WRONG_ANSWER,
         "refused the login with the password or passphrase given"},
        {"passphrase not given", SSH_ALIAS_PASSPHRASE, "passphrase", NO_ANSWER,
         "No password was given, so the report from " SSH_ALIAS_PASSPHRASE " was stopped."},
        {"passphrase", SSH_ALIAS_PASSPHRASE, "passphrase", RIGHT_ANSWER, nullptr},
        {"wrong password", SSH_ALIAS_PASSWORD, "password", WRONG_ANSWER,
         "refused the login with the password or passphrase given"},
        {"password not given", SSH_ALIAS_PASSWORD, "password", NO_ANSWER,
         "No password was given, so the report from " SSH_ALIAS_PASSWORD " was stopped."},
        {"password", SSH_ALIAS_PASSWORD, "password", RIGHT_ANSWER, nullptr},
    };
    for (const AskCase &c : cases) {
        // Where password logins cannot be tried, these rows are left out and the passphrase rows
        // still run.
        if (std::string(c.destination) == SSH_ALIAS_PASSWORD && !server.passwordsWork)
            continue;
        ASSERT_EQ(SetRemoteHost(c.destination), nullptr);
        boxes->clear();
        bool asked = false, hidden = false;
        std::string question;
        std::vector<std::string> holdersWhileAsked;
        // Runs while the report waits for the answer. A modal window without a field is left
        // alone, and asked stays false.
        WhenModalShown([&](QWidget *dialog) {
            auto *field = dialog->findChild<QLineEdit *>();
            if (!field)
                return;
            asked = true;
            hidden = field->echoMode() == QLineEdit::Password;
            // Gathers the text of all labels, so the checks do not depend on which one holds the
            // question.
            for (QLabel *label : dialog->findChildren<QLabel *>())
                question += label->text().toStdString() + "\n";
            if (c.answer == NO_ANSWER)
                return PressButton(dialog, "Cancel");
            TypeInto(field,
                     QString::fromStdString(c.answer == RIGHT_ANSWER ? server.secret
                                                                     : std::string("wrong")));
            // Looks between typing and OK, when the secret is already in the field, to see that it
            // stands in no argument list or environment.
            holdersWhileAsked = ProcessesHolding(server.secret);
            PressButton(dialog, "OK");
        });
        program.runReport("Claimed Interrupt levels (IRQ)");
        EXPECT_TRUE(asked) << c.what;
        EXPECT_TRUE(hidden) << c.what;
        EXPECT_NE(question.find("To reach " + std::string(c.destination) + ", ssh asks:"),
                  std::string::npos)
            << question;
        EXPECT_NE(question.find(c.asked), std::string::npos) << question;
        if (c.box) {
            EXPECT_EQ(program.viewBytes(), "") << c.what;
            ASSERT_EQ(boxes->size(), 1u) << c.what;
            EXPECT_NE((*boxes)[0].text.find(c.box), std::string::npos)
                << c.what << ": " << (*boxes)[0].text;
            EXPECT_NE((*boxes)[0].text.find(c.destination), std::string::npos);
        } else {
            EXPECT_EQ(program.viewBytes(), "remote /IRQ\n") << c.what;
            EXPECT_TRUE(boxes->empty()) << c.what << ": " << (*boxes)[0].text;
            // The connection is kept: the next report asks nothing.
            program.choose("Hardware Tree");
            // choose() with a time limit is used instead of runReport(), so a second question
            // fails here with its own message.
            ASSERT_TRUE(program.awaitReport(20)) << c.what << ": asked again";
            EXPECT_EQ(program.viewBytes(), "remote /HW\n");
        }
        EXPECT_TRUE(holdersWhileAsked.empty()) << c.what << ": " << holdersWhileAsked[0];
        // Looks again after the login, when ssh has been given the secret and the kept connection
        // is still open.
        const std::vector<std::string> holders = ProcessesHolding(server.secret);
        EXPECT_TRUE(holders.empty()) << c.what << ": " << holders[0];
        const std::vector<std::string> files = FilesHolding(server.dir, server.secret);
        EXPECT_TRUE(files.empty()) << c.what << ": " << files[0];
        // A kept connection asks nothing, so it must be gone before another row may expect a
        // question for the same destination.
        CloseRemoteConnections();
        ASSERT_TRUE(program.runUntil([&] { return server.controlSockets().empty(); }, 10));
    }
    SetRemoteHost("");
    // The skip comes last, so the passphrase rows have been checked by then, and the test still
    // reports that part of it was not tried.
    if (!server.passwordsWork)
        GTEST_SKIP() << "password logins not tried: " << server.passwordProblem;
}

// Sets variables (null: unset) for its life, then gives them back.
class ScopedEnvironment {
public:
    // Each name should be listed once: with A given twice, the second entry saves the value the
    // first has just set, and the destructor, going in the same order, would leave that one in
    // place.
    ScopedEnvironment(std::initializer_list<std::pair<const char *, const char *>> values)
    {
        for (const auto &[name, value] : values) {
            const char *old = getenv(name);
            // The old value is copied before setenv() runs, since that may make the pointer from
            // getenv() invalid. An empty optional means unset, which differs from set to "".
            saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto &[name, old] : saved)
            if (old)
                setenv(name.c_str(), old->c_str(), 1);
            else
                unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Whatever keeps the window system from starting ends the program with one
// line that names it and status 1, never an abort.
TEST(StartUp, AWindowSystemThatCannotStartIsOneLineAndStatusOne)
{
    // Each row gives the platform, display and session type to start with, null meaning unset, and
    // the words expected after "gantrel: ".
    const struct {
        const char *platform, *display, *session;
        std::string said;
    } cases[] = {
        {nullptr, nullptr, nullptr, "DISPLAY is not set"},
        {"xcb", ":97", nullptr, "cannot open display :97"},
        {"nonexistent", nullptr, nullptr, "Qt has no platform plugin \"nonexistent\""},
        {"nonexistent;xcb", ":97", nullptr, "Qt has no platform plugin \"nonexistent\""},
        {nullptr, nullptr, "wayland", "WAYLAND_DISPLAY is not set"},
    };
    for (const auto &c : cases) {
        // Lives for one round, so each row starts from the real environment. All six variables are
        // set or unset, so the desktop the tests run under cannot change the outcome.
        ScopedEnvironment environment({{"QT_QPA_PLATFORM", c.platform},
                                       {"DISPLAY", c.display},
                                       {"WAYLAND_DISPLAY", nullptr},
                                       {"XDG_SESSION_TYPE", c.session},
                                       {"XDG_CURRENT_DESKTOP", nullptr},
                                       {"XDG_SESSION_DESKTOP", nullptr}});
        CommandResult run = RunCommand({GANTREL_PROGRAM}, 20);
        ASSERT_TRUE(run.finished) << c.said;
        EXPECT_EQ(run.status, 1) << c.said << ": " << run.err;
        // Compares the whole of standard error, so a message from Qt itself beside the program's
        // line would fail too.
        EXPECT_EQ(run.err, "gantrel: " + c.said + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// The built program, as a person starts it from a shell.
TEST(HostOption, ARefusedDestinationEndsTheProgramWithOneLineAndStatusTwo)
{
    // The started programs inherit GANTREL_SSH_COMMAND, so an ssh run by any of them would leave
    // the marker.
    FakeSsh ssh;
    // The first list spells out its type because the loop deduces the element type from it; bare
    // braces give none. In the last list "ok" is acceptable, and the refusal comes from the second
    // --host.
    for (std::vector<std::string> args : {std::vector<std::string>{"--host", "-oProxyCommand=x"},
                                          {"--host", "two words"},
                                          {"--host", ""},
                                          {"--host"},
                                          {"--host", "ok", "--host", "-p"}}) {
        args.insert(args.begin(), GANTREL_PROGRAM);
        CommandResult run = RunCommand(args, 20);
        ASSERT_TRUE(run.finished) << args[1];
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_EQ(run.out, "");
        // Must come before the newline check: for an empty text both find() and size() - 1 give
        // the largest size_t, and that check would pass.
        ASSERT_FALSE(run.err.empty()) << args.back();
        EXPECT_EQ(run.err.rfind("gantrel: --host: ", 0), 0u) << run.err;
        // The first newline has to be the last character, so the message is exactly one finished
        // line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_FALSE(ssh.ran());
}

}  // namespace
