// Comparing the shown report with other machines and saved data, and saving
// a report's data: through the program's menus and dialogs, against a real
// local sshd whose machines read captured trees that differ in one way.
#include "program.h"
#include "sshd.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Drives the compare and save-data commands from the menu item to the text, titles, files and
// message boxes they leave. The fixture runs a local ssh server whose remote tool is a shell
// script that picks its behaviour by machine name, so one server plays machines that answer,
// refuse or hang. A test shows one machine's report, arms the answer to the coming dialog, chooses
// the command and runs events until the work has ended. The answer is armed first because the
// dialog's own loop has to carry it out. The last test needs no server: it checks the offered
// names against an ssh configuration it writes.
std::string Title(const Program &program)
{
    return program.frameWidget()->windowTitle().toStdString();
}

// Swaps the first occurrence. A text without it fails the test and comes back unchanged, so a
// fixture that no longer holds the expected line is noticed here and not as a puzzling comparison
// later.
std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A copy of the classic PC's tree named as a machine of its own; with
// movedIrq, its network card's interrupt moved from line 11 to line 10.
std::string MakeTree(const std::string &dir, const std::string &name, bool movedIrq)
{
    const std::string root = dir + "/" + name;
    // Links are copied as links instead of being followed, so the copy keeps the shape of a sysfs
    // tree, where a link's target is itself information.
    fs::copy(RMVIEW_FIXTURES "/classic-pc/root", root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::ofstream(root + "/proc/sys/kernel/hostname") << name << "\n";
    // The interrupt is recorded in three places: the device's irq attribute, the line in
    // /proc/interrupts and the actions file of the irq's folder. They are moved together so that
    // the tree still describes one consistent machine.
    if (movedIrq) {
        std::ofstream(root + "/sys/devices/pci0000:00/0000:00:0f.0/irq") << "10\n";
        // Read in full before the next statement, because opening the same file for writing
        // empties it.
        const std::string interrupts = ReadFile(root + "/proc/interrupts");
        std::ofstream(root + "/proc/interrupts")
            << Replaced(interrupts, " 11:       9000    XT-PIC  11-fasteoi   eth0",
                        " 10:       9000    XT-PIC  10-fasteoi   eth0");
        fs::remove(root + "/sys/kernel/irq/11/actions");
        std::ofstream(root + "/sys/kernel/irq/10/actions") << "eth0\n";
    }
    return root;
}

// The user's state folder, a fresh one for the test.
class StateHome {
public:
    // The folder is made before the body runs, so the variable already names an existing directory
    // when a Program is built after this object.
    StateHome() : dir(MakeTempDir()) { setenv("XDG_STATE_HOME", dir.c_str(), 1); }
    ~StateHome() { unsetenv("XDG_STATE_HOME"); }
    std::string dir;
};

// The sources typed into the dialog one by one with Add, then the button. A
// press is handled by the dialog's own loop, so the next source waits for it.
void AnswerCompareDialog(const std::vector<QString> &sources, const QString &button,
                         std::vector<std::string> *offered = nullptr)
{
    // Holds the step that handles source i and then schedules itself for i + 1. Shared ownership
    // keeps it alive after this function has returned, since the dialog appears later.
    auto step = std::make_shared<std::function<void(QPointer<QWidget>, size_t)>>();
    *step = [=](QPointer<QWidget> dialog, size_t i) {
        // The QPointer turns null when the dialog is destroyed, so a step still waiting on its
        // timer then does nothing.
        auto *machine = dialog ? dialog->findChild<QComboBox *>() : nullptr;
        if (!machine)
            return;
        // Past the last source the closing button is pressed. With no sources this happens at
        // once, which is how a test just looks at the list and cancels.
        if (i == sources.size())
            return PressButton(dialog, button);
        machine->lineEdit()->clear();
        TypeInto(machine->lineEdit(), sources[i]);
        PressButton(dialog, "Add");
        QTimer::singleShot(50, [step, dialog, i] { (*step)(dialog, i + 1); });
    };
    // Armed here and run once the dialog is up, so call this before choosing the menu command. The
    // sources are captured by value; offered is a plain pointer and must outlive the dialog. The
    // list is read before anything is typed, so it shows what the dialog itself offered.
    WhenModalShown([=](QWidget *dialog) {
        auto *machine = dialog->findChild<QComboBox *>();
        for (int i = 0; machine && offered && i < machine->count(); ++i)
            offered->push_back(machine->itemText(i).toStdString());
        (*step)(dialog, 0);
    });
}

// Machines of one local sshd: two that differ in one interrupt, one whose
// rmview predates --json, two that never answer until stopped.
class Comparing : public ::testing::Test {
protected:
    Comparing() : server(SSH_KEYS, {"machine-a", "machine-b", "machine-old", "slow-1", "slow-2"}) {}
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << server.problem;
        // The program compares with the rmview found on the PATH.
        setenv("PATH", (fs::path(RMVIEW_PATH).parent_path().string() + ":/usr/bin:/bin").c_str(),
               1);
        MakeTree(trees, "machine-a", false);
        MakeTree(trees, "machine-b", true);
        // The script branches on the machine's name. machine-old knows --version and refuses other
        // options with status 2. The slow ones write their shell's pid to a file and then sleep,
        // so a test can tell that they have started and whether they still live. The others become
        // the real rmview, reading the tree of the same name.
        server.putRemoteTool(
            "case \"$GANTREL_TEST_MACHINE\" in\n"
            "machine-old) [ \"$1\" = --version ] && { echo 'rmview 0.0.1'; exit 0; }\n"
            "  echo \"rmview: unknown option $1\" >&2; exit 2;;\n"
            "slow-*) echo $$ > " +
            trees +
            "/$GANTREL_TEST_MACHINE.pid; sleep 60;;\n"
            "*) exec " RMVIEW_PATH " --sysroot " +
            trees +
            "/$GANTREL_TEST_MACHINE \"$@\";;\n"
            "esac");
    }
    void showReportOf(const char *machine)
    {
        ASSERT_EQ(SetRemoteHost(machine), nullptr);
        program.runReport("Claimed Interrupt levels (IRQ)");
        ASSERT_NE(program.viewBytes().find("\nClaimed interrupts"), std::string::npos)
            << program.viewBytes();
    }
    // The order matters: members are built from top to bottom and destroyed in reverse. The state
    // folder is thus in the environment before the program starts and stays there until the
    // program is gone, and the server outlives both.
    LocalSshServer server;
    std::string trees = MakeTempDir();
    StateHome state;
    Program program;
};

