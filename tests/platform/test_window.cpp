// Windows and messages: creation and destruction sequences, send against
// post, the loop and WM_QUIT, stale handles, coordinates, focus, update
// control and the font presentation parameter.
#include "wintest.h"

#include <QFontInfo>
#include <QLineEdit>
#include <thread>
#include <set>

// The windows the sequences name, in the order each test gives their handles.
enum { Top, Child, Sibling, Grandchild };

// WM_CREATE comes inside the call, with the creation data.
static const MSGSEQ WmCreateWithDataSeq[] = {
    {Child, WM_CREATE, Arg(0)},
};
// A window that refuses WM_CREATE is destroyed before the call returns.
static const MSGSEQ WmCreateRefusedSeq[] = {
    {Child, WM_CREATE},
    {Child, WM_DESTROY},
};
// The parent first; it destroys its first child itself, with the grandchild;
// the child left over follows.
static const MSGSEQ WmDestroyParentFirstSeq[] = {
    {Top, WM_DESTROY},
    {Child, WM_DESTROY},
    {Grandchild, WM_DESTROY},
    {Sibling, WM_DESTROY},
};
// A sent message runs inside the call.
static const MSGSEQ WmUserSentSeq[] = {
    {Top, WM_USER, Mp(21)},
};
// Posted messages, dispatched by the loop in the order they were posted.
static const MSGSEQ WmUserPostedSeq[] = {
    {Top, WM_USER + 1, Mp(1)},
    {Child, WM_USER + 2, Mp(2)},
    {Top, WM_USER + 1, Mp(3)},
};
// The parent grows from 300 x 200 to 300 x 260.
static const MSGSEQ WmSizeGrownSeq[] = {
    {Top, WM_SIZE, Mp2(300, 200), Mp2(300, 260)},
};

namespace {

class Windows : public WindowTest {
protected:
    // A shown top-level window of the recording class, 300 x 200.
    HWND MakeTopLevel()
    {
        HWND hwnd = Own(WinCreateWindow(HWND_DESKTOP, "Recorder", "top", WS_VISIBLE, 100, 100, 300,
                                        200, NULLHANDLE, HWND_TOP, 7, nullptr, nullptr));
        if (hwnd == NULLHANDLE)
            throw std::runtime_error("no top-level window");
        ProcessUntil([hwnd] { return WinpWidget(hwnd)->isVisible(); });
        return hwnd;
    }
    HWND MakeChild(HWND parent, ULONG id, PCSZ cls = "Recorder")
    {
        return WinCreateWindow(parent, cls, "", WS_VISIBLE, 0, 0, 10, 10, parent, HWND_TOP, id,
                               nullptr, nullptr);
    }
};

TEST_F(Windows, CreateSendsWmCreateDuringTheCallAndFailsWhenItSaysSo)
{
    int ctl = 5;
    HWND seenParent = NULLHANDLE;
    HWND top = MakeTopLevel();
    Answer = [&](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM, MRESULT *r) {
        if (msg != WM_CREATE)
            return false;
        seenParent = WinQueryWindow(hwnd, QW_PARENT);
        *r = MRFROMLONG(PVOIDFROMMP(mp1) == &ctl ? FALSE : TRUE);  // refuse without our data
        return true;
    };
    Received.clear();
    HWND child =
        WinCreateWindow(top, "Recorder", "", 0, 0, 0, 5, 5, top, HWND_TOP, 9, &ctl, nullptr);
    ASSERT_NE(child, NULLHANDLE);
    OK_SEQUENCE(WmCreateWithDataSeq, Received, {top, child}, {&ctl});
    EXPECT_EQ(seenParent, top);
    EXPECT_EQ(WinWindowFromID(top, 9), child);
    EXPECT_EQ(WinQueryWindowUShort(child, QWS_ID), 9);

    Received.clear();
    HWND refused =
        WinCreateWindow(top, "Recorder", "", 0, 0, 0, 5, 5, top, HWND_TOP, 10, nullptr, nullptr);
    EXPECT_EQ(refused, NULLHANDLE);
    const HWND gone = Received.empty() ? NULLHANDLE : Received[0].hwnd;
    OK_SEQUENCE(WmCreateRefusedSeq, Received, {top, gone});
    EXPECT_FALSE(WinIsWindow(TestAnchor, gone));
    EXPECT_EQ(WinWindowFromID(top, 10), NULLHANDLE);
    EXPECT_EQ(
        WinCreateWindow(top, "NoSuchClass", "", 0, 0, 0, 1, 1, top, HWND_TOP, 11, nullptr, nullptr),
        NULLHANDLE);
}

// The parent hears WM_DESTROY first and may destroy a child itself; the
// children left over follow, and the first one is not destroyed twice.
TEST_F(Windows, DestroySendsWmDestroyParentFirstAndToleratesChildrenGoneAlready)
{
    HWND top = MakeTopLevel();
    HWND first = MakeChild(top, 1), second = MakeChild(top, 2);
    HWND grandchild = MakeChild(first, 3);
    Answer = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM, MRESULT *r) {
        if (msg == WM_DESTROY && hwnd == top)
            WinDestroyWindow(first);
        *r = MRFROMLONG(0);
        return msg == WM_DESTROY;
    };
    Received.clear();
    EXPECT_TRUE(WinDestroyWindow(top));
    OK_SEQUENCE(WmDestroyParentFirstSeq, Received, {top, first, second, grandchild});
    for (HWND hwnd : {top, first, second, grandchild}) {
        EXPECT_FALSE(WinIsWindow(TestAnchor, hwnd));
        EXPECT_FALSE(WinDestroyWindow(hwnd));
        EXPECT_EQ(WinpWidget(hwnd), nullptr);
    }
}

