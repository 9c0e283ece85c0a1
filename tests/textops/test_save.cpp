// File -> Save Buffer as, through the real Save As dialog into real files.
#include "fileio.h"
#include "program.h"
#include "textopstest.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A failed save's box: the same first line as ever, then the file and why.
void ExpectSaveError(const std::string &shown, const std::string &path, const char *reason)
{
    EXPECT_EQ(shown.substr(0, shown.find('\n')), "Unable to write to file.") << shown;
    const std::string said = "\n\n" + path + ": ";
    EXPECT_NE(shown.find(said), std::string::npos) << shown;
    if (reason) {
        EXPECT_EQ(shown.substr(shown.find(said) + said.size()), std::string(reason) + ".") << shown;
    }
}

ULONG FormatLength()
{
    return LONGFROMMR(
        WinSendMsg(ReportView, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)));
}

TEST(Save, WritesTheWholeTextWithCrLfByteForByte)
{
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"IRQ 1\nIRQ 2\n", "IRQ 1\r\nIRQ 2\r\n"},
        {"no final break", "no final break"},
        {"caf\xe9 \xff\xfe\n", "caf\xe9 \xff\xfe\r\n"},
        {"lone\rCR\n", "lone\rCR\r\n"},
        {"kept\r\npair\n\n", "kept\r\npair\r\n\r\n"},
        {"tabs\tstay\t\n", "tabs\tstay\t\r\n"},
    };
    // clang-format on
    Program program;
    auto *boxes = RecordMessageBoxes();
    std::string dir = MakeTempDir();
    int n = 0;
    for (auto [text, saved] : cases) {
        program.setViewBytes(text);
        ULONG length = FormatLength();
        std::string file = dir + "/report" + std::to_string(n++) + ".txt";
        SaveAs(program, file);
        EXPECT_EQ(ReadFile(file), saved);
        EXPECT_EQ(length, saved.size());
        EXPECT_EQ(program.viewBytes(), text) << "saving leaves the text alone";
    }
    EXPECT_TRUE(boxes->empty());
}

// A tool may write one line of megabytes with no line break: the view still
// moves, selects, takes typing, and Copy and Save give its bytes exactly.
TEST(Save, AnEightMebibyteLineIsEditedCopiedAndSavedExactly)
{
    std::string line;
    while (line.size() < (std::size_t{8} << 20))
        line += "IRQ 9 IO-APIC 9-fasteoi acpi \xc3\xa9 ";
    Program program;
    auto *boxes = RecordMessageBoxes();
    program.setViewBytes(line);
    program.viewWidget()->setFocus();
    program.press(Qt::Key_End, Qt::ControlModifier);
    program.press(Qt::Key_X);
    line += 'x';
    EXPECT_EQ(program.viewBytes(), line) << "typed at the end";
    program.press(Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 3; ++i)
        program.press(Qt::Key_Right, Qt::ShiftModifier);
    program.choose("Copy");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "IRQ");
    program.choose("Select All");
    program.choose("Copy");
    EXPECT_TRUE(QApplication::clipboard()->text().toStdString() == line) << "all of it, exactly";
    const std::string file = MakeTempDir() + "/line.txt";
    SaveAs(program, file);
    EXPECT_TRUE(ReadFile(file) == line) << "saved exactly";
    EXPECT_EQ(program.viewBytes(), line);
    EXPECT_TRUE(boxes->empty());
}

TEST(Save, ReplacesAndTruncatesAnExistingFileAndEmptiesUndo)
{
    Program program;
    std::string file = MakeTempDir() + "/old.txt";
    std::ofstream(file) << std::string(10000, 'o');
    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("short\n"), MPVOID);
    SaveAs(program, file, true);
    EXPECT_EQ(ReadFile(file), "short\r\n");
    program.openMenu("Edit");
    EXPECT_FALSE(program.itemEnabled("Undo"));
}

TEST(Save, ACancelledDialogChangesNothing)
{
    Program program;
    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("text\n"), MPVOID);
    std::string dir = MakeTempDir();
    SaveAs(program, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    program.openMenu("Edit");
    EXPECT_TRUE(program.itemEnabled("Undo"));
}

