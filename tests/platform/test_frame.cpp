// The standard frame: what its client receives on creation, resize, menu
// drop-down, menu choice, accelerator key and close; the MM_ messages; the
// menu texts and the icon.
#include "wintest.h"

#include <QAction>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

// The windows the sequences name, in the order each test gives their handles.
enum { Client, Menu };

// What the client receives first: WM_CREATE inside WinCreateStdWindow, then
// its size before the call returns.
static const MSGSEQ WmCreateClientSeq[] = {
    {Client, WM_CREATE}, {Client, WM_SIZE, AnyParam, Arg(0)},  // the client's size
};
// A resize of the frame: the client's old size and its new one.
static const MSGSEQ WmSizeClientSeq[] = {
    {Client, WM_SIZE, Arg(0), Arg(1)},
};
// A drop-down about to show: its id, and the menu bar.
static const MSGSEQ WmInitMenuSeq[] = {
    {Client, WM_INITMENU, Arg(0), PartOf(Menu)},
};
// A menu item chosen: its id, from a menu.
static const MSGSEQ WmCommandFromMenuSeq[] = {
    {Client, WM_COMMAND, Arg(0), Mp2(CMDSRC_MENU, FALSE)},
};
// An accelerator key: the command of the table, from an accelerator.
static const MSGSEQ WmCommandFromAcceleratorSeq[] = {
    {Client, WM_COMMAND, Arg(0), Mp2(CMDSRC_ACCELERATOR, FALSE)},
};
// The frame's close button asks the client.
static const MSGSEQ WmCloseSeq[] = {
    {Client, WM_CLOSE},
};
// The frame destroyed takes the client with it.
static const MSGSEQ WmDestroySeq[] = {
    {Client, WM_DESTROY},
};

namespace {

class Frame : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ULONG flags = FCF_STANDARD;
        Answer = [this](HWND hwnd, ULONG msg, MPARAM, MPARAM mp2, MRESULT *) {
            if (msg == WM_CREATE)
                parentAtCreate_ = WinQueryWindow(hwnd, QW_PARENT);
            // Like the program: a child that covers the client on every WM_SIZE.
            if (msg == WM_SIZE && view_)
                WinSetWindowPos(view_, HWND_TOP, 0, 0, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2),
                                SWP_SIZE | SWP_MOVE);
            return false;
        };
        frame_ = Own(WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Recorder", "Gantrel", 0,
                                        NULLHANDLE, 1, &client_));
        ASSERT_NE(frame_, NULLHANDLE);
        ASSERT_NE(client_, NULLHANDLE);
        createdWith_ = Received;
        view_ = WinCreateWindow(client_, WC_ENTRYFIELD, "abc", WS_VISIBLE, 0, 0, 0, 0, client_,
                                HWND_TOP, 13, nullptr, nullptr);
        menu_ = WinWindowFromID(frame_, FID_MENU);
        ProcessUntil([this] { return WinpWidget(frame_)->isVisible(); });
        Received.clear();
    }
    QAction *ActionOf(USHORT id)
    {
        for (QAction *a : WinpWidget(menu_)->findChildren<QAction *>())
            if (a->text() == ActionText(id))
                return a;
        return nullptr;
    }
    QMenu *DropDown(const char *title)
    {
        for (QMenu *m : WinpWidget(menu_)->findChildren<QMenu *>())
            if (m->title() == title)
                return m;
        return nullptr;
    }
    static QString ActionText(USHORT id)
    {
        switch (id) {
        case IDM_SAVEAS: return "Save Buffer &as...";
        case IDM_EXIT: return "E&xit";
        case IDM_COPY: return "&Copy";
        case IDM_SELECTALL: return "Select &All\tCtrl+A";
        case IDM_FIND: return "&Find...\tCtrl+F";
        case IDM_FISH: return QString::fromUtf8("Fish && Chips \xc3\xa9");
        case IDM_ABOUT: return "&About...";
        default: return {};
        }
    }
    std::vector<MSGRECORD> Commands()
    {
        DispatchQueued();
        return ReceivedOf(WM_COMMAND);
    }

    HWND frame_ = NULLHANDLE, client_ = NULLHANDLE, menu_ = NULLHANDLE, view_ = NULLHANDLE;
    HWND parentAtCreate_ = NULLHANDLE;
    std::vector<MSGRECORD> createdWith_;
};