TEST_F(Comparing, TheDifferencesOfThoseThatAnsweredAndWhyTheOthersDidNot)
{
    showReportOf("machine-a");
    const std::string report = program.viewBytes();
    auto *boxes = RecordMessageBoxes();
    AnswerCompareDialog({"machine-b", SSH_ALIAS_CLOSED_PORT, "machine-old"}, "Compare");
    program.choose("Compare with...");
    ASSERT_TRUE(program.runUntil([] { return !ReportRunning(); }, 60));

    const std::string shown = program.viewBytes();
    EXPECT_TRUE(boxes->empty()) << (*boxes)[0].text;
    // With a start position of 0, rfind can match at the very beginning only, so this checks the
    // first words of the view. The four sources are the shown machine-a and the three typed in;
    // the closed port and machine-old did not answer.
    EXPECT_EQ(shown.rfind("Not compared: 2 of 4 sources could not answer.\n\n", 0), 0u) << shown;
    for (const char *said :
         {"\ngantrel-closed-port:\n  Gantrel cannot reach gantrel-closed-port",
          "Connection refused", "\nmachine-old:\n  rmview on machine-old does not know this report",
          "rmview 0.0.1", "[irqs]\nirq 10\n  machine-a ", "\nirq 11, pci 0000:00:0f.0\n",
          "\n  machine-b "})
        EXPECT_NE(shown.find(said), std::string::npos) << said << " in\n" << shown;
    // Both trees are copies of one fixture, so an interrupt that was not moved must not be listed.
    EXPECT_EQ(shown.find("irq 0"), std::string::npos) << "only what differs:\n" << shown;
    EXPECT_EQ(Title(program),
              "Gantrel - Compare /IRQ: machine-a, machine-b, gantrel-closed-port and "
              "machine-old (incomplete)");
    program.openMenu("File");
    program.openMenu("Commands");
    // A comparison is not a report that can be run, compared or saved as data again, but it is
    // still text, so saving the buffer stays possible.
    EXPECT_FALSE(program.itemEnabled("Run again"));
    EXPECT_FALSE(program.itemEnabled("Compare with..."));
    EXPECT_FALSE(program.itemEnabled("Save report data..."));
    EXPECT_TRUE(program.itemEnabled("Save Buffer as..."));

    // The report compared is one Undo away, and its machine's title with it.
    program.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(program.viewBytes(), report);
    EXPECT_EQ(Title(program), "Gantrel - machine-a");

    // The destinations used come first next time, in the order chosen.
    std::vector<std::string> offered;
    AnswerCompareDialog({}, "Cancel", &offered);
    program.openMenu("Commands");
    program.choose("Compare with...");
    ASSERT_GE(offered.size(), 3u);
    // Just the first three are compared, since names from the ssh configuration may follow them.
    EXPECT_EQ(std::vector<std::string>(offered.begin(), offered.begin() + 3),
              (std::vector<std::string>{"machine-b", SSH_ALIAS_CLOSED_PORT, "machine-old"}));
    // Destinations that failed to answer are remembered like the one that did; machine-a, which
    // was shown and not typed, is not among them.
    EXPECT_EQ(ReadFile(state.dir + "/gantrel/destinations"),
              "machine-b\n" SSH_ALIAS_CLOSED_PORT "\nmachine-old\n");
}