TEST_F(Windows, SendRunsAtOnceAndPostWaitsForTheLoopInOrder)
{
    HWND top = MakeTopLevel();
    HWND other = MakeChild(top, 1);
    Answer = [](HWND, ULONG msg, MPARAM mp1, MPARAM, MRESULT *r) {
        *r = MRFROMLONG(LONGFROMMP(mp1) * 2);
        return msg == WM_USER;
    };
    Received.clear();
    EXPECT_EQ(LONGFROMMR(WinSendMsg(top, WM_USER, MPFROMLONG(21), MPVOID)), 42u);
    OK_SEQUENCE(WmUserSentSeq, Received, {top});

    Received.clear();
    EXPECT_TRUE(WinPostMsg(top, WM_USER + 1, MPFROMLONG(1), MPVOID));
    EXPECT_TRUE(WinPostMsg(other, WM_USER + 2, MPFROMLONG(2), MPVOID));
    EXPECT_TRUE(WinPostMsg(top, WM_USER + 1, MPFROMLONG(3), MPVOID));
    EXPECT_TRUE(Received.empty());

    QMSG qmsg;
    // A peek without removal leaves the message where it is; a filter picks.
    ASSERT_TRUE(WinPeekMsg(TestAnchor, &qmsg, other, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(qmsg.msg, ULONG(WM_USER + 2));
    ASSERT_TRUE(WinPeekMsg(TestAnchor, &qmsg, NULLHANDLE, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
    EXPECT_EQ(qmsg.hwnd, other);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0));
        WinDispatchMsg(TestAnchor, &qmsg);
    }
    OK_SEQUENCE(WmUserPostedSeq, Received, {top, other});
    EXPECT_FALSE(WinPeekMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE));

    // Messages for a window that is destroyed meanwhile are dropped with it.
    WinPostMsg(other, WM_USER + 2, MPVOID, MPVOID);
    WinDestroyWindow(other);
    EXPECT_FALSE(WinPeekMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE));
}

TEST_F(Windows, WmCloseByDefaultEndsTheLoop)
{
    HWND top = MakeTopLevel();
    QMSG qmsg;
    WinPostMsg(top, WM_CLOSE, MPVOID, MPVOID);
    ASSERT_TRUE(WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0));
    EXPECT_EQ(qmsg.msg, ULONG(WM_CLOSE));
    WinDispatchMsg(TestAnchor, &qmsg);
    EXPECT_FALSE(WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0));
    EXPECT_EQ(qmsg.msg, ULONG(WM_QUIT));
    EXPECT_TRUE(WinIsWindow(TestAnchor, top));
}

