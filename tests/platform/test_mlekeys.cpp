// The view's keys: those of a plain text field and nothing that changes whole
// lines or takes the program's accelerators; typing and pasting obey the limit.
#include "mletest.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <string>

namespace {

// Sends key presses to the fixture's view and checks what they do to the bytes, the selection, the
// undo state and the clipboard. The first test fills a small document up to its text limit and
// counts calls of the overflow handler; the second runs tables of keys over a long report. Within
// a test the document is never rebuilt, so each expectation builds on the steps before it, and a
// step added or moved shifts the texts and offsets expected later.
TEST_F(MleViewTest, TypingAndPastingObeyTheLimit)
{
    int overflows = 0;
    view->overflowHandler = [&] { ++overflows; };
    insert("1234567");
    // Seven bytes are in, so a limit of 9 leaves room for exactly "a" and "b". The "c" and the
    // Return are then refused, one overflow each.
    ASSERT_TRUE(view->setTextLimit(9));
    press(Qt::Key_A, Qt::NoModifier, "a");
    press(Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(overflows, 0);
    press(Qt::Key_C, Qt::NoModifier, "c");
    press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(overflows, 2);
    EXPECT_EQ(text(), "1234567ab");

    // The document is full at 9 bytes, so the two-byte paste counts as one overflow, not one per
    // character.
    QGuiApplication::clipboard()->setText("xy");
    press(Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    EXPECT_EQ(overflows, 3) << "a paste that does not fit is refused whole";
    // Replacing three bytes by two gives 9 - 3 + 2 = 8, which is within the limit; the cursor then
    // stands after "xy", where Backspace takes the "y".
    view->setSel(0, 3);
    press(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(text(), "xy4567ab") << "a paste over a selection that makes room";
    press(Qt::Key_Backspace);
    EXPECT_EQ(text(), "x4567ab") << "editing keys still work at the limit";
}

// The key map: the keys of a text field, nothing that changes lines, nothing
// that takes the program's accelerators.
TEST_F(MleViewTest, KeysOfATextFieldOnly)
{
    const std::string report = ReportText(4 << 20);
    insertInPieces(report, 4096);
    // Drops the undo steps of the inserts, so that queryUndo() in the loop below can turn true
    // only through a key that edited.
    view->resetUndo();
    view->setSel(0, 0);
    // The text a keyboard sends along with Ctrl and a letter: the low five bits, so 'L' (0x4C)
    // gives 0x0C. A view that ignored the shortcut but typed this character would fail the byte
    // comparison.
    auto control = [](char c) { return QString(QChar(c & 0x1F)); };
    struct {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    } inert[] = {
        {"Ctrl+L line cut", Qt::Key_L, Qt::ControlModifier, control('L')},
        {"Ctrl+D duplicate", Qt::Key_D, Qt::ControlModifier, control('D')},
        {"Ctrl+T transpose", Qt::Key_T, Qt::ControlModifier, control('T')},
        {"Ctrl+U lower case", Qt::Key_U, Qt::ControlModifier, control('U')},
        {"Ctrl+Shift+U upper case", Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier,
         control('U')},
        {"Ctrl+Shift+L line delete", Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier,
         control('L')},
        {"Ctrl+A select all", Qt::Key_A, Qt::ControlModifier, control('A')},
        {"Ctrl+F", Qt::Key_F, Qt::ControlModifier, control('F')},
        {"Insert overtype", Qt::Key_Insert, Qt::NoModifier, {}},
    };
    for (const auto &k : inert) {
        SCOPED_TRACE(k.name);
        press(k.key, k.modifiers, k.text);
        EXPECT_TRUE(view->bytes() == report);
        EXPECT_EQ(view->querySel(MLFQS_ANCHORSEL), 0);
        EXPECT_EQ(view->querySel(MLFQS_CURSORSEL), 0);
        EXPECT_FALSE(view->queryUndo());
        // A shortcut of the program still gets these keys.
        QKeyEvent override(QEvent::ShortcutOverride, k.key, k.modifiers, k.text);
        // Qt events start out accepted; without this the check below would see that default rather
        // than the view's answer.
        override.ignore();
        QCoreApplication::sendEvent(view.get(), &override);
        // Insert, the one row without Ctrl, is not held to this.
        if (k.modifiers & Qt::ControlModifier) {
            EXPECT_FALSE(override.isAccepted());
        }
    }
    // Insert did not switch to overtype: typing inserts.
    press(Qt::Key_Z, Qt::NoModifier, "z");
    // Overtyping would have replaced the "I" and left the length unchanged.
    EXPECT_EQ(text().substr(0, 5), "zIRQ ");
    EXPECT_EQ(view->queryTextLength(), report.size() + 1);

    // Measured in the report without the "z" typed before it, so in the view the first line ends
    // at lineOne + 1 and the second begins at lineOne + 2.
    const IPT lineOne = static_cast<IPT>(report.find('\n'));
    struct {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        IPT anchor, cursor;
    } moves[] = {
        {"Home", Qt::Key_Home, Qt::NoModifier, 0, 0},
        {"Shift+Right", Qt::Key_Right, Qt::ShiftModifier, 0, 1},
        {"Shift+Right again", Qt::Key_Right, Qt::ShiftModifier, 0, 2},
        {"Right", Qt::Key_Right, Qt::NoModifier, 2, 2},
        {"Ctrl+Shift+Right", Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 2, 5},
        {"End", Qt::Key_End, Qt::NoModifier, lineOne + 1, lineOne + 1},
        {"Shift+Home", Qt::Key_Home, Qt::ShiftModifier, lineOne + 1, 0},
        {"Down", Qt::Key_Down, Qt::NoModifier, lineOne + 2, lineOne + 2},
        {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, IPT(report.size() + 1),
         IPT(report.size() + 1)},
        {"Ctrl+Shift+Home", Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier,
         IPT(report.size() + 1), 0},
    };
    // Each move starts where the previous one ended: Right collapses the selection 0 to 2 at its
    // end, and Ctrl+Shift+Right then extends from 2 over "RQ " to 5.
    for (const auto &m : moves) {
        SCOPED_TRACE(m.name);
        press(m.key, m.modifiers);
        EXPECT_EQ(view->querySel(MLFQS_ANCHORSEL), m.anchor);
        EXPECT_EQ(view->querySel(MLFQS_CURSORSEL), m.cursor);
    }

    view->setSel(1, 4);
    press(Qt::Key_C, Qt::ControlModifier, control('C'));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "IRQ");
    // Overwrites the first copy, so that Ctrl+Insert cannot pass on what Ctrl+C left behind.
    QGuiApplication::clipboard()->setText("-");
    view->setSel(1, 4);
    press(Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "IRQ");
    press(Qt::Key_Delete);
    EXPECT_EQ(text().substr(0, 3), "z 0");
    press(Qt::Key_Z, Qt::ControlModifier, control('Z'));
    EXPECT_EQ(text().substr(0, 5), "zIRQ ");
    press(Qt::Key_Y, Qt::ControlModifier, control('Y'));
    EXPECT_EQ(text().substr(0, 3), "z 0");
    // Redoing the deletion leaves the cursor at 1, after the "z", so Backspace removes that
    // letter.
    press(Qt::Key_Backspace);
    EXPECT_EQ(text().substr(0, 2), " 0");
    press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(text().substr(0, 3), "\n 0") << "Return inserts an LF";
    press(Qt::Key_Tab, Qt::NoModifier, "\t");
    EXPECT_EQ(text().substr(0, 3), "\n\t ");
}

}  // namespace