// Both places refuse the write for root too: /proc takes no new files and
// /dev/full is a device that is always full.
TEST(Save, WriteFailuresAreReportedAndTheProgramGoesOn)
{
    Program program;
    auto *boxes = RecordMessageBoxes();
    program.setViewBytes("some report\n");
    const struct {
        const char *file;
        const char *reason;  // null: whatever the system says there
    } cases[] = {
        {"/proc/gantrel-report.txt", nullptr},
        {"/dev/full", "No space left on device"},
    };
    for (const auto &c : cases) {
        boxes->clear();
        SaveAs(program, c.file, true);
        ASSERT_EQ(boxes->size(), 1u) << c.file;
        EXPECT_EQ((*boxes)[0].caption, "Error");
        ExpectSaveError((*boxes)[0].text, c.file, c.reason);
    }
    EXPECT_EQ(program.viewBytes(), "some report\n");
    EXPECT_TRUE(program.frameWidget()->isVisible());
}

long VirtualMemoryKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stol(line.substr(7));
    return 0;
}

// Save goes a piece at a time through a small buffer: with no room for a
// copy of the text it still writes the text whole, and the program goes on.
TEST(Save, WithNoRoomForACopyOfTheTextTheWholeTextIsSaved)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "an address-space limit and AddressSanitizer's shadow memory exclude each other";
#endif
    Program program;
    auto *boxes = RecordMessageBoxes();
    std::string text, saved;
    for (int n = 0; text.size() < (40u << 20); ++n) {
        std::string line = "  0x0000fed00000-0x0000fed003ff : HPET " + std::to_string(n % 97);
        text += line + "\n";
        saved += line + "\r\n";
    }
    program.setViewBytes(text);
    std::string file = MakeTempDir() + "/big.txt";
    rlimit old;
    getrlimit(RLIMIT_AS, &old);
    WhenModalShown([&](QWidget *dialog) {
        QLineEdit *field = dialog->findChild<QLineEdit *>("fileNameEdit");
        field->setText(QString::fromStdString(file));
        // Room for the message box, not for a buffer of the text's size.
        rlimit tight = old;
        tight.rlim_cur = rlim_t(VirtualMemoryKiB() + 32 * 1024) * 1024;
        setrlimit(RLIMIT_AS, &tight);
        QTest::keyClick(field, Qt::Key_Return);
    });
    program.choose("Save Buffer as...");
    setrlimit(RLIMIT_AS, &old);
    EXPECT_TRUE(boxes->empty());
    EXPECT_TRUE(ReadFile(file) == saved) << "the saved file is the text, lines ending in CR LF";
    EXPECT_FALSE(program.runUntilQuit(20)) << "the program goes on";
    EXPECT_EQ(program.viewBytes().size(), text.size());
}

// The names in a folder, sorted: a save leaves no stray file behind.
std::vector<std::string> Names(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t Mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A report larger than the old file, so that a write cut short has
// already gone past where the old file ended.
std::string LongReport()
{
    std::string text;
    while (text.size() < 200000)
        text += "IRQ 16  IO-APIC  16-fasteoi   ehci_hcd:usb1, snd_hda_intel:card0\n";
    return text;
}

TEST(Save, AReplacedFileKeepsItsModeANewFileTakesTheUmask)
{
    Program program;
    auto *boxes = RecordMessageBoxes();
    const std::string dir = MakeTempDir();
    std::ofstream(dir + "/old.txt") << "old";
    chmod((dir + "/old.txt").c_str(), 0600);
    mode_t savedMask = umask(022);
    program.setViewBytes("IRQ 1 i8042\n");
    SaveAs(program, dir + "/old.txt", true);
    SaveAs(program, dir + "/new.txt");
    umask(savedMask);
    EXPECT_TRUE(boxes->empty());
    EXPECT_EQ(ReadFile(dir + "/old.txt"), "IRQ 1 i8042\r\n");
    EXPECT_EQ(Mode(dir + "/old.txt"), 0600u);
    EXPECT_EQ(Mode(dir + "/new.txt"), 0644u);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"new.txt", "old.txt"}));
}