// Posts from other threads arrive, each thread's in its order, and wake a
// loop that is waiting for messages.
TEST_F(Windows, PostsFromOtherThreadsWakeTheLoopInOrder)
{
    HWND top = MakeTopLevel();
    constexpr int Threads = 4, Each = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < Threads; ++t)
        posters.emplace_back([top, t] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (int i = 0; i < Each; ++i)
                WinPostMsg(top, WM_USER + 7, MPFROMLONG(t), MPFROMLONG(i));
        });
    std::vector<int> next(Threads, 0);
    int outOfOrder = 0;
    QMSG qmsg;
    for (int got = 0; got < Threads * Each;) {
        ASSERT_TRUE(WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0));
        if (qmsg.msg != WM_USER + 7)
            continue;
        const int t = static_cast<int>(LONGFROMMP(qmsg.mp1));
        outOfOrder += static_cast<int>(LONGFROMMP(qmsg.mp2)) != next[t]++;
        ++got;
    }
    for (std::thread &poster : posters)
        poster.join();
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(next, std::vector<int>(Threads, Each));
}

// Every call given a destroyed handle or a value that never was one fails
// cleanly, and a destroyed handle's value does not come back soon.
TEST_F(Windows, StaleAndGarbageHandlesFailCleanly)
{
    HWND top = MakeTopLevel();
    HWND dead = MakeChild(top, 1);
    WinDestroyWindow(dead);
    for (HWND bad :
         {dead, HWND(0), HWND(0xDEADBEEF), HWND(0x10), dead + 0x10000, HWND(0xFFFFFFFF)}) {
        SCOPED_TRACE(bad);
        char text[8] = "xyz";
        SWP swp;
        RECTL rect;
        EXPECT_EQ(WinSendMsg(bad, WM_USER, MPVOID, MPVOID), MRFROMLONG(0));
        if (bad != 0) {
            EXPECT_FALSE(WinPostMsg(bad, WM_USER, MPVOID, MPVOID));
        }
        EXPECT_FALSE(WinDestroyWindow(bad));
        EXPECT_FALSE(WinIsWindow(TestAnchor, bad));
        EXPECT_EQ(WinCreateWindow(bad, "Recorder", "", 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP, 1,
                                  nullptr, nullptr),
                  NULLHANDLE);
        EXPECT_FALSE(WinSetWindowPos(bad, HWND_TOP, 0, 0, 1, 1, SWP_SIZE | SWP_MOVE));
        EXPECT_FALSE(WinQueryWindowPos(bad, &swp));
        EXPECT_FALSE(WinQueryWindowRect(bad, &rect));
        EXPECT_FALSE(WinShowWindow(bad, TRUE));
        EXPECT_FALSE(WinIsWindowVisible(bad));
        EXPECT_FALSE(WinEnableWindow(bad, TRUE));
        EXPECT_FALSE(WinIsWindowEnabled(bad));
        EXPECT_FALSE(WinSetFocus(HWND_DESKTOP, bad));
        EXPECT_FALSE(WinEnableWindowUpdate(bad, TRUE));
        EXPECT_FALSE(WinInvalidateRect(bad, nullptr, TRUE));
        EXPECT_FALSE(WinSetPresParam(bad, PP_FONTNAMESIZE, 10, (PVOID) "8.Courier"));
        EXPECT_FALSE(WinSetWindowText(bad, "x"));
        EXPECT_EQ(WinQueryWindowText(bad, sizeof text, text), 0);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(WinQueryWindowTextLength(bad), 0);
        EXPECT_EQ(WinQueryWindow(bad, QW_PARENT), NULLHANDLE);
        EXPECT_EQ(WinWindowFromID(bad, 1), NULLHANDLE);
        EXPECT_EQ(WinQueryWindowUShort(bad, QWS_ID), 0);
        EXPECT_EQ(WinProcessDlg(bad), ULONG(DID_ERROR));
        EXPECT_FALSE(WinDismissDlg(bad, 1));
        EXPECT_EQ(WinSendDlgItemMsg(bad, 1, WM_USER, MPVOID, MPVOID), MRFROMLONG(0));
        EXPECT_FALSE(WinSetDlgItemText(bad, 1, "x"));
        EXPECT_EQ(WinQueryDlgItemText(bad, 1, sizeof text, text), 0u);
        EXPECT_EQ(WinpWidget(bad), nullptr);
    }
    std::set<HWND> later;
    for (int i = 0; i < 200; ++i) {
        HWND h = MakeChild(top, 100 + i);
        later.insert(h);
        if (i % 2)
            WinDestroyWindow(h);
    }
    EXPECT_FALSE(later.count(dead));
}

