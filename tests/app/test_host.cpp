// Choosing the machine reports come from: the dialog, --host, the title, and
// a report run on a real local sshd through the program's own menu.
#include "program.h"
#include "sshd.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

std::string Title(const Program &program)
{
    return program.frameWidget()->windowTitle().toStdString();
}

struct DialogSeen {
    std::string offered;
    bool shown = false;
};

// Types each text in turn and presses OK after all but the last, which gets
// the given button: how a person corrects a refused name. A press is handled
// by the dialog's own loop, so the next text waits for it.
DialogSeen AnswerHostDialog(Program &program, std::vector<QString> texts, const QString &button)
{
    DialogSeen seen;
    std::function<void(QPointer<QWidget>, size_t)> step = [&](QPointer<QWidget> dialog, size_t i) {
        QLineEdit *field = dialog ? dialog->findChild<QLineEdit *>() : nullptr;
        if (!field)
            return;
        field->selectAll();
        field->del();
        TypeInto(field, texts[i]);
        bool last = i + 1 == texts.size();
        PressButton(dialog, last ? button : QString("OK"));
        if (!last)
            QTimer::singleShot(100, [&step, dialog, i] { step(dialog, i + 1); });
    };
    WhenModalShown([&](QWidget *dialog) {
        QLineEdit *field = dialog->findChild<QLineEdit *>();
        if (!field)
            return PressButton(dialog, "Cancel");
        seen.shown = true;
        seen.offered = field->text().toStdString();
        step(dialog, 0);
    });
    program.choose("Report from another machine...");
    return seen;
}

// A stand-in for ssh that only notes that it was run.
struct FakeSsh {
    FakeSsh() : dir(MakeTempDir())
    {
        std::string program = dir + "/ssh";
        std::ofstream(program) << "#!/bin/sh\n: > " << marker() << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        setenv("GANTREL_SSH_COMMAND", program.c_str(), 1);
    }
    ~FakeSsh() { unsetenv("GANTREL_SSH_COMMAND"); }
    std::string marker() const { return dir + "/ran"; }
    bool ran() const { return std::filesystem::exists(marker()); }
    std::string dir;
};

TEST(ChooseHost, TheDialogSetsTheMachineAndTheTitleAndRefusesWhatSshMustNotGet)
{
    Program program;
    SetRemoteHost("");
    ShowHostInTitle(program.frame);
    auto *boxes = RecordMessageBoxes();
    EXPECT_EQ(Title(program), "Gantrel");

    DialogSeen seen = AnswerHostDialog(program, {"-oProxyCommand=x", "two words", "admin@server"},
                                       "OK");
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
    EXPECT_EQ(seen.offered, "admin@server");
    EXPECT_EQ(Title(program), "Gantrel - admin@server");
    EXPECT_STREQ(QueryRemoteHost(), "admin@server");

    // An empty field is this machine.
    AnswerHostDialog(program, {""}, "OK");
    EXPECT_EQ(Title(program), "Gantrel");
    EXPECT_EQ(QueryRemoteHost(), nullptr);
    EXPECT_EQ(boxes->size(), 3u);
}

TEST(ChooseHost, ARefusedNameRunsNothingAndLocalReportsRunNoSsh)
{
    Program program;
    SetRemoteHost("");
    RecordMessageBoxes();
    FakeSsh ssh;
    StandInTool local("printf 'local %s\\n' \"$1\"");
    AnswerHostDialog(program, {"-oProxyCommand=touch /tmp/owned", "with space"}, "Cancel");
    program.runReport("Claimed DMA channels");
    EXPECT_EQ(program.viewBytes(), "local /DMA\n");
    EXPECT_FALSE(ssh.ran());
    EXPECT_EQ(Title(program), "Gantrel");
}

TEST(ChooseHost, ReportsComeFromTheChosenMachineUntilThisOneIsChosenAgain)
{
    LocalSshServer server;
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
        EXPECT_EQ(server.acceptedLogins(), 1);

        AnswerHostDialog(program, {""}, "OK");
        program.runReport("Claimed Interrupt levels (IRQ)");
        EXPECT_EQ(program.viewBytes(), "local /IRQ\n");
        CloseRemoteConnections();
    }
    EXPECT_TRUE(boxes->empty());
    for (int tenth = 0; tenth < 100 && !server.controlSockets().empty(); ++tenth)
        usleep(100 * 1000);
    EXPECT_TRUE(server.controlSockets().empty());
}

// The built program, as a person starts it from a shell.
TEST(HostOption, ARefusedDestinationEndsTheProgramWithOneLineAndStatusTwo)
{
    FakeSsh ssh;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--host", "-oProxyCommand=x"}, {"--host", "two words"},
          {"--host", ""}, {"--host"}, {"--host", "ok", "--host", "-p"}}) {
        args.insert(args.begin(), GANTREL_PROGRAM);
        CommandResult run = RunCommand(args, 20);
        ASSERT_TRUE(run.finished) << args[1];
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_EQ(run.out, "");
        ASSERT_FALSE(run.err.empty()) << args.back();
        EXPECT_EQ(run.err.rfind("gantrel: --host: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_FALSE(ssh.ran());
}

}  // namespace
