// Edit commands, the menu state they leave, and the About box.
#include "program.h"
#include "winwidget.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <malloc.h>
#include <sys/resource.h>

namespace {

// Checks the report view's editing through the real menus, keys and messages: which items are
// enabled, what a command does to text, selection, clipboard and undo history, and how the About
// box ends. Tests fill the view by message or helper, act as a user would, then compare its bytes.
// Menu states are read after opening the menu, and the context menu is held against the Edit menu
// item by item. The memory tests share one routine that copies a large text under an address-space
// limit, in a process of its own. Steps within a test build on each other, so their order matters.
struct MenuState {
    bool save, copy, undo;
};

// Opens both menus first, since the save item is looked up in one and the others in the second,
// then takes the three states together as a snapshot to compare.
MenuState OpenFileAndEdit(Program &program)
{
    program.openMenu("File");
    program.openMenu("Edit");
    return {program.itemEnabled("Save Buffer as..."), program.itemEnabled("Copy"),
            program.itemEnabled("Undo")};
}

TEST(EditMenu, StateFollowsTheView)
{
    Program program;
    MenuState fresh = OpenFileAndEdit(program);
    EXPECT_FALSE(fresh.save);
    EXPECT_FALSE(fresh.copy);
    EXPECT_FALSE(fresh.undo);

    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("IRQ 1 keyboard\n"), MPVOID);
    MenuState typed = OpenFileAndEdit(program);
    EXPECT_TRUE(typed.save);
    EXPECT_FALSE(typed.copy);
    EXPECT_TRUE(typed.undo);

    program.choose("Select All");
    MenuState selected = OpenFileAndEdit(program);
    EXPECT_TRUE(selected.copy);
    EXPECT_FALSE(selected.undo) << "Select All empties the undo history";

    program.choose("Clear");
    MenuState cleared = OpenFileAndEdit(program);
    EXPECT_FALSE(cleared.save);
    EXPECT_FALSE(cleared.copy);
    // Whether Clear can be undone is the view's decision, so the menu is checked against the
    // view's own answer and not against a fixed value.
    EXPECT_EQ(cleared.undo,
              SHORT1FROMMR(WinSendMsg(ReportView, MLM_QUERYUNDO, MPVOID, MPVOID)) != 0);

    program.choose("Select All");
    EXPECT_FALSE(OpenFileAndEdit(program).copy) << "nothing to select in an empty view";
}

TEST(EditMenu, SelectAllCopyAndUndo)
{
    Program program;
    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("DMA 4 cascade\n"), MPVOID);
    program.choose("Select All");
    program.choose("Copy");
    EXPECT_EQ(QApplication::clipboard()->text(), "DMA 4 cascade\n");
    EXPECT_EQ(program.viewBytes(), "DMA 4 cascade\n");

    // Select All has left the whole text selected and Copy does not change that, so the insertion
    // replaces everything. The single Undo below must bring the old text back in one step.
    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("replaced"), MPVOID);
    EXPECT_EQ(program.viewBytes(), "replaced");
    program.choose("Undo");
    EXPECT_EQ(program.viewBytes(), "DMA 4 cascade\n");
}

// ---- The view's context menu -------------------------------------------------

struct Item {
    std::string text;  // as shown, without mnemonic and accelerator hint
    bool enabled;
    // Lets whole menus be compared as vectors, so order, text and state are checked together.
    bool operator==(const Item &) const = default;
};

// GoogleTest finds this function by its name and argument type and uses it to show items in a
// failure message.
void PrintTo(const Item &item, std::ostream *out)
{
    *out << item.text << (item.enabled ? "" : " (disabled)");
}

// Reduces a menu to plain values. The text is cut at the tab before the accelerator and loses its
// ampersands, so "Cu&t\tCtrl+X" would become "Cut". Separators become dashes and stay in the list,
// so their places are compared too.
std::vector<Item> Items(const QMenu *menu)
{
    std::vector<Item> items;
    for (QAction *action : menu->actions()) {
        QString text = action->isSeparator() ? "----" : action->text().section('\t', 0, 0);
        items.push_back({text.remove('&').toStdString(), action->isEnabled()});
    }
    return items;
}

std::vector<Item> EditMenuItems(Program &program)
{
    program.openMenu("Edit");
    return Items(program.dropDown("Edit"));
}

std::vector<Item> ContextMenuItems(Program &program)
{
    QMenu *menu = program.openContextMenu();
    // Without a menu the list is empty, which shows as a difference to the Edit menu's items.
    if (!menu)
        return {};
    // Taken as strings and flags while the menu is open, so the result does not depend on the menu
    // once it is hidden.
    std::vector<Item> items = Items(menu);
    menu->hide();
    program.pump();
    return items;
}