// The program's coordinates have their origin at the parent's bottom left.
TEST_F(Windows, PositionsAreFromTheBottomLeftOfTheParent)
{
    HWND top = MakeTopLevel();
    HWND child = MakeChild(top, 1);
    QWidget *w = WinpWidget(child);
    struct {
        LONG x, y, cx, cy;
        QRect qt;
    } cases[] = {
        {0, 0, 300, 200, QRect(0, 0, 300, 200)},  // covers the parent exactly
        {10, 20, 50, 30, QRect(10, 150, 50, 30)},
        {0, 0, 40, 40, QRect(0, 160, 40, 40)},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(WinSetWindowPos(child, HWND_TOP, c.x, c.y, c.cx, c.cy, SWP_SIZE | SWP_MOVE));
        EXPECT_EQ(w->geometry(), c.qt);
        SWP swp;
        ASSERT_TRUE(WinQueryWindowPos(child, &swp));
        EXPECT_EQ(std::tuple(swp.x, swp.y, swp.cx, swp.cy), std::tuple(c.x, c.y, c.cx, c.cy));
        RECTL rect;
        ASSERT_TRUE(WinQueryWindowRect(child, &rect));
        EXPECT_EQ(std::tuple(rect.xLeft, rect.yBottom, rect.xRight, rect.yTop),
                  std::tuple(0, 0, c.cx, c.cy));
    }
    // Moving alone keeps the size; sizing alone keeps the bottom-left corner.
    WinSetWindowPos(child, HWND_TOP, 5, 6, 0, 0, SWP_MOVE);
    EXPECT_EQ(w->geometry(), QRect(5, 154, 40, 40));
    WinSetWindowPos(child, HWND_TOP, 0, 0, 20, 10, SWP_SIZE);
    EXPECT_EQ(w->geometry(), QRect(5, 184, 20, 10));

    // When the parent grows, the child keeps its distance from the bottom,
    // and the parent hears WM_SIZE with the old and the new size.
    Received.clear();
    WinpWidget(top)->resize(300, 260);
    ProcessUntil([&] { return !ReceivedOf(WM_SIZE).empty(); });
    SWP swp;
    WinQueryWindowPos(child, &swp);
    EXPECT_EQ(std::tuple(swp.x, swp.y), std::tuple(5, 6));
    OK_SEQUENCE(WmSizeGrownSeq, ReceivedOf(WM_SIZE), {top});
}