TEST_F(Comparing, MachinesThatAgreeAndSavedDataAreSaidToAgree)
{
    showReportOf("machine-a");
    // The blank in the name checks that a typed path is taken as one source.
    const std::string saved = trees + "/saved a.json";
    CommandResult data =
        RunCommand({RMVIEW_PATH, "--json", "/IRQ", "--sysroot", trees + "/machine-a"});
    ASSERT_EQ(data.status, 0) << data.err;
    std::ofstream(saved) << data.out;
    AnswerCompareDialog({QString::fromStdString(saved)}, "Compare");
    program.choose("Compare with...");
    ASSERT_TRUE(program.runUntil([] { return !ReportRunning(); }, 60));
    EXPECT_EQ(program.viewBytes(), "No differences: machine-a and " + saved + " agree on /IRQ.\n");
    EXPECT_EQ(Title(program), "Gantrel - Compare /IRQ: machine-a and " + saved);
}

TEST_F(Comparing, EscapeWhileWaitingStopsEverySshAndWhatRunsRemotely)
{
    showReportOf("machine-a");
    auto *boxes = RecordMessageBoxes();
    AnswerCompareDialog({"slow-1", "slow-2"}, "Compare");
    program.choose("Compare with...");
    const std::string pid1 = trees + "/slow-1.pid", pid2 = trees + "/slow-2.pid";
    // Both pid files must be filled before Escape is pressed; otherwise the stop could come before
    // anything runs remotely and would prove nothing about ending it.
    ASSERT_TRUE(program.runUntil([&] { return PidIn(pid1) > 0 && PidIn(pid2) > 0; }, 20));
    ASSERT_TRUE(program.runUntil(
        [&] { return program.viewBytes().find("  machine-a: answered\n") != std::string::npos; },
        20));
    EXPECT_TRUE(ReportRunning()) << "the window answers while it waits";
    // machine-a has answered by now, so the two left belong to the slow machines.
    EXPECT_EQ(SshChildren().size(), 2u);

    program.press(Qt::Key_Escape);
    ASSERT_TRUE(program.runUntil([] { return !ReportRunning(); }, 10));
    EXPECT_TRUE(program.runUntil([] { return SshChildren().empty(); }, 5));
    // The remote shells would sleep for 60 seconds, so their early end comes from the stop and not
    // from the script running out.
    for (const std::string &pid : {pid1, pid2})
        EXPECT_TRUE(program.runUntil([&] { return !Alive(PidIn(pid)); }, 10)) << pid;
    const std::string shown = program.viewBytes();
    EXPECT_NE(shown.find("  slow-1: stopped\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  slow-2: stopped\n"), std::string::npos) << shown;
    // The expected sentence is 31 characters long with its newline, so this compares the very end
    // of the view.
    EXPECT_EQ(shown.substr(shown.size() - 31), "Stopped: nothing was compared.\n");
    EXPECT_NE(Title(program).find("(incomplete)"), std::string::npos);
    EXPECT_TRUE(boxes->empty());
}

// Chooses Save report data and gives the file dialog a name.
void SaveData(Program &program, const std::string &path)
{
    // Looked up before the dialog opens, because the question about replacing comes just for a
    // file that exists.
    const bool replace = fs::exists(path);
    WhenModalShown([=](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        QLineEdit *field = files ? files->findChild<QLineEdit *>("fileNameEdit") : nullptr;
        // Closing a dialog that lacks the expected field ends its modal loop, so the test fails on
        // its checks and does not hang.
        if (!field)
            return (void)dialog->close();
        field->setText(QString::fromStdString(path));
        // Set up before Return is sent: the question runs its own loop inside that key press, so
        // nothing after the key press could answer it.
        if (replace)
            ConfirmReplace();
        QTest::keyClick(field, Qt::Key_Return);
    });
    program.choose("Save report data...");
}