TEST_F(Frame, ClientIsCreatedInsideTheCallAndSizedBeforeItReturns)
{
    ASSERT_GE(createdWith_.size(), 2u);
    QWidget *client = WinpWidget(client_);
    OK_SEQUENCE(WmCreateClientSeq, Head(createdWith_, 2), {client_},
                {MPFROM2SHORT(client->width(), client->height())});
    EXPECT_EQ(parentAtCreate_, frame_);
    EXPECT_GE(WinpWidget(frame_)->width(), 640);
    EXPECT_GE(WinpWidget(frame_)->height(), 480);

    EXPECT_EQ(WinQueryWindow(client_, QW_PARENT), frame_);
    EXPECT_EQ(WinWindowFromID(frame_, FID_CLIENT), client_);
    EXPECT_EQ(WinQueryWindow(menu_, QW_PARENT), frame_);
    EXPECT_NE(qobject_cast<QMenuBar *>(WinpWidget(menu_)), nullptr);
    EXPECT_EQ(WinpWidget(frame_)->windowTitle(), "Gantrel");
    EXPECT_FALSE(WinpWidget(frame_)->windowIcon().isNull());
    EXPECT_NE(LONGFROMMR(WinSendMsg(frame_, WM_QUERYICON, MPVOID, MPVOID)), 0u);
    // The client fills the frame below the menu bar.
    EXPECT_EQ(client->width(), WinpWidget(frame_)->width());
    EXPECT_EQ(client->geometry().top(), WinpWidget(menu_)->geometry().bottom() + 1);
}

// The icon takes one image per size, colour before monochrome, in the
// sixteen standard colours with '.' transparent.
TEST_F(Frame, IconIsBuiltFromTheBestImageOfEachSize)
{
    QIcon icon = WinpWidget(frame_)->windowIcon();
    QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(4, 4)));
    EXPECT_TRUE(sizes.contains(QSize(8, 8)));
    QImage small = icon.pixmap(QSize(4, 4)).toImage();
    ASSERT_EQ(small.size(), QSize(4, 4));
    EXPECT_EQ(small.pixel(0, 0), 0xFFFF5555u);  // 'c' light red, not the mono image's black
    EXPECT_EQ(small.pixel(3, 0), 0xFF5555FFu);  // '9' light blue
    EXPECT_EQ(qAlpha(small.pixel(1, 0)), 0);  // '.'
    EXPECT_EQ(small.pixel(1, 1), 0xFFFFFF55u);  // 'e' yellow
}

TEST_F(Frame, ResizeAndMaximiseSendTheNewClientSize)
{
    QWidget *frame = WinpWidget(frame_);
    QWidget *client = WinpWidget(client_);
    QSize before = client->size();
    frame->resize(frame->width() - 100, frame->height() - 50);
    ASSERT_TRUE(ProcessUntil([&] { return !ReceivedOf(WM_SIZE).empty(); }));
    OK_SEQUENCE(WmSizeClientSeq, ReceivedOf(WM_SIZE), {client_},
                {MPFROM2SHORT(before.width(), before.height()),
                 MPFROM2SHORT(client->width(), client->height())});
    EXPECT_EQ(client->size(), before - QSize(100, 50));
    EXPECT_EQ(WinpWidget(view_)->geometry(), client->rect());

    Received.clear();
    frame->showMaximized();
    ASSERT_TRUE(ProcessUntil([&] { return frame->isMaximized() && !ReceivedOf(WM_SIZE).empty(); }));
    ProcessFor(50);
    const auto sizes = ReceivedOf(WM_SIZE);
    EXPECT_EQ(sizes.back().mp2, MPFROM2SHORT(client->width(), client->height()));
    EXPECT_GT(client->width(), before.width() - 100);
    EXPECT_EQ(WinpWidget(view_)->geometry(), client->rect());
    frame->showNormal();
}

