// The view's accessibility: a plain interface with no text interface, whose
// character counting would cost the length of the document on every move.
#include "mletest.h"

#include <QAccessible>

namespace {

// QScintilla's accessible text interface counts characters on every move.
TEST_F(MleViewTest, AccessibilityHasNoTextInterface)
{
    insertInPieces(ReportText(4 << 20), 4096);
    view->resize(400, 300);
    view->show();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->textInterface(), nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    // A plain QsciScintilla gets the same.
    QsciScintilla plain;
    QAccessibleInterface *plainAccessible = QAccessible::queryAccessibleInterface(&plain);
    ASSERT_NE(plainAccessible, nullptr);
    EXPECT_EQ(plainAccessible->textInterface(), nullptr);
    // Moving the cursor with the accessibility layer active stays safe.
    QAccessible::setActive(true);
    press(Qt::Key_End, Qt::ControlModifier);
    press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(view->querySel(MLFQS_MAXSEL) - view->querySel(MLFQS_MINSEL), 1);
    QAccessible::setActive(false);
}

}  // namespace
