// Dialogs from templates and message boxes: the modal loop and its owner,
// the ways a button is pressed, default dialog processing, focus, item
// texts, the entry field's limit, and the message box's answers.
#include "wintest.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

// The windows the sequences name, in the order each test gives their handles.
enum { Client, Dialog, FirstTabStop };

// A modal dialog pressed OK: WM_INITDLG first, with the control that gets
// the focus, then the button's command, and the dialog goes.
static const MSGSEQ WmDlgBoxOkSeq[] = {
    {Dialog, WM_INITDLG, PartOf(FirstTabStop)},
    {Dialog, WM_COMMAND, Mp2(DID_OK, 0), Mp2(CMDSRC_PUSHBUTTON, FALSE)},
    {Dialog, WM_DESTROY},
};
// Commands the procedure leaves to default processing keep the dialog
// open: a button, a posted command, then Cancel.
static const MSGSEQ WmCommandsUntilCancelSeq[] = {
    {Dialog, WM_COMMAND, Mp2(IDC_OTHER, 0), Mp2(CMDSRC_PUSHBUTTON, FALSE)},
    {Dialog, WM_COMMAND, Mp(77)},
    {Dialog, WM_COMMAND, Mp2(DID_CANCEL, 0), Mp2(CMDSRC_PUSHBUTTON, FALSE)},
};
// Under a message box the loop goes on: the owner's posted message arrives.
static const MSGSEQ WmUserUnderABoxSeq[] = {
    {Client, WM_USER},
};

namespace {

class Dialogs : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_SHELLPOSITION;
        frame_ = Own(WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Recorder", "Owner", 0,
                                        NULLHANDLE, 0, &client_));
        ASSERT_NE(frame_, NULLHANDLE);
        ProcessUntil([this] { return WinpWidget(frame_)->isVisible(); });
        Received.clear();
    }
    // The dialog shown now, and its push button with the given text.
    static QDialog *ShownDialog() { return TopLevel<QDialog>(); }
    static HWND ShownDialogHandle() { return WinpHandleFromWidget(ShownDialog()); }
    static QPushButton *Button(const char *text)
    {
        QDialog *dialog = ShownDialog();
        if (!dialog)
            return nullptr;
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Dismisses with the command's id on OK and Cancel; the rest goes to
    // default processing, as the program's dialog procedures do.
    static void DismissOnOkAndCancel()
    {
        Answer = [](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM, MRESULT *r) {
            if (msg != WM_COMMAND)
                return false;
            USHORT id = SHORT1FROMMP(mp1);
            if (id != DID_OK && id != DID_CANCEL)
                return false;
            WinDismissDlg(hwnd, id == DID_OK ? 42 : DID_CANCEL);
            *r = MRFROMLONG(0);
            return true;
        };
    }

    HWND frame_ = NULLHANDLE, client_ = NULLHANDLE;
};

// The loop runs until WinDismissDlg, with the owner disabled meanwhile;
// WM_INITDLG comes first, then the button's WM_COMMAND.
TEST_F(Dialogs, ModalLoopRunsUntilDismissedWithTheOwnerDisabled)
{
    DismissOnOkAndCancel();
    bool ownerEnabledMeanwhile = true;
    HWND dialog = NULLHANDLE, ok = NULLHANDLE;
    Script script;
    script.When(
        [] { return Button("OK") != nullptr; },
        [&] {
            dialog = ShownDialogHandle();
            ok = WinpHandleFromWidget(Button("OK"));
            ownerEnabledMeanwhile = WinIsWindowEnabled(frame_) || WinIsWindowEnabled(client_);
            // The icon has id 1 as the button has: the first one created is found.
            EXPECT_NE(qobject_cast<QLabel *>(WinpWidget(WinWindowFromID(dialog, 1))), nullptr);
            Button("OK")->click();
        });
    script.Start();
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, client_, RecordingDlgProc, NULLHANDLE, IDD_ABOUT, nullptr),
              42u);
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(ownerEnabledMeanwhile);
    EXPECT_TRUE(WinIsWindowEnabled(frame_));
    ASSERT_NE(dialog, NULLHANDLE);
    EXPECT_FALSE(WinIsWindow(TestAnchor, dialog));
    OK_SEQUENCE(WmDlgBoxOkSeq, Received, {client_, dialog, ok});
}

