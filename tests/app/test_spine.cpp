// The main window as a person meets it: menus, keys, resizing, closing.
#include "program.h"
#include "winwidget.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QMenu>
#include <QMenuBar>

namespace {

// One drop-down menu as the test expects it. Texts are kept in the form the menu messages return,
// with '~' before the mnemonic and a tab before the key name; Shown converts them for comparison
// with Qt.
struct MenuRow {
    const char *menu;
    std::vector<std::pair<USHORT, const char *>> items;  // id 0: separator
};

// Compared by position as well as by content, so a menu or item that is added, removed or moved in
// the program needs the same change here. The number of menus is also written out in the test
// below.
const MenuRow MenuLayout[] = {
    {"~File",
     {{IDM_SAVEAS, "Save Buffer ~as..."},
      {IDM_SAVEDATA, "Save report ~data..."},
      {0, nullptr},
      {IDM_EXIT, "E~xit"}}},
    {"~Edit",
     {{IDM_UNDO, "~Undo"},
      {0, nullptr},
      {IDM_CUT, "Cu~t"},
      {IDM_COPY, "~Copy"},
      {IDM_PASTE, "~Paste"},
      {IDM_CLEAR, "Cl~ear"},
      {0, nullptr},
      {IDM_SELECTALL, "Select ~All\tCtrl+A"},
      {0, nullptr},
      {IDM_FIND, "~Find...\tCtrl+F"},
      {IDM_FINDNEXT, "Find ~next\tF3"}}},
    {"~Commands",
     {{401, "~Physical view"},
      {402, "Physical view with planar chipset"},
      {403, "Driver view"},
      {404, "Driver view - with snoopers"},
      {405, "Driver view with planar chipset"},
      {406, "Detected view - Current boot tree only"},
      {407, "Detected view - Previous boot tree only"},
      {408, "Logical view"},
      {409, "Claimed Interrupt levels (IRQ)"},
      {410, "Claimed IO ports above 100 Hex"},
      {411, "All claimed IO ports"},
      {412, "Claimed DMA channels"},
      {413, "Claimed Memory regions"},
      {414, "Hardware Tree"},
      {0, nullptr},
      {IDM_RERUN, "~Run again\tF5"},
      {IDM_STOPREPORT, "~Stop report\tEsc"},
      {0, nullptr},
      {IDM_CHOOSE_HOST, "Report from another ~machine..."},
      {IDM_COMPARE, "~Compare with..."}}},
    {"~Help", {{IDM_ABOUT, "~About..."}}},
};

std::string ItemText(HWND menu, USHORT id)
{
    // Starts empty, so a query that writes nothing yields "" and the comparison with the expected
    // text fails cleanly.
    char text[128] = "";
    WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof text), MPFROMP(text));
    return text;
}

// Qt shows '~' mnemonics as '&'.
QString Shown(const char *text)
{
    // For example, "Cu~t" becomes "Cu&t".
    return QString(text).replace('~', '&');
}

TEST(MainWindow, MenuBarHasTheItemsInOrderWithTheirIds)
{
    Program program;
    HWND menu = WinWindowFromID(program.frame, FID_MENU);
    QMenuBar *bar = program.frameWidget()->findChild<QMenuBar *>();
    ASSERT_TRUE(bar);
    QList<QAction *> menus = bar->actions();
    // Fatal, like the item count below, because the loops index these lists by the table's
    // positions and would run past the end of a shorter one.
    ASSERT_EQ(menus.size(), 4);
    for (int m = 0; m < 4; ++m) {
        const MenuRow &row = MenuLayout[m];
        EXPECT_EQ(menus[m]->text(), Shown(row.menu));
        QList<QAction *> items = menus[m]->menu()->actions();
        ASSERT_EQ(items.size(), (int)row.items.size()) << row.menu;
        for (size_t i = 0; i < row.items.size(); ++i) {
            auto [id, text] = row.items[i];
            if (!id) {
                EXPECT_TRUE(items[i]->isSeparator()) << row.menu << " " << i;
                continue;
            }
            // Only the part before the tab is compared with Qt, so "Find ~next\tF3" is checked as
            // "Find &next". The next line checks the whole string, key name included, through the
            // menu message.
            EXPECT_EQ(items[i]->text().section('\t', 0, 0), Shown(text).section('\t', 0, 0));
            EXPECT_EQ(ItemText(menu, id), text);
            // Holds for menus that have not been opened yet; after File and Edit are opened, some
            // of these items are disabled, as a later test shows.
            EXPECT_TRUE(items[i]->isEnabled()) << text;
        }
    }
}

TEST(MainWindow, StartsWithAnEmptyFocusedCourierViewAndNothingToUndo)
{
    Program program;
    QWidget *view = program.viewWidget();
    ASSERT_TRUE(view);
    EXPECT_EQ(program.frameWidget()->windowTitle(), "Gantrel");
    EXPECT_FALSE(program.frameWidget()->windowIcon().isNull());
    EXPECT_EQ(program.viewBytes(), "");
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(ReportView, MLM_QUERYUNDO, MPVOID, MPVOID)), 0);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), ReportView);
    // QFontInfo describes the font Qt really found, so a substitute must be fixed pitch too, while
    // the size below is the one requested.
    QFontInfo font(view->font());
    EXPECT_TRUE(font.fixedPitch()) << font.family().toStdString();
    EXPECT_EQ(view->font().pointSize(), 8);
}