// WM_INITMENU is sent before the drop-down shows, so the states set in
// answer are the ones the user sees; the real menu and MM_SELECTITEM agree.
TEST_F(Frame, DropDownSendsWmInitMenuBeforeItShows)
{
    bool visibleAtInit = true;
    Answer = [&](HWND, ULONG msg, MPARAM mp1, MPARAM, MRESULT *r) {
        if (msg != WM_INITMENU)
            return false;
        visibleAtInit = DropDown("&File")->isVisible();
        if (SHORT1FROMMP(mp1) == IDM_FILE)
            WinSendMsg(menu_, MM_SETITEMATTR, MPFROM2SHORT(IDM_SAVEAS, TRUE),
                       MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
        *r = MRFROMLONG(0);
        return true;
    };
    QMenu *file = DropDown("&File");
    ASSERT_NE(file, nullptr);
    file->popup(QPoint(10, 10));
    OK_SEQUENCE(WmInitMenuSeq, Received, {client_, menu_}, {MPFROM2SHORT(IDM_FILE, 0)});
    EXPECT_FALSE(visibleAtInit);
    EXPECT_FALSE(ActionOf(IDM_SAVEAS)->isEnabled());
    file->hide();

    struct {
        USHORT id;
        const char *title;
    } cases[] = {{IDM_EDIT, "&Edit"}, {IDM_HELP, "&Help"}, {IDM_FILE, "&File"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        Received.clear();
        EXPECT_TRUE(
            LONGFROMMR(WinSendMsg(menu_, MM_SELECTITEM, MPFROM2SHORT(c.id, FALSE), MPVOID)));
        OK_SEQUENCE(WmInitMenuSeq, Received, {client_, menu_}, {MPFROM2SHORT(c.id, 0)});
        EXPECT_TRUE(DropDown(c.title)->isVisible());
        DropDown(c.title)->hide();
    }
}

// A chosen item posts WM_COMMAND: it arrives through the loop, once.
TEST_F(Frame, ChosenItemPostsOneWmCommand)
{
    ActionOf(IDM_COPY)->trigger();
    EXPECT_TRUE(Received.empty());
    OK_SEQUENCE(WmCommandFromMenuSeq, Commands(), {client_}, {MPFROM2SHORT(IDM_COPY, 0)});
    Received.clear();
    EXPECT_TRUE(
        LONGFROMMR(WinSendMsg(menu_, MM_SELECTITEM, MPFROM2SHORT(IDM_ABOUT, TRUE), MPVOID)));
    OK_SEQUENCE(WmCommandFromMenuSeq, Commands(), {client_}, {MPFROM2SHORT(IDM_ABOUT, 0)});
    // A disabled item cannot be chosen either way.
    Received.clear();
    WinSendMsg(menu_, MM_SETITEMATTR, MPFROM2SHORT(IDM_COPY, TRUE),
               MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    ActionOf(IDM_COPY)->trigger();
    EXPECT_FALSE(
        LONGFROMMR(WinSendMsg(menu_, MM_SELECTITEM, MPFROM2SHORT(IDM_COPY, TRUE), MPVOID)));
    EXPECT_TRUE(Commands().empty());
}

// The accelerator table sees the key before the focused widget, in either
// letter case and Shift state, and turns it into exactly one command.
TEST_F(Frame, AcceleratorKeysBecomeOneCommandAndNeverReachTheFocusedWidget)
{
    auto *edit = qobject_cast<QLineEdit *>(WinpWidget(view_));
    ASSERT_NE(edit, nullptr);
    WinSetFocus(HWND_DESKTOP, view_);
    ProcessUntil([&] { return edit->hasFocus(); });
    struct {
        int key;
        Qt::KeyboardModifiers mods;
        const char *text;
        USHORT command;
    } cases[] = {
        {Qt::Key_A, Qt::ControlModifier, "\x01", IDM_SELECTALL},
        {Qt::Key_A, Qt::ControlModifier, "a", IDM_SELECTALL},
        {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, "A", IDM_SELECTALL},
        {Qt::Key_F, Qt::ControlModifier, "\x06", IDM_FIND},
        {Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, "F", IDM_FIND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Received.clear();
        edit->setText("abc");
        edit->setCursorPosition(3);
        PressKey(edit, c.key, c.mods, c.text);
        OK_SEQUENCE(WmCommandFromAcceleratorSeq, Commands(), {client_},
                    {MPFROM2SHORT(c.command, 0)});
        EXPECT_FALSE(edit->hasSelectedText());  // the line edit's own Ctrl+A did not run
        EXPECT_EQ(edit->text(), "abc");
    }
    // Other keys are the widget's.
    Received.clear();
    PressKey(edit, Qt::Key_X, Qt::NoModifier, "x");
    PressKey(edit, Qt::Key_A, Qt::AltModifier, "");
    PressKey(edit, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier, "");
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(edit->text(), "abcx");
}

TEST_F(Frame, SetItemAttrReachesItemsOfDropDowns)
{
    struct {
        USHORT id;
        BOOL deep;
        USHORT mask, value;
        BOOL found;
        bool enabledAfter;
    } cases[] = {
        {IDM_SAVEAS, TRUE, MIA_DISABLED, MIA_DISABLED, TRUE, false},
        {IDM_SAVEAS, TRUE, MIA_DISABLED, 0, TRUE, true},
        {IDM_SAVEAS, FALSE, MIA_DISABLED, MIA_DISABLED, FALSE, true},  // not at the top level
        {IDM_FIND, TRUE, MIA_DISABLED, MIA_DISABLED, TRUE, false},
        {IDM_FIND, TRUE, MIA_CHECKED, MIA_CHECKED, TRUE, false},  // other bits leave it alone
        {IDM_FIND, TRUE, MIA_DISABLED, 0, TRUE, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.deep << " " << c.value);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(menu_, MM_SETITEMATTR, MPFROM2SHORT(c.id, c.deep),
                                        MPFROM2SHORT(c.mask, c.value))),
                  c.found);
        EXPECT_EQ(ActionOf(c.id)->isEnabled(), c.enabledAfter);
        EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu_, MM_QUERYITEMATTR, MPFROM2SHORT(c.id, TRUE),
                                          MPFROMSHORT(MIA_DISABLED))),
                  c.enabledAfter ? 0 : MIA_DISABLED);
    }
    EXPECT_FALSE(LONGFROMMR(WinSendMsg(menu_, MM_SETITEMATTR, MPFROM2SHORT(9999, TRUE),
                                       MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED))));
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu_, MM_QUERYITEMATTR, MPFROM2SHORT(IDM_FIND, TRUE),
                                      MPFROMSHORT(MIA_CHECKED))),
              MIA_CHECKED);
}