// Every way a person presses a button, and the close button, reaches the
// dialog procedure as the command it stands for.
TEST_F(Dialogs, EveryWayOfPressingGivesTheButtonsCommand)
{
    struct {
        const char *how;
        std::function<void()> press;
        ULONG result;
    } cases[] = {
        {"click", [] { Button("&Find")->click(); }, 42},
        {"BM_CLICK",
         [] { WinSendDlgItemMsg(ShownDialogHandle(), DID_CANCEL, BM_CLICK, MPVOID, MPVOID); },
         DID_CANCEL},
        {"Enter on the default button",
         [] { PressKey(ShownDialog()->focusWidget(), Qt::Key_Return, Qt::NoModifier, "\r"); }, 42},
        {"Space on a focused button",
         [] {
             Button("Cancel")->setFocus();
             PressKey(Button("Cancel"), Qt::Key_Space, Qt::NoModifier, " ");
         },
         DID_CANCEL},
        {"Escape",
         [] { PressKey(ShownDialog()->focusWidget(), Qt::Key_Escape, Qt::NoModifier, "\x1b"); },
         DID_CANCEL},
        {"close button", [] { ShownDialog()->close(); }, DID_CANCEL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        Received.clear();
        DismissOnOkAndCancel();
        Script script;
        script.When([] { return Button("&Find") && ShownDialog()->focusWidget(); }, c.press);
        script.Start();
        EXPECT_EQ(WinDlgBox(HWND_DESKTOP, client_, RecordingDlgProc, NULLHANDLE, IDD_FIND, nullptr),
                  c.result);
        EXPECT_EQ(ReceivedOf(WM_COMMAND).size(), 1u);
        EXPECT_TRUE(WinIsWindowEnabled(frame_));
    }
}

// Default processing leaves the dialog open on commands other than those
// the procedure handles.
TEST_F(Dialogs, DefaultProcessingLeavesTheDialogOpenOnOtherCommands)
{
    DismissOnOkAndCancel();
    bool openAfterOther = false;
    HWND dialog = NULLHANDLE;
    Script script;
    script
        .When([] { return Button("Other") != nullptr; },
              [&] {
                  dialog = ShownDialogHandle();
                  Button("Other")->click();
              })
        .When([] { return !ReceivedOf(WM_COMMAND).empty(); },
              [&] {
                  openAfterOther = ShownDialog() != nullptr;
                  WinPostMsg(ShownDialogHandle(), WM_COMMAND, MPFROMSHORT(77), MPVOID);
              })
        .When([] { return ReceivedOf(WM_COMMAND).size() == 2; }, [] { Button("Cancel")->click(); });
    script.Start();
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, client_, RecordingDlgProc, NULLHANDLE, IDD_FIND, nullptr),
              ULONG(DID_CANCEL));
    EXPECT_TRUE(openAfterOther);
    OK_SEQUENCE(WmCommandsUntilCancelSeq, ReceivedOf(WM_COMMAND), {client_, dialog});
}

// FALSE from WM_INITDLG: the first tab stop gets the focus; TRUE: the
// procedure's choice stands.
TEST_F(Dialogs, InitialFocusFollowsWmInitDlgsAnswer)
{
    for (BOOL procSetsFocus : {FALSE, TRUE}) {
        SCOPED_TRACE(procSetsFocus);
        Answer = [procSetsFocus](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM, MRESULT *r) {
            if (msg != WM_INITDLG)
                return false;
            EXPECT_EQ(HWNDFROMMP(mp1), WinWindowFromID(hwnd, IDC_TEXT));
            if (procSetsFocus)
                WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, DID_CANCEL));
            *r = MRFROMLONG(procSetsFocus);
            return true;
        };
        HWND dialog =
            WinLoadDlg(HWND_DESKTOP, client_, RecordingDlgProc, NULLHANDLE, IDD_FIND, nullptr);
        ASSERT_NE(dialog, NULLHANDLE);
        HWND expected = WinWindowFromID(dialog, procSetsFocus ? DID_CANCEL : IDC_TEXT);
        EXPECT_TRUE(ProcessUntil([&] { return WinQueryFocus(HWND_DESKTOP) == expected; }));
        WinDestroyWindow(dialog);
    }
}

// The template's controls: ids, classes, code page 437 texts, placement in
// dialog units from the bottom left.
TEST_F(Dialogs, TemplateBecomesControlsInDialogUnits)
{
    HWND dialog =
        WinLoadDlg(HWND_DESKTOP, client_, RecordingDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
    ASSERT_NE(dialog, NULLHANDLE);
    QWidget *w = WinpWidget(dialog);
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("About \xc3\xa9t\xc3\xa9"));
    QFontMetrics metrics(w->font());
    double ux = metrics.averageCharWidth() / 4.0, uy = metrics.height() / 8.0;
    EXPECT_NEAR(w->width(), 212 * ux, 1);
    EXPECT_NEAR(w->height(), 88 * uy, 1);
    QPushButton *ok = w->findChild<QPushButton *>();
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_NEAR(ok->x(), 81 * ux, 1);
    EXPECT_NEAR(ok->geometry().bottom() + 1, w->height() - 10 * uy, 1);  // 10 units up
    auto *icon = qobject_cast<QLabel *>(WinpWidget(WinWindowFromID(dialog, 1)));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    char text[32];
    EXPECT_EQ(WinQueryWindowText(WinWindowFromID(dialog, 0xFFFF), sizeof text, text), 11);
    EXPECT_STREQ(text, "PM frontend");
    EXPECT_EQ(WinQueryWindow(WinWindowFromID(dialog, 0xFFFF), QW_OWNER), dialog);
    WinDestroyWindow(dialog);
}