void ExpectViewCoversClient(const Program &program)
{
    RECTL client;
    WinQueryWindowRect(program.client, &client);
    SWP pos;
    WinQueryWindowPos(ReportView, &pos);
    // An empty client and an empty view would satisfy the size comparisons, so this rules that
    // out.
    EXPECT_GT(client.xRight, 0);
    EXPECT_EQ(pos.x, 0);
    EXPECT_EQ(pos.y, 0);
    EXPECT_EQ(pos.cx, client.xRight - client.xLeft);
    EXPECT_EQ(pos.cy, client.yTop - client.yBottom);
    EXPECT_EQ(program.viewWidget()->geometry(), program.viewWidget()->parentWidget()->rect());
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), ReportView);
}

TEST(MainWindow, ViewCoversTheClientAfterResizeAndMaximise)
{
    Program program;
    ExpectViewCoversClient(program);
    QWidget *frame = program.frameWidget();
    frame->resize(500, 333);
    // Runs pending events before measuring, since a layout change may arrive through the queue.
    program.pump();
    ExpectViewCoversClient(program);
    frame->showMaximized();
    program.pump();
    ExpectViewCoversClient(program);
}

TEST(MainWindow, AcceleratorsWorkInEitherLetterCase)
{
    Program program;
    // The casts give both list elements one type; the plain enum value and the combined flags
    // differ, and the loop could not deduce a list type from them.
    for (int modifiers : {int(Qt::ControlModifier), int(Qt::ControlModifier | Qt::ShiftModifier)}) {
        program.setViewBytes("some report text\n");
        // Puts an empty selection inside the text, so selecting all has to move both ends: from 3
        // and 3 to 0 and 17, the length including the newline.
        WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(3), MPFROMLONG(3));
        program.press(Qt::Key_A, modifiers);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), 0)),
                  0u);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), 0)),
                  17u);
        // The key must act as a command only, not also type a letter over the selection.
        EXPECT_EQ(program.viewBytes(), "some report text\n");

        // Declared inside the loop, so the second round cannot pass with the first round's title.
        // It stays empty if no dialog appears.
        QString title;
        // Set up before the key press, because a modal dialog holds up the caller until it is
        // dismissed; Cancel lets the press return.
        WhenModalShown([&](QWidget *dialog) {
            title = dialog->windowTitle();
            PressButton(dialog, "Cancel");
        });
        program.press(Qt::Key_F, modifiers);
        EXPECT_EQ(title, "Find");
        EXPECT_EQ(program.viewBytes(), "some report text\n");
    }
}

TEST(MainWindow, ClearEmptiesTheViewAndKeepsItsUndoHistory)
{
    Program program;
    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("line one\nline two\n"), MPVOID);
    program.choose("Clear");
    EXPECT_EQ(program.viewBytes(), "");
    // The emptied text must still be undoable, which the Undo below proves by bringing back both
    // lines.
    EXPECT_NE(SHORT1FROMMR(WinSendMsg(ReportView, MLM_QUERYUNDO, MPVOID, MPVOID)), 0);
    program.choose("Undo");
    EXPECT_EQ(program.viewBytes(), "line one\nline two\n");
}

TEST(MainWindow, OverflowIsReportedOnlyForTheView)
{
    Program program;
    auto *boxes = RecordMessageBoxes();
    // The low word of the first parameter is the control's id and the high word the notification
    // code. An id one above the view's must produce no message box.
    MRESULT other = WinSendMsg(program.client, WM_CONTROL,
                               MPFROM2SHORT(ReportViewId + 1, MLN_OVERFLOW), MPVOID);
    program.pump();
    EXPECT_EQ(other, nullptr);
    EXPECT_TRUE(boxes->empty());

    MRESULT own = WinSendMsg(program.client, WM_CONTROL, MPFROM2SHORT(ReportViewId, MLN_OVERFLOW),
                             MPFROMHWND(ReportView));
    program.pump();
    EXPECT_EQ(own, nullptr);
    // The list was empty before this message, so the single box comes from it. Fatal because the
    // first element is read next.
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].caption, "Error");
    EXPECT_EQ((*boxes)[0].text, "File too large.");
}

TEST(MainWindow, OpeningCommandsOrHelpChangesNoItemState)
{
    Program program;
    program.openMenu("File");
    program.openMenu("Edit");
    // Opening File and Edit has disabled these items. Without that established first, the checks
    // after Commands and Help would not show that the state was left alone.
    ASSERT_FALSE(program.itemEnabled("Save Buffer as..."));
    ASSERT_FALSE(program.itemEnabled("Copy"));
    program.openMenu("Commands");
    program.openMenu("Help");
    EXPECT_FALSE(program.itemEnabled("Save Buffer as..."));
    EXPECT_FALSE(program.itemEnabled("Copy"));
    EXPECT_FALSE(program.itemEnabled("Undo"));
    for (const char *item :
         {"Physical view", "Hardware Tree", "About...", "Exit", "Clear", "Select All", "Find..."})
        EXPECT_TRUE(program.itemEnabled(item)) << item;
}

TEST(MainWindow, ExitEndsTheLoop)
{
    Program program;
    // Triggered before the loop is run, so the request to quit must still take effect once it
    // starts.
    program.menuAction("Exit")->trigger();
    EXPECT_TRUE(program.runUntilQuit());
}

TEST(MainWindow, ClosingTheFrameEndsTheLoop)
{
    Program program;
    program.frameWidget()->close();
    EXPECT_TRUE(program.runUntilQuit());
    // Closing ends the loop but does not destroy the frame: its handle is still valid afterwards.
    EXPECT_TRUE(WinIsWindow(AnchorBlock, program.frame));
}

}  // namespace