// Chooses an item of the view's context menu as a person does.
void ChooseFromContextMenu(Program &program, const QString &text)
{
    QMenu *menu = program.openContextMenu();
    ASSERT_TRUE(menu) << "no context menu";
    for (QAction *action : menu->actions())
        if (action->text().section('\t', 0, 0).remove('&') == text) {
            // Hidden before the command runs, as when a person clicks an item, so the command and
            // any box it opens meet no open menu.
            menu->hide();
            action->trigger();
            program.pump();
            return;
        }
    FAIL() << "no item " << text.toStdString();
}

// An absent item also counts as disabled. The steps below expect each item they ask about to be
// enabled at least once, so an item missing throughout cannot pass unnoticed.
bool Enabled(const std::vector<Item> &items, const std::string &text)
{
    for (const Item &item : items)
        if (item.text == text)
            return item.enabled;
    return false;
}

TEST(ContextMenu, HasTheEditMenusItemsInTheSameStates)
{
    Program program;
    // The clipboard belongs to the application and may hold text from an earlier test, which would
    // enable Paste in the first step.
    QApplication::clipboard()->clear();
    // Each step starts from the state the one before it left: text is inserted, selected, copied
    // and cleared, and finally the clipboard is emptied. Reordering them would change the expected
    // flags.
    struct Step {
        const char *state;
        std::function<void()> reach;
        bool copy, paste, undo;
    } steps[] = {
        {"empty", [] {}, false, false, false},
        {"a report without selection",
         [] { WinSendMsg(ReportView, MLM_INSERT, MPFROMP("IRQ 1 i8042\n"), MPVOID); }, false, false,
         true},
        {"all selected", [&] { program.choose("Select All"); }, true, false, false},
        {"copied", [&] { program.choose("Copy"); }, true, true, false},
        {"cleared", [&] { program.choose("Clear"); }, false, true, true},
        {"clipboard emptied elsewhere", [] { QApplication::clipboard()->clear(); }, false, false,
         true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.state);
        step.reach();
        const std::vector<Item> edit = EditMenuItems(program);
        const std::vector<Item> context = ContextMenuItems(program);
        EXPECT_EQ(context, edit);
        EXPECT_EQ(Enabled(context, "Cut"), step.copy);
        EXPECT_EQ(Enabled(context, "Copy"), step.copy);
        EXPECT_EQ(Enabled(context, "Paste"), step.paste);
        EXPECT_EQ(Enabled(context, "Undo"), step.undo);
        EXPECT_TRUE(Enabled(context, "Select All"));
    }
}

TEST(ContextMenu, ItsCommandsAreTheEditMenus)
{
    Program program;
    auto *boxes = RecordMessageBoxes();
    WinSendMsg(ReportView, MLM_INSERT, MPFROMP("IRQ 14 ide0\nIRQ 15 ide1\n"), MPVOID);
    ASSERT_TRUE(SHORT1FROMMR(WinSendMsg(ReportView, MLM_QUERYUNDO, MPVOID, MPVOID)));

    ChooseFromContextMenu(program, "Select All");
    // The two lines are 12 characters each with their newlines, so the whole text ends at 24.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID)),
              24);
    EXPECT_FALSE(SHORT1FROMMR(WinSendMsg(ReportView, MLM_QUERYUNDO, MPVOID, MPVOID)))
        << "Select All empties the undo history";

    // Selects 0 to 12, the first line with its newline, so Cut leaves exactly the second line.
    WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(12));
    ChooseFromContextMenu(program, "Cut");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "IRQ 14 ide0\n");
    EXPECT_EQ(program.viewBytes(), "IRQ 15 ide1\n");

    // Equal ends make an empty selection, that is, a cursor. After the cut 12 characters remain,
    // so 12 is the end of the text and Paste appends.
    WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(12), MPFROMLONG(12));
    ChooseFromContextMenu(program, "Paste");
    EXPECT_EQ(program.viewBytes(), "IRQ 15 ide1\nIRQ 14 ide0\n");
    ChooseFromContextMenu(program, "Undo");
    EXPECT_EQ(program.viewBytes(), "IRQ 15 ide1\n");

    // Held to the text limit as typing and Edit -> Paste are.
    WinSendMsg(ReportView, MLM_SETTEXTLIMIT, MPFROMLONG(20), MPVOID);
    // The view holds 12 characters and the clipboard 12 more; 24 is over the limit of 20, so the
    // paste is refused as a whole.
    ChooseFromContextMenu(program, "Paste");
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].caption, "Error");
    EXPECT_EQ((*boxes)[0].text, "File too large.");
    EXPECT_EQ(program.viewBytes(), "IRQ 15 ide1\n") << "nothing of the paste goes in";
    // The same paste from the Edit menu must be refused in the same way, with a second box.
    program.choose("Paste");
    EXPECT_EQ(boxes->size(), 2u);
    EXPECT_EQ(program.viewBytes(), "IRQ 15 ide1\n");
}

