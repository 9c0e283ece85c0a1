// Pointers: the busy and arrow round trip, and hiding and showing kept in
// balance so that the pointer is never left hidden.
#include "wintest.h"

#include <QCursor>
#include <QGuiApplication>

namespace {

using Pointer = WindowTest;

// The shape Qt shows now; ArrowCursor when the layer overrides nothing.
Qt::CursorShape Shape()
{
    const QCursor *c = QGuiApplication::overrideCursor();
    return c ? c->shape() : Qt::ArrowCursor;
}

TEST_F(Pointer, BusyAndArrowRoundTrip)
{
    HPOINTER wait = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
    HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    ASSERT_NE(wait, NULLHANDLE);
    ASSERT_NE(arrow, NULLHANDLE);
    EXPECT_NE(wait, arrow);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, wait));
        EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), wait);
        EXPECT_EQ(Shape(), Qt::WaitCursor);
        EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, wait));  // twice busy is still one override
        EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, arrow));
        EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), arrow);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(WinQuerySysPointer(HWND_DESKTOP, 99, FALSE), NULLHANDLE);
    EXPECT_FALSE(WinSetPointer(HWND_DESKTOP, 0xBAD));
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), arrow);
}

// Show and hide move a level; the pointer is hidden while it is above
// zero. The program's busy pointer without a mouse shows first, hides after.
TEST_F(Pointer, ShowAndHideStayBalanced)
{
    HPOINTER wait = WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
    HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    if (QGuiApplication::platformName() == "offscreen") {
        EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_MOUSEPRESENT), 0);  // no pointing device there
    }
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_POINTERLEVEL), 0);

    struct {
        std::function<void()> step;
        LONG level;
        Qt::CursorShape shape;
    } steps[] = {
        {[&] { WinSetPointer(HWND_DESKTOP, wait); }, 0, Qt::WaitCursor},
        {[] { WinShowPointer(HWND_DESKTOP, TRUE); }, -1, Qt::WaitCursor},
        {[] { WinShowPointer(HWND_DESKTOP, FALSE); }, 0, Qt::WaitCursor},
        {[] { WinShowPointer(HWND_DESKTOP, FALSE); }, 1, Qt::BlankCursor},
        {[] { WinShowPointer(HWND_DESKTOP, FALSE); }, 2, Qt::BlankCursor},
        {[&] { WinSetPointer(HWND_DESKTOP, arrow); }, 2, Qt::BlankCursor},  // still hidden
        {[] { WinShowPointer(HWND_DESKTOP, TRUE); }, 1, Qt::BlankCursor},
        {[] { WinShowPointer(HWND_DESKTOP, TRUE); }, 0, Qt::ArrowCursor},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        steps[i].step();
        EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_POINTERLEVEL), steps[i].level);
        EXPECT_EQ(Shape(), steps[i].shape);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