// Menu texts: the template's text comes back as it was; on screen the
// tilde is the mnemonic, a literal '&' stays one, code page 437 is
// converted, and the hint after the tab is shown but never a Qt shortcut.
TEST_F(Frame, MenuTextsAndPositions)
{
    char buffer[64];
    EXPECT_EQ(LONGFROMMR(WinSendMsg(menu_, MM_QUERYITEMTEXT, MPFROM2SHORT(IDM_SELECTALL, 64),
                                    MPFROMP(buffer))),
              18u);
    EXPECT_STREQ(buffer, "Select ~All\tCtrl+A");
    EXPECT_EQ(LONGFROMMR(
                  WinSendMsg(menu_, MM_QUERYITEMTEXT, MPFROM2SHORT(IDM_FISH, 64), MPFROMP(buffer))),
              14u);
    EXPECT_STREQ(buffer, "Fish & Chips \x82");
    EXPECT_EQ(
        LONGFROMMR(WinSendMsg(menu_, MM_QUERYITEMTEXT, MPFROM2SHORT(IDM_EXIT, 3), MPFROMP(buffer))),
        2u);
    EXPECT_STREQ(buffer, "E~");
    for (USHORT id :
         {IDM_SAVEAS, IDM_EXIT, IDM_COPY, IDM_SELECTALL, IDM_FIND, IDM_FISH, IDM_ABOUT}) {
        SCOPED_TRACE(id);
        QAction *action = ActionOf(id);
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->shortcut().isEmpty());
        EXPECT_TRUE(action->isEnabled());
    }
    EXPECT_EQ(LONGFROMMR(WinSendMsg(menu_, MM_QUERYITEMCOUNT, MPVOID, MPVOID)), 3u);
    USHORT ids[] = {IDM_FILE, IDM_EDIT, IDM_HELP};
    for (ULONG i = 0; i < 3; ++i)
        EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu_, MM_ITEMIDFROMPOSITION, MPFROMLONG(i), MPVOID)),
                  ids[i]);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu_, MM_ITEMIDFROMPOSITION, MPFROMLONG(3), MPVOID)),
              0xFFFF);
}

// The close button asks the client; the frame stays until the program
// destroys it, and the default answer ends the loop.
TEST_F(Frame, CloseButtonBecomesWmCloseAndDefaultProcessingQuits)
{
    QWidget *frame = WinpWidget(frame_);
    frame->close();
    EXPECT_TRUE(frame->isVisible());
    QMSG qmsg;
    ASSERT_TRUE(WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0));
    EXPECT_EQ(std::tuple(qmsg.hwnd, qmsg.msg), std::tuple(client_, ULONG(WM_CLOSE)));
    WinDispatchMsg(TestAnchor, &qmsg);
    OK_SEQUENCE(WmCloseSeq, ReceivedBy(client_), {client_});
    EXPECT_FALSE(WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0));
    EXPECT_EQ(qmsg.msg, ULONG(WM_QUIT));
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(WinIsWindow(TestAnchor, frame_));
}

// Destroying the frame takes the client and the menu with it.
TEST_F(Frame, DestroyingTheFrameDestroysItsControls)
{
    EXPECT_TRUE(WinDestroyWindow(frame_));
    OK_SEQUENCE(WmDestroySeq, ReceivedBy(client_), {client_});
    for (HWND h : {frame_, client_, menu_, view_})
        EXPECT_FALSE(WinIsWindow(TestAnchor, h));
}

}  // namespace
