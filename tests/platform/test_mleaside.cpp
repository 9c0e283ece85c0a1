// The documents a clear of the whole text sets aside: a clear of several
// MiB, and its undo back to the text as it was, history and all.
#include "mletest.h"

#include <QString>
#include <string>

namespace {

TEST_F(MleViewTest, ClearsAWholeMultiMegabyteText)
{
    const std::string report = ReportText(4 << 20);
    insertInPieces(report, 256);
    ASSERT_TRUE(view->disableRefresh());
    view->setSel(0, static_cast<IPT>(view->queryTextLength()));
    EXPECT_EQ(view->clearSel(), report.size());
    view->setChanged(FALSE);
    ASSERT_TRUE(view->enableRefresh());
    EXPECT_EQ(view->queryTextLength(), 0u);
    EXPECT_EQ(view->queryFormatTextLength(0, -1), 0u);
    EXPECT_FALSE(view->queryChanged());
}

// A whole text cleared: Undo, by message or by key, steps back through
// what came after, then to the text as it was, where the view was in it, and
// on into that text's own history; an emptied history forgets it.
TEST_F(MleViewTest, UndoOfAClearedTextBringsItBackWithItsHistory)
{
    const std::string first = ReportText(1 << 20);
    insertInPieces(first, 64 * 1024);
    view->setChanged(FALSE);
    view->resize(400, 300);
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Ctrl+Z" : "undoLast");
        auto undo = [&] {
            if (byKey)
                press(Qt::Key_Z, Qt::ControlModifier, QString(QChar(0x1A)));
            else
                EXPECT_TRUE(view->undoLast());
        };
        view->setSel(0, static_cast<IPT>(first.size()));
        sci(QsciScintillaBase::SCI_SETFIRSTVISIBLELINE, byKey ? 500 : 700);
        const long firstLine = sci(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE);
        ASSERT_GT(firstLine, 0);
        EXPECT_EQ(view->clearSel(), first.size());
        EXPECT_EQ(text(), "");
        EXPECT_TRUE(view->queryChanged()) << "a clear changes the text";
        insert("the next report\n");
        insert("in two pieces\n");
        EXPECT_TRUE(view->queryUndo());
        undo();
        EXPECT_EQ(text(), "");
        EXPECT_TRUE(view->queryUndo());
        undo();
        EXPECT_EQ(text(), first);
        EXPECT_EQ(sci(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE), firstLine);
        EXPECT_EQ(view->querySel(MLFQS_CURSORSEL), static_cast<IPT>(first.size()));
        EXPECT_FALSE(view->queryChanged()) << "as it was before the clear";
    }
    EXPECT_TRUE(view->queryUndo()) << "the inserts that made the text";
    EXPECT_TRUE(view->undoLast());
    EXPECT_EQ(text(), "");
    EXPECT_FALSE(view->queryUndo());

    insertInPieces(first, 64 * 1024);
    view->setSel(0, static_cast<IPT>(first.size()));
    view->clearSel();
    view->setReadOnly(TRUE);
    EXPECT_FALSE(view->queryUndo()) << "a read-only view is not undone";
    EXPECT_FALSE(view->undoLast());
    view->setReadOnly(FALSE);
    view->resetUndo();
    EXPECT_FALSE(view->queryUndo());
    EXPECT_FALSE(view->undoLast());
    EXPECT_EQ(text(), "");
    insert("typed");
    EXPECT_EQ(text(), "typed") << "the new document takes edits";
}

// The owner's word for a text goes aside with it and comes back with it,
// and the owner hears each time a cleared text comes back.
TEST_F(MleViewTest, AClearedTextComesBackWithItsTagAndTheOwnerHears)
{
    int heard = 0;
    view->documentBackHandler = [&] { ++heard; };
    insert("first report\n");
    view->documentTag = 7;
    view->setSel(0, static_cast<IPT>(view->queryTextLength()));
    view->clearSel();
    EXPECT_EQ(view->documentTag, 0u) << "a new text starts without a word";
    view->documentTag = 8;
    insert("second report\n");
    view->setSel(0, static_cast<IPT>(view->queryTextLength()));
    view->clearSel();
    EXPECT_TRUE(view->undoLast());
    EXPECT_EQ(text(), "second report\n");
    EXPECT_EQ(view->documentTag, 8u);
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(view->undoLast());  // the insert that made the second text
    EXPECT_EQ(heard, 1) << "an ordinary undo is not a text coming back";
    EXPECT_TRUE(view->undoLast());
    EXPECT_EQ(text(), "first report\n");
    EXPECT_EQ(view->documentTag, 7u);
    EXPECT_EQ(heard, 2);
}

// Texts cleared one after another: the cleared texts kept stay within the budget,
// the oldest going first, and Undo still brings back the last one cleared,
// however large, then the ones before it that were kept, newest first.
TEST_F(MleViewTest, ClearedTextsKeptForUndoStayWithinTheBudget)
{
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const struct {
        std::size_t size;
        unsigned kept;  // each text counts twice: its inserts are its history
    } cases[] = {{1 * MiB, 6}, {12 * MiB, 2}, {34 * MiB, 1}};
    constexpr unsigned runs = 6;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size / MiB) + " MiB texts");
        view->resetUndo();
        const std::string body = ReportText(c.size);
        auto textOf = [&](unsigned run) { return "report " + std::to_string(run) + "\n" + body; };
        for (unsigned run = 1; run <= runs; ++run) {
            view->setSel(0, static_cast<IPT>(view->queryTextLength()));
            view->clearSel();
            insert(textOf(run));
            view->setSel(0, static_cast<IPT>(view->queryTextLength()));
            view->clearSel();
            const std::size_t held = view->queryClearedBytes();
            EXPECT_GE(held, c.size);
            if (c.kept > 1) {
                EXPECT_LE(held, MleAsideDocuments::Budget) << "after " << run;
            }
        }
        for (unsigned back = 0; back < c.kept; ++back) {
            ASSERT_TRUE(view->undoLast());
            EXPECT_EQ(text(), textOf(runs - back));
            ASSERT_TRUE(view->undoLast()) << "the insert that made it";
            EXPECT_EQ(text(), "");
        }
        EXPECT_FALSE(view->queryUndo()) << "older texts are gone";
        EXPECT_FALSE(view->undoLast());
        EXPECT_EQ(view->queryClearedBytes(), 0u);
    }
}

}  // namespace
