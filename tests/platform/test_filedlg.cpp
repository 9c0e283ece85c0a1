// The Save As dialog, driven as a person would: type a name, press Save or
// Cancel, answer the questions it asks.
#include "wintest.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstring>

namespace {

// These tests operate the dialog from inside its own modal loop. Run does not return until the
// dialog ends, so a test first queues steps in a Script, each a condition and an action, and
// starts it; the steps then find the open dialog or message box, type names and click buttons.
// Request and result share fd_: szFullFile carries the starting folder in and the chosen path out,
// and lReturn tells how the dialog ended. Most outcomes are checked after Run returns, using
// values the steps saved while the dialog was up.
class FileDialog : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SHELLPOSITION;
        frame_ = Own(WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Recorder", "Owner", 0,
                                        NULLHANDLE, 0, &client_));
        ASSERT_NE(frame_, NULLHANDLE);
        ASSERT_TRUE(dir_.isValid());
        std::memset(&fd_, 0, sizeof fd_);
        fd_.cbSize = sizeof fd_;
        fd_.fl = FDS_SAVEAS_DIALOG | FDS_CENTER;
        // Start in the test's own folder.
        QByteArray start = (dir_.path() + "/").toUtf8();
        // The extra byte copies the terminating zero that QByteArray keeps after its data. The
        // trailing slash makes the path name a folder, with no file name chosen yet.
        std::memcpy(fd_.szFullFile, start.constData(), start.size() + 1);
    }
    static QFileDialog *Dialog() { return TopLevel<QFileDialog>(); }
    // Null unless the active modal window is a message box; with only the file dialog up the cast
    // fails. Steps therefore wait on it both for a question to appear and for it to go away.
    static QMessageBox *Question()
    {
        return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    }
    // Finds the button by role, so its label and language do not matter; null when no button has
    // that role.
    static QPushButton *ButtonWithRole(QDialogButtonBox::ButtonRole role)
    {
        auto *box = Dialog()->findChild<QDialogButtonBox *>();
        for (QAbstractButton *b : box->buttons())
            if (box->buttonRole(b) == role)
                return qobject_cast<QPushButton *>(b);
        return nullptr;
    }
    // Types the name into the dialog's name field and presses Save.
    static void SaveAs(const QString &name)
    {
        // This is the object name Qt gives the name field in its own dialog, so the lookup needs
        // Qt's widget dialog rather than the desktop's native one.
        QLineEdit *edit = Dialog()->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        ButtonWithRole(QDialogButtonBox::AcceptRole)->click();
    }
    QString PathOf(const char *name) const { return QDir(dir_.path()).absoluteFilePath(name); }
    HWND Run() { return WinFileDlg(HWND_DESKTOP, client_, &fd_); }

    HWND frame_ = NULLHANDLE, client_ = NULLHANDLE;
    QTemporaryDir dir_;
    FILEDLG fd_;
};

TEST_F(FileDialog, ConfirmedNameComesBackAbsoluteAndTheOwnerWaits)
{
    bool ownerEnabled = true;
    Script script;
    script.When([] { return Dialog() != nullptr; },
                [&] {
                    // The owner's state can only be sampled while the dialog is up. The variable
                    // starts out true, so a step that never ran fails the check below.
                    ownerEnabled = WinIsWindowEnabled(frame_);
                    EXPECT_EQ(Dialog()->acceptMode(), QFileDialog::AcceptSave);
                    SaveAs("report.txt");
                });
    script.Start();
    EXPECT_NE(Run(), NULLHANDLE);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(fd_.lReturn, DID_OK);
    EXPECT_EQ(QString::fromUtf8(fd_.szFullFile), PathOf("report.txt"));
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(WinIsWindowEnabled(frame_));
}