TEST(Save, ThroughALinkTheFileItNamesIsWrittenAndTheLinkStays)
{
    Program program;
    const std::string dir = MakeTempDir();
    std::filesystem::create_directory(dir + "/reports");
    std::ofstream(dir + "/reports/irq.txt") << "old";
    std::filesystem::create_symlink("reports/irq.txt", dir + "/latest.txt");
    program.setViewBytes("IRQ 8 rtc0\n");
    SaveAs(program, dir + "/latest.txt", true);
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/latest.txt"));
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/latest.txt"), "reports/irq.txt");
    EXPECT_EQ(ReadFile(dir + "/reports/irq.txt"), "IRQ 8 rtc0\r\n");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"latest.txt", "reports"}));
    EXPECT_EQ(Names(dir + "/reports"), std::vector<std::string>{"irq.txt"});
}

// Saves a long report over an old file of 11,500 bytes in folder, where the
// write will fail part-way; the old file must come through byte for byte.
void SaveOverAnOldFileThatCannotBeReplaced(
    const std::string &folder, const char *reason,
    const std::function<void()> &beforeSaving = [] {})
{
    Program program;
    auto *boxes = RecordMessageBoxes();
    const std::string old(11500, 'o');
    const std::string file = folder + "/report.txt";
    std::ofstream(file) << old;
    program.setViewBytes(LongReport());
    beforeSaving();
    SaveAs(program, file, true);
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].caption, "Error");
    ExpectSaveError((*boxes)[0].text, file, reason);
    EXPECT_TRUE(ReadFile(file) == old) << "the old file is as it was";
    EXPECT_EQ(Names(folder), std::vector<std::string>{"report.txt"});
    EXPECT_EQ(program.viewBytes().size(), LongReport().size());
    EXPECT_FALSE(program.runUntilQuit(20)) << "the program goes on";
}