TEST_F(Windows, FocusVisibilityEnablingAndUpdates)
{
    HWND top = MakeTopLevel();
    HWND a = MakeChild(top, 1, WC_ENTRYFIELD), b = MakeChild(top, 2, WC_ENTRYFIELD);
    for (HWND target : {a, b, a}) {
        EXPECT_TRUE(WinSetFocus(HWND_DESKTOP, target));
        EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), target);
    }
    EXPECT_TRUE(WinEnableWindow(b, FALSE));
    EXPECT_FALSE(WinIsWindowEnabled(b));
    EXPECT_FALSE(WinSetFocus(HWND_DESKTOP, b));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), a);
    EXPECT_TRUE(WinShowWindow(a, FALSE));
    EXPECT_FALSE(WinIsWindowVisible(a));
    EXPECT_EQ(WinQueryWindowULong(a, QWL_STYLE) & WS_VISIBLE, 0u);
    EXPECT_EQ(WinQueryWindowULong(b, QWL_STYLE) & WS_DISABLED, WS_DISABLED);

    // With updates off nothing repaints, however it is invalidated; turned
    // back on, an invalidation repaints the children too.
    WinShowWindow(a, TRUE);
    int paints = 0;
    struct Counter : QObject {
        int *n;
        explicit Counter(int *count) : n(count) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            *n += e->type() == QEvent::Paint;
            return false;
        }
    } counter(&paints);
    WinpWidget(a)->installEventFilter(&counter);
    ProcessFor(100);
    EXPECT_TRUE(WinEnableWindowUpdate(top, FALSE));
    paints = 0;
    EXPECT_TRUE(WinInvalidateRect(top, nullptr, TRUE));
    ProcessFor(200);
    EXPECT_EQ(paints, 0);
    EXPECT_TRUE(WinEnableWindowUpdate(top, TRUE));
    EXPECT_TRUE(WinInvalidateRect(top, nullptr, TRUE));
    EXPECT_TRUE(ProcessUntil([&] { return paints > 0; }));
    WinpWidget(a)->removeEventFilter(&counter);
}

TEST_F(Windows, FontPresentationParameterSetsAFixedPitchFace)
{
    HWND top = MakeTopLevel();
    HWND child = MakeChild(top, 1);
    ASSERT_TRUE(WinSetPresParam(child, PP_FONTNAMESIZE, 10, (PVOID) "8.Courier"));
    QFont font = WinpWidget(child)->font();
    EXPECT_EQ(font.pointSize(), 8);
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << font.family().toStdString();
    char buffer[32] = {};
    ULONG id = 0;
    EXPECT_EQ(WinQueryPresParam(child, PP_FONTNAMESIZE, 0, &id, sizeof buffer, buffer, 0), 10u);
    EXPECT_EQ(id, ULONG(PP_FONTNAMESIZE));
    EXPECT_STREQ(buffer, "8.Courier");

    // Malformed values are refused and leave the font alone.
    for (const char *bad : {"Courier", ".Courier", "8.", "x.Courier", "", "0.Courier"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(WinSetPresParam(child, PP_FONTNAMESIZE, ULONG(strlen(bad) + 1), (PVOID)bad));
    }
    EXPECT_FALSE(WinSetPresParam(child, 99, 10, (PVOID) "8.Courier"));
    EXPECT_EQ(WinpWidget(child)->font().pointSize(), 8);
    // The length given bounds what is read.
    ASSERT_TRUE(WinSetPresParam(child, PP_FONTNAMESIZE, 7, (PVOID) "12.Courier"));
    EXPECT_EQ(WinpWidget(child)->font().pointSize(), 12);
    EXPECT_EQ(WinQueryPresParam(child, PP_FONTNAMESIZE, 0, &id, sizeof buffer, buffer, 0), 8u);
    EXPECT_STREQ(buffer, "12.Cour");
}

TEST_F(Windows, WindowTextIsCopiedWithItsZeroAndNeverSplitsACharacter)
{
    HWND top = MakeTopLevel();
    ASSERT_TRUE(WinSetWindowText(top, "h\xc3\xa9llo"));  // "héllo": é is two bytes
    EXPECT_EQ(WinpWidget(top)->windowTitle(), QString::fromUtf8("h\xc3\xa9llo"));
    EXPECT_EQ(WinQueryWindowTextLength(top), 6);
    struct {
        LONG size;
        LONG copied;
        const char *text;
    } cases[] = {{0, 0, "#"},
                 {1, 0, ""},
                 {2, 1, "h"},
                 {3, 1, "h"},
                 {4, 3, "h\xc3\xa9"},
                 {7, 6, "h\xc3\xa9llo"},
                 {50, 6, "h\xc3\xa9llo"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[64] = "#";
        EXPECT_EQ(WinQueryWindowText(top, c.size, buffer), c.copied);
        EXPECT_STREQ(buffer, c.text);
    }
}

}  // namespace
