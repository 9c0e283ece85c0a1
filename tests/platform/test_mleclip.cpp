// The view's clipboard: copy, cut and paste of bytes, UTF-8 on the clipboard.
#include "mletest.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

TEST_F(MleViewTest, CopyCutPaste)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    insert("alpha \xc3\xa4 \xff beta");
    view->setSel(0, 5);
    EXPECT_EQ(view->copySel(), 5u);
    EXPECT_EQ(clipboard->text(), "alpha");
    // Positions count bytes: the two-byte character takes 6 and 7, the 0xFF byte 9, so 12 ends
    // just past the b.
    view->setSel(6, 12);
    view->copySel();
    EXPECT_EQ(clipboard->text(), QString::fromUtf8("\xc3\xa4 \xff b"))
        << "bytes that are not UTF-8 reach the clipboard as U+FFFD";
    // A known text here shows whether the empty copy below overwrites or empties the clipboard.
    clipboard->setText("kept");
    view->setSel(3, 3);
    EXPECT_EQ(view->copySel(), 0u);
    EXPECT_EQ(clipboard->text(), "kept") << "an empty selection copies nothing";

    view->setSel(0, 6);
    EXPECT_EQ(view->cutSel(), 6u);
    EXPECT_EQ(clipboard->text(), "alpha ");
    EXPECT_EQ(text(), "\xc3\xa4 \xff beta");
    view->setSel(static_cast<IPT>(text().size()), static_cast<IPT>(text().size()));
    EXPECT_EQ(view->pasteText(), 6u);
    EXPECT_EQ(text(), "\xc3\xa4 \xff betaalpha ");

    int overflows = 0;
    view->overflowHandler = [&] { ++overflows; };
    // The text is 15 bytes, so the limit is 17; the 6 bytes still on the clipboard are refused
    // whole, not cut to 2.
    view->setTextLimit(view->queryTextLength() + 2);
    EXPECT_EQ(view->pasteText(), 0u);
    EXPECT_EQ(overflows, 1);
}

}  // namespace