// ---- Deleting a word ------------------------------------------------------------

TEST(WordDeletion, CtrlBackspaceAndCtrlDeleteDeleteAWordUndoneAsOneStep)
{
    const struct {
        const char *what;
        int key;
        // An offset into the first text. In the first case 19 lies just behind "primary" and
        // before the newline; in the second, 4 is the start of "14".
        IPT cursor;
        std::vector<std::string> after;  // the text, then after each press
    } cases[] = {
        {"before the cursor",
         Qt::Key_Backspace,
         19,
         {"IRQ 14 ide0 primary\n", "IRQ 14 ide0 \n", "IRQ 14 \n", "IRQ \n"}},
        {"after the cursor",
         Qt::Key_Delete,
         4,
         {"IRQ 14 ide0 primary\n", "IRQ ide0 primary\n", "IRQ primary\n", "IRQ \n"}},
        {"words of one letter", Qt::Key_Backspace, 5, {"a b c\n", "a b \n", "a \n", "\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Program program;
        program.setViewBytes(c.after[0]);
        // Filling the view must not count as an undoable step, so that the undo steps below come
        // from the key presses alone.
        WinSendMsg(ReportView, MLM_RESETUNDO, MPVOID, MPVOID);
        WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(c.cursor), MPFROMLONG(c.cursor));
        for (std::size_t i = 1; i < c.after.size(); ++i) {
            program.press(c.key, Qt::ControlModifier);
            EXPECT_EQ(program.viewBytes(), c.after[i]);
        }
        // Walks back through the expected texts. With four entries i takes the values 2, 1 and 0,
        // so the three presses are undone one at a time down to the original text.
        for (std::size_t i = c.after.size() - 1; i-- > 0;) {
            program.choose("Undo");
            EXPECT_EQ(program.viewBytes(), c.after[i]) << "one undo per press";
        }
    }
}

TEST(WordDeletion, TypedTextIsDeletedAndComesBackAlone)
{
    Program program;
    program.setViewBytes("DMA 4 ");
    WinSendMsg(ReportView, MLM_RESETUNDO, MPVOID, MPVOID);
    // The text is six characters long, so this puts the cursor at its end.
    WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(6), MPFROMLONG(6));
    for (int key : {Qt::Key_C, Qt::Key_A, Qt::Key_S})
        program.press(key);
    EXPECT_EQ(program.viewBytes(), "DMA 4 cas");
    program.press(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(program.viewBytes(), "DMA 4 ");
    // The undo must bring back the deleted word but leave the typing before it in place; merging
    // the two steps would give "DMA 4 " here.
    program.choose("Undo");
    EXPECT_EQ(program.viewBytes(), "DMA 4 cas");
    // A selection goes whole, as in any text field.
    WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(1), MPFROMLONG(8));
    // The selection covers offsets 1 to 7 of the nine characters, so the first and the last
    // remain.
    program.press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(program.viewBytes(), "Ds");
}

// ---- Memory ------------------------------------------------------------------------

// Select All and Copy of a large view with too little memory for a copy of
// its text: Select All needs none, Copy says it cannot have it, and the
// program goes on with its text; once memory is there, Copy works.
void SelectAllAndCopyUnderAnAddressSpaceLimit()
{
    Program program;
    auto *boxes = RecordMessageBoxes();
    // Larger than any free stretch the heap may keep from filling the view.
    const std::string line = "  0x0000fed00000-0x0000fed003ff : HPET 0  (PNP0103)\n";
    std::string text;
    // The loop stops at the first size of 64 MiB or more and overshoots by less than one line, so
    // this reservation suffices and the string is not moved while it grows.
    text.reserve((64u << 20) + line.size());
    while (text.size() < (64u << 20))
        text += line;
    program.setViewBytes(text);
    // The undo history holds a copy of the text, which Select All frees.
    WinSendMsg(ReportView, MLM_RESETUNDO, MPVOID, MPVOID);
    // Gives free heap memory back to the system. Left in the process, it could serve the copy
    // without new address space and the limit would not be felt.
    malloc_trim(0);
    rlimit old;
    getrlimit(RLIMIT_AS, &old);
    rlimit tight = old;
    // 24 MiB above the present use is well short of the 64 MiB a copy needs. Just the soft limit
    // is lowered, so the process may raise it again afterwards.
    tight.rlim_cur = AddressSpaceInUse() + (24u << 20);  // room for a message box
    setrlimit(RLIMIT_AS, &tight);
    program.choose("Select All");
    program.choose("Copy");
    // Lifted before the checks, because a failed ASSERT leaves the function at once and because
    // the checks need memory themselves.
    setrlimit(RLIMIT_AS, &old);
    // One box for two commands: Copy reported the shortage and Select All got by without the
    // memory.
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_EQ((*boxes)[0].caption, "Error");
    EXPECT_EQ((*boxes)[0].text, "Cannot allocate memory.");
    EXPECT_FALSE(program.runUntilQuit(20)) << "the program goes on";
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 64 MiB.
    EXPECT_TRUE(program.viewBytes() == text) << "and its text is intact";
    EXPECT_EQ(LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID)),
              IPT(text.size()));
    // With the limit gone the same selection is copied, and the count of boxes stays at one.
    program.choose("Copy");
    EXPECT_EQ(boxes->size(), 1u);
    EXPECT_EQ(QApplication::clipboard()->text().size(), qsizetype(text.size()));
}