// A file size limit (ulimit -f) stops the write after 4096 bytes; its signal
// would end the program by default.
TEST(Save, AWriteStoppedByAFileSizeLimitLeavesTheOldFile)
{
    EXPECT_IN_FRESH_PROCESS([] {
        const std::string folder = MakeTempDir();
        SaveOverAnOldFileThatCannotBeReplaced(folder, "File too large", [] {
            rlimit limit = {4096, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        std::filesystem::remove_all(folder);
    }());
}

// A file system of 64 KiB of its own, mounted for this process alone.
bool MountSmallFileSystem(const std::string &at)
{
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("gantrel-test", at.c_str(), "tmpfs", 0, "size=64k") == 0;
}

bool CanMountSmallFileSystem()
{
    const std::string at = MakeTempDir();
    pid_t pid = fork();
    if (pid == 0)
        _exit(MountSmallFileSystem(at) ? 0 : 1);
    int status = 1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Save, AFullDeviceLeavesTheOldFile)
{
    if (!CanMountSmallFileSystem())
        GTEST_SKIP() << "no small file system can be mounted here (needs root or user namespaces)";
    EXPECT_IN_FRESH_PROCESS([] {
        const std::string folder = MakeTempDir();
        ASSERT_TRUE(MountSmallFileSystem(folder));
        SaveOverAnOldFileThatCannotBeReplaced(folder, "No space left on device");
        umount2(folder.c_str(), MNT_DETACH);
        std::filesystem::remove_all(folder);
    }());
}

// Where no new file can be made beside it, a writable file is written in
// place: the old contents cannot be kept then, and the save still succeeds.
TEST(Save, AReadOnlyFolderWithAWritableFile)
{
    EXPECT_IN_FRESH_PROCESS([] {
        const std::string folder = MakeTempDir();
        const std::string file = folder + "/report.txt";
        std::ofstream(file) << std::string(11500, 'o');
        constexpr uid_t nobody = 65534;
        if (geteuid() == 0) {
            ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
            ASSERT_EQ(chown(file.c_str(), nobody, nobody), 0);
        }
        chmod(folder.c_str(), 0555);
        // Permissions bind only for an ordinary user.
        if (geteuid() == 0) {
            ASSERT_TRUE(setgid(nobody) == 0 && setuid(nobody) == 0);
        }
        {
            Program program;
            auto *boxes = RecordMessageBoxes();
            program.setViewBytes("IRQ 4 serial\n");
            SaveAs(program, file, true);
            EXPECT_TRUE(boxes->empty());
            EXPECT_EQ(ReadFile(file), "IRQ 4 serial\r\n");
            EXPECT_EQ(Names(folder), std::vector<std::string>{"report.txt"});
            SaveAs(program, folder + "/new.txt");
            ASSERT_EQ(boxes->size(), 1u) << "no new file can be made there";
            ExpectSaveError((*boxes)[0].text, folder + "/new.txt", "Permission denied");
        }
        chmod(folder.c_str(), 0755);
        std::filesystem::remove_all(folder);
    }());
}

// Save As offers the folder of the last save again, for the session.
TEST(Save, TheDialogRemembersTheFolderOfTheLastSave)
{
    Program program;
    program.setViewBytes("IRQ 4 serial\n");
    const std::string folder = MakeTempDir();
    SaveAs(program, folder + "/first.txt");
    ASSERT_EQ(ReadFile(folder + "/first.txt"), "IRQ 4 serial\r\n");
    std::string offered;
    WhenModalShown([&](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files)
            files = dialog->findChild<QFileDialog *>();
        if (files)
            offered = files->directory().absolutePath().toStdString();
        dialog->close();
    });
    program.choose("Save Buffer as...");
    EXPECT_EQ(offered, std::filesystem::canonical(folder).string());
    std::filesystem::remove_all(folder);
}

// The program keeps no settings between runs: a session that saves, with a
// home of its own, leaves that home as it found it.
TEST(Save, LeavesNoSettingsFileBehind)
{
    EXPECT_IN_FRESH_PROCESS([] {
        const std::string home = MakeTempDir();
        const std::string folder = MakeTempDir();
        setenv("HOME", home.c_str(), 1);
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            unsetenv(variable);
        {
            Program program;
            program.setViewBytes("DMA 4 cascade\n");
            SaveAs(program, folder + "/first.txt");
            SaveAs(program, folder + "/second.txt");
        }
        WinTerminate(AnchorBlock);
        EXPECT_EQ(ReadFile(folder + "/second.txt"), "DMA 4 cascade\r\n");
        std::vector<std::string> written;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(home))
            if (!entry.is_directory())
                written.push_back(entry.path().string());
        EXPECT_EQ(written, std::vector<std::string>{});
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(folder);
    }());
}

TEST(FileRoutines, ReportEveryFailureAndKeepTheOldFileUntilTheNewOneIsWhole)
{
    std::string dir = MakeTempDir();
    std::string name = dir + "/ok";
    HFILE file;
    ASSERT_EQ(OpenFileForSave(name.c_str(), &file), 0);
    EXPECT_EQ(WriteBuffer(file, 3, "abc"), 0);
    EXPECT_EQ(CloseSavedFile(file, TRUE), 0);
    EXPECT_EQ(ReadFile(name), "abc");

    ASSERT_EQ(OpenFileForSave(name.c_str(), &file), 0);
    EXPECT_EQ(WriteBuffer(file, 2, "xy"), 0);
    EXPECT_EQ(CloseSavedFile(file, FALSE), FILEIO_ERR_WRITE) << "a save given up part-way";
    EXPECT_EQ(ReadFile(name), "abc");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"ok"});

    EXPECT_EQ(OpenFileForSave(dir.c_str(), &file), FILEIO_ERR_WRITE) << "a directory";
    EXPECT_EQ(OpenFileForSave((name + "/below").c_str(), &file), FILEIO_ERR_WRITE);
    ASSERT_EQ(OpenFileForSave("/dev/full", &file), 0) << "a device is written in place";
    EXPECT_EQ(WriteBuffer(file, 3, "abc"), FILEIO_ERR_WRITE);
    EXPECT_EQ(CloseSavedFile(file, FALSE), FILEIO_ERR_WRITE);
    PVOID buffer = nullptr;
    EXPECT_EQ(AllocBuffer(4096, &buffer), 0);
    EXPECT_EQ(DosFreeMem(buffer), (APIRET)NO_ERROR);
}

}  // namespace