TEST_F(FileDialog, CancelLeavesTheNameAlone)
{
    // Holds the starting folder. Both cases reuse the same record, so the first cancel must leave
    // it intact for the second.
    std::string before = fd_.szFullFile;
    struct {
        const char *how;
        std::function<void()> cancel;
    } cases[] = {
        {"Cancel button", [] { ButtonWithRole(QDialogButtonBox::RejectRole)->click(); }},
        {"Escape", [] { PressKey(Dialog()->focusWidget(), Qt::Key_Escape, {}, "\x1b"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        Script script;
        // The Escape case sends its key to the focused widget, so the step waits for focus as well
        // as for the dialog.
        script.When([] { return Dialog() && Dialog()->focusWidget(); }, c.cancel);
        script.Start();
        // Cancelling still returns a non-null handle; only lReturn tells it from a confirmed name.
        EXPECT_NE(Run(), NULLHANDLE);
        EXPECT_EQ(fd_.lReturn, DID_CANCEL);
        EXPECT_EQ(std::string(fd_.szFullFile), before);
    }
}

// A name that does not fit the record's buffer is refused with a message
// and the dialog stays open for another.
TEST_F(FileDialog, OverlongNameIsRefusedAndTheDialogStaysOpen)
{
    // The folder, a slash and the name: 260 bytes do not fit with the zero, 259 do.
    QString tooLong = QString(CCHMAXPATH - 1 - dir_.path().toUtf8().size(), u'x');
    // With a folder of 20 bytes, tooLong has 260 - 1 - 20 = 239 characters and makes a path of 20
    // + 1 + 239 = 260 bytes; one character fewer makes 259, which leaves room for the zero.
    QString longest = tooLong.chopped(1);
    QString message;
    bool openAfter = false;
    Script script;
    script.When([] { return Dialog() != nullptr; }, [&] { SaveAs(tooLong); })
        .When([] { return Question() != nullptr; },
              [&] {
                  message = Question()->text();
                  Question()->button(QMessageBox::Ok)->click();
              })
        .When([] { return Question() == nullptr; },
              [&] {
                  // Sampled once the message box is gone, to show that the refusal did not close
                  // the dialog with it.
                  openAfter = Dialog() != nullptr;
                  SaveAs(longest);
              });
    script.Start();
    EXPECT_NE(Run(), NULLHANDLE);
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(message.contains("too long")) << message.toStdString();
    EXPECT_TRUE(openAfter);
    EXPECT_EQ(fd_.lReturn, DID_OK);
    EXPECT_EQ(QString::fromUtf8(fd_.szFullFile), PathOf(longest.toUtf8().constData()));
    // The longest accepted path fills the buffer completely, with the zero in its last byte.
    EXPECT_EQ(std::strlen(fd_.szFullFile), std::size_t(CCHMAXPATH - 1));
}

// Replacing an existing file is asked first; No keeps the dialog open.
TEST_F(FileDialog, ReplacingAnExistingFileIsConfirmedFirst)
{
    QFile existing(PathOf("old.txt"));
    // Opening for writing creates an empty file, and its existence is all the question depends on.
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    QString question;
    bool openAfterNo = false;
    Script script;
    // The same name is saved twice: the first question is answered No and the second Yes. The step
    // between them waits for the first box to go, so that its question is not taken for the
    // second.
    script.When([] { return Dialog() != nullptr; }, [] { SaveAs("old.txt"); })
        .When([] { return Question() != nullptr; },
              [&] {
                  question = Question()->text();
                  Question()->button(QMessageBox::No)->click();
              })
        .When([] { return Question() == nullptr; },
              [&] {
                  openAfterNo = Dialog() != nullptr;
                  SaveAs("old.txt");
              })
        .When([] { return Question() != nullptr; },
              [] { Question()->button(QMessageBox::Yes)->click(); });
    script.Start();
    EXPECT_NE(Run(), NULLHANDLE);
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(question.contains("old.txt")) << question.toStdString();
    EXPECT_TRUE(openAfterNo);
    EXPECT_EQ(fd_.lReturn, DID_OK);
    EXPECT_EQ(QString::fromUtf8(fd_.szFullFile), PathOf("old.txt"));
}

TEST_F(FileDialog, NoRecordNoDialog)
{
    // No script is started, because the call has to return at once without entering a modal loop.
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, client_, nullptr), NULLHANDLE);
    EXPECT_EQ(TopLevel<QFileDialog>(), nullptr);
}

}  // namespace