TEST(Memory, SelectAllAndCopyOfALargeViewWithoutTheMemoryForIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "an address-space limit and AddressSanitizer's shadow memory exclude each other";
#endif
    // The limit applies to a whole process, so the routine gets a process of its own and other
    // tests are not squeezed by it.
    EXPECT_IN_FRESH_PROCESS(SelectAllAndCopyUnderAnAddressSpaceLimit());
}

// On X a selection is also the primary selection, which other programs may
// read at any time: it must cost nothing until they do.
TEST(Memory, SelectAllAndCopyOfALargeViewWithoutTheMemoryForItOnX)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "an address-space limit and AddressSanitizer's shadow memory exclude each other";
#endif
    EXPECT_IN_FRESH_PROCESS([] {
        XServer x;
        ASSERT_FALSE(x.display.empty()) << "no X server could be started";
        // Both variables are set before the routine builds its Program, since Qt chooses its
        // platform when the application object is created. The server object lives until the
        // routine has returned.
        setenv("DISPLAY", x.display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        SelectAllAndCopyUnderAnAddressSpaceLimit();
    }());
}

TEST(AboutBox, OkAndCancelEndItWithTrueOtherCommandsLeaveItOpen)
{
    Program program;
    struct Case {
        const char *how;
        std::function<void(QWidget *)> end;
    } cases[] = {
        {"OK button", [](QWidget *dialog) { PressButton(dialog, "OK"); }},
        {"Escape", [](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
        {"DID_CANCEL",
         [](QWidget *dialog) {
             // Posted, not sent, so the dialog's own loop handles it after this function has
             // returned.
             WinPostMsg(WinpHandleFromWidget(dialog), WM_COMMAND, MPFROMSHORT(DID_CANCEL),
                        MPFROM2SHORT(CMDSRC_OTHER, FALSE));
         }},
    };
    for (const Case &c : cases) {
        bool stayedOpen = false;
        QString title, line, version;
        WhenModalShown([&](QWidget *dialog) {
            title = dialog->windowTitle();
            for (QLabel *label : dialog->findChildren<QLabel *>()) {
                if (label->text() == "PM frontend for RMVIEW")
                    line = label->text();
                if (label->text().startsWith("Version "))
                    version = label->text();
            }
            HWND hwnd = WinpHandleFromWidget(dialog);
            // Sent, so it has been handled when the call returns and the next line sees its
            // effect. Clear stands for a command that is neither OK nor Cancel.
            WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(IDM_CLEAR), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
            stayedOpen = dialog->isVisible();
            c.end(dialog);
        });
        // Returns once the dialog has ended, so the variables the callback captured by reference
        // are filled by then and still alive while it runs.
        ULONG result =
            WinDlgBox(HWND_DESKTOP, program.client, AboutDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
        EXPECT_EQ(result, (ULONG)TRUE) << c.how;
        EXPECT_TRUE(stayedOpen) << c.how;
        EXPECT_EQ(title, "About Gantrel");
        EXPECT_EQ(line, "PM frontend for RMVIEW");
        EXPECT_EQ(version, "Version " GANTREL_VERSION);
    }
}

TEST(AboutBox, OpensFromTheHelpMenuWithTheIcon)
{
    Program program;
    bool hasIcon = false;
    WhenModalShown([&](QWidget *dialog) {
        // One label with a picture is enough; the flag gathers the answer over the labels because
        // the icon's label is not known by name here.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            hasIcon |= !label->pixmap().isNull();
        PressButton(dialog, "OK");
    });
    program.choose("About...");
    EXPECT_TRUE(hasIcon);
    EXPECT_TRUE(program.frameWidget()->isEnabled()) << "the owner is enabled again";
}

}  // namespace