TEST_F(Comparing, SavedReportDataIsWhatDiffTakesAndAFailedRunKeepsTheOldFile)
{
    showReportOf("machine-b");
    const std::string path = trees + "/b.json";
    SaveData(program, path);
    ASSERT_TRUE(program.runUntil([] { return !SavingReportData(); }, 30));
    // With -c, argv[1] is the first argument after the script, here the schema, and argv[2] is the
    // saved file. A violation raises an exception, which gives a non-zero status.
    CommandResult valid =
        RunCommand({"/usr/bin/python3", "-c",
                    "import json, sys, jsonschema\n"
                    "jsonschema.Draft202012Validator(json.load(open(sys.argv[1]))).validate("
                    "json.load(open(sys.argv[2])))",
                    RMVIEW_SCHEMA, path});
    EXPECT_EQ(valid.status, 0) << valid.err;
    // A file compared with itself gives status 0, and the two machines' files further down give 1.
    CommandResult same = RunCommand({RMVIEW_PATH, "--diff", path, path});
    EXPECT_EQ(same.status, 0) << same.err;
    CommandResult a =
        RunCommand({RMVIEW_PATH, "--json", "/IRQ", "--sysroot", trees + "/machine-a"});
    std::ofstream(trees + "/a.json") << a.out;
    CommandResult differ = RunCommand({RMVIEW_PATH, "--diff", trees + "/a.json", path});
    EXPECT_EQ(differ.status, 1) << differ.err;
    EXPECT_NE(differ.out.find("irq 10, pci 0000:00:0f.0"), std::string::npos) << differ.out;

    // machine-b's rmview is replaced by one that predates --json.
    const std::string before = ReadFile(path);
    auto *boxes = RecordMessageBoxes();
    server.putRemoteTool("[ \"$1\" = --version ] && { echo 'rmview 0.0.1'; exit 0; }\n"
                         "echo \"rmview: unknown option $1\" >&2; exit 2");
    SaveData(program, path);
    ASSERT_TRUE(program.runUntil([] { return !SavingReportData(); }, 30));
    EXPECT_EQ(ReadFile(path), before);
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_NE((*boxes)[0].text.find("rmview on machine-b does not know this report"),
              std::string::npos)
        << (*boxes)[0].text;
    // is_empty throws for a path that does not exist, so the folder must be there and hold no
    // leftover of the failed run.
    EXPECT_TRUE(fs::is_empty(server.runtimeDir + "/gantrel-data")) << "nothing left behind";
}

TEST(CompareDialog, OffersTheHostNamesOfTheSshConfigurationAndItsIncludesNeverAPattern)
{
    const std::string home = MakeTempDir(), dir = MakeTempDir();
    // Copied into a string before HOME is changed, because the pointer from getenv need not
    // survive setenv.
    const std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    fs::create_directories(home + "/.ssh/conf.d");
    // Covers the forms a Host line may take: several names, patterns and a negation around the
    // plain name gamma, an equals sign, a trailing comment, quotes, a lower-case keyword, and
    // alpha a second time, which must be listed once.
    std::ofstream(dir + "/main.conf") << "# the user's own\nHost alpha beta\n  User someone\n"
                                      << "Host *.example.org !gamma gamma 10.0.0.?\n"
                                      << "Include conf.d/*.conf " << dir << "/absolute.conf\n"
                                      << "Host=delta # a comment\nhost \"quoted\"\nHost alpha\n";
    // In a user's configuration a relative Include starts from ~/.ssh, even inside an included
    // file, so deeper is found there and not in conf.d. The name zeta? is a pattern and is left
    // out.
    std::ofstream(home + "/.ssh/conf.d/one.conf") << "Host epsilon zeta?\nInclude deeper\n";
    std::ofstream(home + "/.ssh/conf.d/skipped.txt") << "Host never\n";
    std::ofstream(home + "/.ssh/deeper") << "  HOST eta\n";
    std::ofstream(dir + "/absolute.conf") << "Host theta\n";
    setenv("GANTREL_SSH_COMMAND", ("ssh -F " + dir + "/main.conf").c_str(), 1);
    StateHome state;
    {
        // The inner block ends the program and its tool before the environment they ran under is
        // put back.
        StandInTool tool("echo report");
        Program program;
        program.runReport("Claimed Interrupt levels (IRQ)");
        std::vector<std::string> offered;
        std::string completed;
        WhenModalShown([&](QWidget *dialog) {
            auto *machine = dialog->findChild<QComboBox *>();
            for (int i = 0; machine && i < machine->count(); ++i)
                offered.push_back(machine->itemText(i).toStdString());
            if (machine) {
                // Of the offered names just epsilon begins with these two letters, so the field
                // must complete to it.
                TypeInto(machine->lineEdit(), "ep");
                completed = machine->currentText().toStdString();
            }
            PressButton(dialog, "Cancel");
        });
        program.choose("Compare with...");
        // The included names stand where the Include line is: after gamma, and before delta, which
        // follows it in the main file.
        EXPECT_EQ(offered,
                  (std::vector<std::string>{"alpha", "beta", "gamma", "epsilon", "eta", "theta",
                                            "delta", "quoted"}));
        EXPECT_EQ(completed, "epsilon");
    }
    unsetenv("GANTREL_SSH_COMMAND");
    setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
