// File -> Save Buffer as, through the real Save As dialog into real files.
#include "fileio.h"
#include "program.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

namespace {

// Answers a replace confirmation, if one comes, with Yes.
void ConfirmReplace()
{
    WhenModalShown([](QWidget *box) {
        for (QAbstractButton *button : box->findChildren<QAbstractButton *>())
            if (button->text().remove('&').contains(QRegularExpression("Yes|Replace")))
                return button->click();
    });
}

// Chooses Save Buffer as and types the file name into the dialog.
void SaveAs(Program &program, const std::string &name, bool replace = false)
{
    WhenModalShown([=](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files)
            files = dialog->findChild<QFileDialog *>();
        if (name.empty() || !files) {
            dialog->close();
            return;
        }
        QLineEdit *field = files->findChild<QLineEdit *>("fileNameEdit");
        if (!field)
            field = files->findChild<QLineEdit *>();
        field->setText(QString::fromStdString(name));
        if (replace)
            ConfirmReplace();
        QTest::keyClick(field, Qt::Key_Return);
    });
    program.choose("Save Buffer as...");
}

ULONG FormatLength()
{
    return LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)));
}

TEST(Save, WritesTheWholeTextWithCrLfByteForByte)
{
    const std::pair<std::string, std::string> cases[] = {
        {"IRQ 1\nIRQ 2\n", "IRQ 1\r\nIRQ 2\r\n"},
        {"no final break", "no final break"},
        {"caf\xe9 \xff\xfe\n", "caf\xe9 \xff\xfe\r\n"},
        {"lone\rCR\n", "lone\rCR\r\n"},
        {"kept\r\npair\n\n", "kept\r\npair\r\n\r\n"},
        {"tabs\tstay\t\n", "tabs\tstay\t\r\n"},
    };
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
    for (const char *file : {"/proc/gantrel-report.txt", "/dev/full"}) {
        boxes->clear();
        SaveAs(program, file, true);
        ASSERT_EQ(boxes->size(), 1u) << file;
        EXPECT_EQ((*boxes)[0].caption, "Error");
        EXPECT_EQ((*boxes)[0].text, "Unable to write to file.");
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

// The export buffer is the one large allocation of a save. When it cannot be
// had the user is told and the program goes on with its text.
TEST(Save, AnExportBufferThatCannotBeHadIsReportedAndTheTextStays)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit and AddressSanitizer's shadow memory exclude each other";
#endif
    Program program;
    auto *boxes = RecordMessageBoxes();
    std::string text;
    while (text.size() < (40u << 20))
        text += "  0x0000fed00000-0x0000fed003ff : HPET 0  (PNP0103)\n";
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
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].caption, "Error");
    EXPECT_EQ((*boxes)[0].text, "Cannot allocate memory.");
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written without the buffer";
    EXPECT_FALSE(program.runUntilQuit(20)) << "the program goes on";
    EXPECT_EQ(program.viewBytes().size(), text.size());
}

TEST(FileRoutines, WriteBufferToFileReportsEveryFailure)
{
    std::string dir = MakeTempDir();
    const char text[] = "abc";
    EXPECT_EQ(WriteBufferToFile((dir + "/ok").c_str(), 3, text), 0);
    EXPECT_EQ(ReadFile(dir + "/ok"), "abc");
    EXPECT_EQ(WriteBufferToFile(dir.c_str(), 3, text), FILEIO_ERR_WRITE) << "a directory";
    EXPECT_EQ(WriteBufferToFile((dir + "/ok/below").c_str(), 3, text), FILEIO_ERR_WRITE);
    EXPECT_EQ(WriteBufferToFile("/dev/full", 3, text), FILEIO_ERR_WRITE);
    PVOID buffer = nullptr;
    EXPECT_EQ(AllocBuffer(4096, &buffer), 0);
    EXPECT_EQ(DosFreeMem(buffer), (APIRET)NO_ERROR);
}

}  // namespace