// WinQueryDlgItemText copies at most the size given, zero included, and
// returns the characters copied; the entry field's limit holds for typing.
TEST_F(Dialogs, ItemTextAndTextLimit)
{
    HWND dialog =
        WinLoadDlg(HWND_DESKTOP, client_, RecordingDlgProc, NULLHANDLE, IDD_FIND, nullptr);
    ASSERT_NE(dialog, NULLHANDLE);
    char buffer[64];
    EXPECT_EQ(WinQueryDlgItemText(dialog, IDC_TEXT, sizeof buffer, buffer), 0u);
    EXPECT_STREQ(buffer, "");
    ASSERT_TRUE(WinSetDlgItemText(dialog, IDC_TEXT, "hello"));
    struct {
        LONG size;
        ULONG copied;
        const char *text;
    } cases[] = {{1, 0, ""}, {3, 2, "he"}, {5, 4, "hell"}, {6, 5, "hello"}, {60, 5, "hello"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::fill(std::begin(buffer), std::end(buffer), '#');
        EXPECT_EQ(WinQueryDlgItemText(dialog, IDC_TEXT, c.size, buffer), c.copied);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], '#');  // nothing written past the size
    }
    EXPECT_EQ(WinQueryDlgItemText(dialog, 4242, sizeof buffer, buffer), 0u);

    auto *edit = qobject_cast<QLineEdit *>(WinpWidget(WinWindowFromID(dialog, IDC_TEXT)));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dialog, IDC_TEXT, EM_QUERYTEXTLIMIT, MPVOID, MPVOID)),
              32u);
    EXPECT_TRUE(
        LONGFROMMR(WinSendDlgItemMsg(dialog, IDC_TEXT, EM_SETTEXTLIMIT, MPFROMSHORT(7), MPVOID)));
    WinSetDlgItemText(dialog, IDC_TEXT, "");
    for (char c : std::string("abcdefghij"))
        PressKey(edit, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c)));
    EXPECT_EQ(WinQueryDlgItemText(dialog, IDC_TEXT, sizeof buffer, buffer), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    WinDestroyWindow(dialog);
}

// A message box is modal over its owner and answers with the button pressed.
TEST_F(Dialogs, MessageBoxAnswersWithThePressedButton)
{
    struct {
        ULONG style;
        std::function<void(QMessageBox *)> press;
        ULONG result;
        QMessageBox::Icon icon;
    } cases[] = {
        {MB_OK | MB_ERROR | MB_MOVEABLE,
         [](QMessageBox *b) { b->button(QMessageBox::Ok)->click(); }, MBID_OK,
         QMessageBox::Critical},
        {MB_OK | MB_INFORMATION, [](QMessageBox *b) { PressKey(b, Qt::Key_Escape, {}, "\x1b"); },
         MBID_OK, QMessageBox::Information},
        {MB_OK | MB_WARNING, [](QMessageBox *b) { b->close(); }, MBID_OK, QMessageBox::Warning},
        {MB_YESNO | MB_QUERY, [](QMessageBox *b) { b->button(QMessageBox::No)->click(); }, MBID_NO,
         QMessageBox::Question},
        {MB_OKCANCEL, [](QMessageBox *b) { b->close(); }, MBID_CANCEL, QMessageBox::NoIcon},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        bool ownerEnabled = true;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WinPostMsg(client_, WM_USER, MPVOID, MPVOID);  // the loop keeps running under the box
        Received.clear();
        Script script;
        script.When([] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); },
                    [&] {
                        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                        ownerEnabled = WinIsWindowEnabled(frame_);
                        text = box->text() + "|" + box->windowTitle();
                        icon = box->icon();
                        c.press(box);
                    });
        script.Start();
        EXPECT_EQ(WinMessageBox(HWND_DESKTOP, client_, "File too large.", "Error", 0, c.style),
                  c.result);
        EXPECT_FALSE(ownerEnabled);
        EXPECT_TRUE(WinIsWindowEnabled(frame_));
        EXPECT_EQ(text, "File too large.|Error");
        EXPECT_EQ(icon, c.icon);
        OK_SEQUENCE(WmUserUnderABoxSeq, ReceivedBy(client_), {client_});
    }
}

// WM_QUIT during a modal window ends it and stays queued for the main loop.
TEST_F(Dialogs, QuitDuringAModalLoopReachesTheMainLoop)
{
    Script script;
    script.When([] { return Button("OK") != nullptr; },
                [] { WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID); });
    script.Start();
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, client_, RecordingDlgProc, NULLHANDLE, IDD_ABOUT, nullptr),
              ULONG(DID_ERROR));
    QMSG qmsg;
    EXPECT_FALSE(WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0));
    EXPECT_TRUE(WinIsWindowEnabled(frame_));
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, client_, RecordingDlgProc, NULLHANDLE, 4242, nullptr),
              ULONG(DID_ERROR));
}

}  // namespace
