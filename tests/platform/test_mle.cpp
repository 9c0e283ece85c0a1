// The report view widget behind WC_MLE, driven directly: the byte contract,
// its MLM_ operations, the search and the QScintilla defaults it must undo.
#include "mletest.h"

#include <QClipboard>
#include <QGuiApplication>

#include <string>
#include <vector>

namespace {

// ---- The byte contract -------------------------------------------------------

struct ByteCase {
    const char *name;
    // One insert call per string, so a line break or a character can be split between two calls.
    std::vector<std::string> inserts;
    std::string stored;
    // The export in the default format: an LF without a CR before it gains one, and everything
    // else stays byte for byte.
    std::string cfText;
    // Scintilla's count, one more than the line breaks. A lone CR is a break too, so "a\rb\n" has
    // 3 lines.
    long lines;
};

TEST_F(MleViewTest, KeepsBytesAndExportsCfText)
{
    const ByteCase cases[] = {
        {"plain LF lines", {"one\ntwo\n"}, "one\ntwo\n", "one\r\ntwo\r\n", 3},
        {"CR LF kept", {"a\r\nb"}, "a\r\nb", "a\r\nb", 2},
        {"CR LF split over inserts", {"a\r", "\nb"}, "a\r\nb", "a\r\nb", 2},
        {"lone CR", {"a\rb\n"}, "a\rb\n", "a\rb\r\n", 3},
        {"invalid UTF-8", {"x\xff\xfe\xc3(\n"}, "x\xff\xfe\xc3(\n", "x\xff\xfe\xc3(\r\n", 2},
        {"tabs", {"a\tb\t\n"}, "a\tb\t\n", "a\tb\t\r\n", 2},
        {"multi-byte UTF-8",
         {"\xc3\xa4rger \xce\xa3 \xf0\x9f\x98\x80\n"},
         "\xc3\xa4rger \xce\xa3 \xf0\x9f\x98\x80\n",
         "\xc3\xa4rger \xce\xa3 \xf0\x9f\x98\x80\r\n",
         2},
        {"character split over inserts", {"\xc3", "\xa4\n"}, "\xc3\xa4\n", "\xc3\xa4\r\n", 2},
        {"empty lines", {"\n\n", "\r\n"}, "\n\n\r\n", "\r\n\r\n\r\n", 4},
    };
    for (const ByteCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case: the previous round left its text behind and switched the
        // format to MLFIE_NOTRANS.
        view = std::make_unique<MleView>();
        for (const std::string &piece : c.inserts)
            insert(piece);
        EXPECT_EQ(text(), c.stored);
        EXPECT_EQ(view->queryTextLength(), c.stored.size());
        EXPECT_EQ(sci(QsciScintillaBase::SCI_GETLINECOUNT), c.lines);
        // Start 0 and count -1 mean the whole text. The length must agree with what the export
        // then delivers, since callers can size buffers by it.
        EXPECT_EQ(view->queryFormatTextLength(0, -1), c.cfText.size());
        EXPECT_EQ(exportAll(), c.cfText);
        ASSERT_TRUE(view->setFormat(MLFIE_NOTRANS));
        EXPECT_EQ(view->queryFormatTextLength(0, -1), c.stored.size());
        EXPECT_EQ(exportAll(), c.stored);
    }
}

TEST_F(MleViewTest, FormatLengthOfRanges)
{
    insert("a\r\nb\nc\n");  // offsets: a0 CR1 LF2 b3 LF4 c5 LF6
    struct {
        IPT start;
        // Counted in stored bytes; -1 reaches to the end of the text.
        LONG count;
        // Counted in exported bytes, with the added CRs included.
        ULONG cfText;
    } ranges[] = {
        {0, -1, 9}, {0, 3, 3}, {2, 1, 1},  // the LF's CR lies before the range: kept as is
        {4, 1, 2},  {3, 2, 3}, {6, 100, 2}, {7, -1, 0}, {8, -1, 0}, {-1, -1, 0}, {0, 0, 0},
    };
    // The whole text is 7 bytes and its LFs at 4 and 6 each gain a CR, giving 9. A count of 100
    // from 6 is cut to the one LF left, giving 2. A start at the end, past it or below zero gives
    // 0.
    for (const auto &r : ranges) {
        SCOPED_TRACE(testing::Message() << "start " << r.start << " count " << r.count);
        EXPECT_EQ(view->queryFormatTextLength(r.start, r.count), r.cfText);
    }
    // The same range 3 to 4, "b" and its LF, gave 3 with a CR added and gives 2 untranslated.
    view->setFormat(MLFIE_NOTRANS);
    EXPECT_EQ(view->queryFormatTextLength(3, 2), 2u);
    // An unknown format is refused and the one in force stays.
    EXPECT_FALSE(view->setFormat(7));
    EXPECT_EQ(view->queryFormat(), ULONG(MLFIE_NOTRANS));
}

TEST_F(MleViewTest, ExportsInPiecesWithoutSplittingALineBreak)
{
    insert("ab\ncd\r\nef\n");
    // The 10 stored bytes become 12, because the first and last LF gain a CR and the middle pair
    // is complete already.
    const std::string whole = "ab\r\ncd\r\nef\r\n";
    // Buffers of every size from 2 up: the pieces add up to the whole export,
    // and no piece ends between the CR and the LF that the export adds.
    for (ULONG size = 2; size <= whole.size() + 2; ++size) {
        SCOPED_TRACE(testing::Message() << "buffer " << size);
        std::string buffer(size, '\0'), got;
        ASSERT_TRUE(view->setImportExport(buffer.data(), size));
        // The two running values use different units: start is an offset in the stored text, count
        // the exported bytes still wanted. exportText moves both on, so the loop only has to call
        // it again.
        IPT start = 0;
        ULONG count = static_cast<ULONG>(whole.size());
        while (count > 0) {
            const ULONG before = count;
            const ULONG written = view->exportText(&start, &count);
            // A call that wrote nothing would leave count as it was and the loop would never end,
            // so this must be a fatal check.
            ASSERT_GT(written, 0u);
            ASSERT_LE(written, size);
            EXPECT_EQ(count, before - written);
            // A piece may end in a CR only if that CR is itself stored text; start has already
            // moved, so start - 1 is the last stored byte used. With a buffer of 3, the first
            // piece can be at most "ab", as a third byte would part the added CR from its LF.
            if (buffer[written - 1] == '\r' && text()[start - 1] != '\r')
                ADD_FAILURE() << "piece ends inside a line break";
            got.append(buffer.data(), written);
        }
        EXPECT_EQ(got, whole);
        EXPECT_EQ(start, IPT(text().size()));
    }
}

TEST_F(MleViewTest, ExportRefusesBadArguments)
{
    insert("abc\n");
    IPT start = 0;
    ULONG count = 5;
    // Start and count are valid here, so the missing buffer is the only reason for the refusal.
    // This must come before setImportExport.
    EXPECT_EQ(view->exportText(&start, &count), 0u) << "no buffer set";
    char buffer[8] = {};
    view->setImportExport(buffer, sizeof buffer);
    // The text has 4 bytes, so 9 is past its end, and -2 is no offset at all.
    start = 9;
    EXPECT_EQ(view->exportText(&start, &count), 0u);
    start = -2;
    EXPECT_EQ(view->exportText(&start, &count), 0u);
    EXPECT_EQ(view->exportText(nullptr, &count), 0u);
    EXPECT_EQ(view->exportText(&start, nullptr), 0u);
    // A refused buffer does not replace the one set before: the export below still writes into it.
    EXPECT_FALSE(view->setImportExport(nullptr, 10));
    // A count larger than the buffer writes no more than the buffer holds.
    start = 0;
    count = 100;
    // Four stored bytes and one added CR make 5, within the 8 the buffer holds.
    EXPECT_EQ(view->exportText(&start, &count), 5u);
    EXPECT_EQ(std::string(buffer, 5), "abc\r\n");
    // An export starting right at an LF whose CR is before it.
    view = std::make_unique<MleView>();
    insert("x\r\ny");
    // The buffer belongs to the view it was set on, so the new view needs it again.
    view->setImportExport(buffer, sizeof buffer);
    start = 2;
    count = 2;
    // The LF at offset 2 has its CR at offset 1, outside the range. It must not gain a second one,
    // so the two bytes stay two.
    EXPECT_EQ(view->exportText(&start, &count), 2u);
    EXPECT_EQ(std::string(buffer, 2), "\ny");
}

// ---- Insert, selection, clear -------------------------------------------------

TEST_F(MleViewTest, InsertReplacesSelectionAndLeavesCursorBehind)
{
    insert("hello ");
    insert("world");
    EXPECT_EQ(text(), "hello world");
    EXPECT_EQ(view->querySel(MLFQS_CURSORSEL), 11);
    view->setSel(0, 5);
    // Five selected bytes give way to two, and both ends of the selection land behind the new text
    // at 2.
    insert("HI");
    EXPECT_EQ(text(), "HI world");
    EXPECT_EQ(view->querySel(MLFQS_CURSORSEL), 2);
    EXPECT_EQ(view->querySel(MLFQS_ANCHORSEL), 2);
    view->setSel(8, 3);  // cursor before anchor
    // An empty insert still replaces the selection: bytes 3 to 7, "world", go and nothing takes
    // their place.
    insert("");
    EXPECT_EQ(text(), "HI ");
    EXPECT_EQ(view->insertText(nullptr, 3), 0u);
}

TEST_F(MleViewTest, SelectionQueriesAndClear)
{
    insert("0123456789");
    struct {
        // The first two are passed to setSel, the rest are expected back. Offsets outside the text
        // are clamped, so 99 becomes 10 and -5 becomes 0; min and max are sorted, while anchor and
        // cursor keep their direction.
        IPT anchor, cursor, min, max, queriedAnchor, queriedCursor;
    } cases[] = {
        {2, 5, 2, 5, 2, 5},    {7, 3, 3, 7, 7, 3},  {4, 4, 4, 4, 4, 4},
        {0, 99, 0, 10, 0, 10}, {-5, 3, 0, 3, 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.anchor << "," << c.cursor);
        EXPECT_TRUE(view->setSel(c.anchor, c.cursor));
        EXPECT_EQ(view->querySel(MLFQS_MINSEL), c.min);
        EXPECT_EQ(view->querySel(MLFQS_MAXSEL), c.max);
        EXPECT_EQ(view->querySel(MLFQS_ANCHORSEL), c.queriedAnchor);
        EXPECT_EQ(view->querySel(MLFQS_CURSORSEL), c.queriedCursor);
    }
    EXPECT_EQ(view->querySel(99), -1);

    // Clearing must delete without cutting, so a text put on the clipboard beforehand has to
    // survive it.
    QGuiApplication::clipboard()->setText("kept");
    view->setSel(6, 2);
    // The result is the number of bytes deleted, 2 to 5, although the selection was made
    // backwards.
    EXPECT_EQ(view->clearSel(), 4u);
    EXPECT_EQ(text(), "016789");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    view->setSel(3, 3);
    EXPECT_EQ(view->clearSel(), 0u) << "nothing selected: nothing deleted";
    EXPECT_EQ(text(), "016789");
}

// ---- Changed flag, undo ------------------------------------------------------

TEST_F(MleViewTest, ChangedFlag)
{
    EXPECT_FALSE(view->queryChanged());
    insert("x");
    EXPECT_TRUE(view->queryChanged());
    EXPECT_TRUE(view->setChanged(FALSE)) << "returns the previous state";
    EXPECT_FALSE(view->queryChanged());
    // The flag can be raised by hand, without an edit.
    view->setChanged(TRUE);
    EXPECT_TRUE(view->queryChanged());
    // Once lowered, the flag has to rise again at the next insert, not just at the first one in
    // the view's life.
    view->setChanged(FALSE);
    insert("y");
    EXPECT_TRUE(view->queryChanged());
}

TEST_F(MleViewTest, UndoQueryAndReset)
{
    EXPECT_FALSE(view->queryUndo());
    // With nothing to undo, the call reports failure instead of success without effect.
    EXPECT_FALSE(view->undoLast());
    insert("first ");
    insert("second");
    EXPECT_TRUE(view->queryUndo());
    EXPECT_TRUE(view->undoLast());
    EXPECT_EQ(text(), "") << "adjacent inserts are one undo step";

    insert("abc");
    // Forgets the history but keeps the text, so the insert just made can no longer be taken back.
    view->resetUndo();
    EXPECT_FALSE(view->queryUndo());
    EXPECT_FALSE(view->undoLast());
    EXPECT_EQ(text(), "abc");

    view->setSel(0, 3);
    view->clearSel();
    EXPECT_TRUE(view->queryUndo());
    view->undoLast();
    EXPECT_EQ(text(), "abc");

    view->setSel(1, 2);
    // Scintilla would record a deletion and an insertion; unless they are grouped, one undo would
    // leave "ac" instead of "abc".
    insert("XYZ");  // replacing a selection is one step too
    EXPECT_EQ(text(), "aXYZc");
    view->undoLast();
    EXPECT_EQ(text(), "abc");
}

// ---- Text limit and overflow ---------------------------------------------------

TEST_F(MleViewTest, InsertPastTheLimitIsRefusedWhole)
{
    EXPECT_EQ(view->queryTextLimit(), MLE_DEFAULT_TEXTLIMIT);
    int overflows = 0;
    // Counts the calls, to show that the handler runs once for each refused insert and not for one
    // that fits.
    view->overflowHandler = [&] { ++overflows; };
    ASSERT_TRUE(view->setTextLimit(10));
    EXPECT_EQ(view->insertText("123456", 6), 6u);
    // 6 + 5 is 11, over the limit of 10: nothing is inserted, not even the four bytes that would
    // fit.
    EXPECT_EQ(view->insertText("abcde", 5), 0u);
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(text(), "123456");
    EXPECT_EQ(view->insertText("abcd", 4), 4u) << "up to the limit exactly";
    EXPECT_EQ(text(), "123456abcd");
    EXPECT_EQ(overflows, 1);
    // A replaced selection makes room.
    view->setSel(0, 4);
    // The selection is taken off before the limit is checked: 10 - 4 + 4 is 10 and fits.
    EXPECT_EQ(view->insertText("wxyz", 4), 4u);
    view->setSel(0, 1);
    // 10 - 1 + 2 is 11. The refusal must come before the selection is deleted, or the "w" would be
    // lost.
    EXPECT_EQ(view->insertText("ab", 2), 0u);
    EXPECT_EQ(overflows, 2);
    EXPECT_EQ(text(), "wxyz56abcd");
    // A limit below the present length is refused and the old one kept; the text is never cut to
    // fit.
    EXPECT_FALSE(view->setTextLimit(9)) << "the text is longer";
    EXPECT_EQ(view->queryTextLimit(), 10u);
}

TEST_F(MleViewTest, OverflowHandlerMayDestroyTheView)
{
    view->setTextLimit(4);
    // The handler empties the unique_ptr while insertText is still running, so the call goes
    // through a plain pointer. After the handler returns, insertText must not touch any member of
    // the view.
    MleView *raw = view.get();
    view->overflowHandler = [&] { view.reset(); };
    EXPECT_EQ(raw->insertText("too long", 8), 0u);
    EXPECT_EQ(view, nullptr);
}

// ---- Look ------------------------------------------------------------------------

TEST_F(MleViewTest, WidgetFontBecomesTheTextFont)
{
    QFont courier("Courier");
    courier.setPointSize(8);
    // QWidget::setFont is not virtual, so the view cannot override it and has to pick the font up
    // from the change event Qt sends.
    static_cast<QWidget *>(view.get())->setFont(courier);  // what a presentation parameter does
    char family[128] = {};
    for (unsigned long style :
         {0ul, 1ul, static_cast<unsigned long>(QsciScintillaBase::STYLE_DEFAULT)}) {
        SCOPED_TRACE(style);
        // The fractional size is in hundredths of a point, so 8 points read as 800.
        EXPECT_EQ(sci(QsciScintillaBase::SCI_STYLEGETSIZEFRACTIONAL, style), 800);
        view->SendScintilla(QsciScintillaBase::SCI_STYLEGETFONT, style,
                            static_cast<void *>(family));
        EXPECT_EQ(QString::fromUtf8(family), courier.family());
    }
    // A second change shows that the view follows later fonts too, weight included, and not just
    // the first.
    QFont bigger = courier;
    bigger.setPointSize(12);
    bigger.setBold(true);
    static_cast<QWidget *>(view.get())->setFont(bigger);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_STYLEGETSIZEFRACTIONAL, 0), 1200);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_STYLEGETBOLD, 0), 1);
}

TEST_F(MleViewTest, PlainTextFieldLook)
{
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETWRAPMODE), QsciScintillaBase::SC_WRAP_NONE);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETCODEPAGE), QsciScintillaBase::SC_CP_UTF8);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETEOLMODE), QsciScintillaBase::SC_EOL_LF);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETCARETLINEVISIBLE), 0);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETUNDOCOLLECTION), 1);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETREADONLY), 0);
    // Scintilla's margins take room from the text even when empty, so each one has to be zero
    // wide.
    const long margins = sci(QsciScintillaBase::SCI_GETMARGINS);
    for (unsigned long margin = 0; margin < static_cast<unsigned long>(margins); ++margin)
        EXPECT_EQ(sci(QsciScintillaBase::SCI_GETMARGINWIDTHN, margin), 0) << "margin " << margin;
    view->applyStyle(MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETHSCROLLBAR), 1);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETVSCROLLBAR), 1);
    EXPECT_NE(view->frameStyle(), int(QFrame::NoFrame));
    // The new style lacks the border and scroll bits, so applyStyle has to switch off what the
    // call before switched on.
    view->applyStyle(MLS_READONLY);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETHSCROLLBAR), 0);
    EXPECT_EQ(view->frameStyle(), int(QFrame::NoFrame));
    // Scintilla's read-only state blocks its own editing calls as well, so insertText needs a way
    // past it that is closed again before the key arrives.
    insert("the program may still insert");
    press(Qt::Key_X, Qt::NoModifier, "x");
    EXPECT_EQ(text(), "the program may still insert") << "the user may not";
}

// ---- QScintilla defaults, each on a text of several MiB ------------------------

// Modification notifications made every insert recount the document.
TEST_F(MleViewTest, InsertsWithoutModificationNotifications)
{
    // With notifications on, the inserts below would take many minutes: stop first.
    ASSERT_EQ(sci(QsciScintillaBase::SCI_GETMODEVENTMASK), 0);
    int textChanges = 0;
    QObject::connect(view.get(), &QsciScintilla::textChanged, [&] { ++textChanges; });
    const std::string report = ReportText(8 << 20);
    // A trial with 4 KiB first: if the signal fires here, the test stops before the 8 MiB run.
    insertInPieces(report.substr(0, 4096), 256);
    ASSERT_EQ(textChanges, 0);
    view->setSel(0, static_cast<IPT>(view->queryTextLength()));
    view->clearSel();
    insertInPieces(report, 256);
    EXPECT_EQ(textChanges, 0);
    EXPECT_EQ(view->queryTextLength(), report.size());
    // Asked again because an edit in between could have turned the notifications back on.
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETMODEVENTMASK), 0);
    // EXPECT_TRUE on the comparison rather than EXPECT_EQ, which would print megabytes on a
    // failure.
    EXPECT_TRUE(view->bytes() == report);
}

// A default scroll width of 2000 px made short reports scroll sideways.
TEST_F(MleViewTest, ScrollWidthFollowsTheText)
{
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETSCROLLWIDTHTRACKING), 1);
    // Width tracking only ever widens, so the starting value has to be small for the text to
    // decide the width.
    EXPECT_LT(sci(QsciScintillaBase::SCI_GETSCROLLWIDTH), 100);
    insertInPieces(ReportText(4 << 20), 4096);
    view->resize(800, 400);
    // The width grows as lines are drawn, so the view must be shown and painted before it is read.
    view->show();
    view->repaint();
    QCoreApplication::processEvents();
    const long width = sci(QsciScintillaBase::SCI_GETSCROLLWIDTH);
    EXPECT_GT(width, 1) << "grew to the lines shown";
    EXPECT_LT(width, 2000);
}

// QScintilla's own search folds ASCII only; the view searches its bytes.
TEST_F(MleViewTest, FindsFoldedUtf8AtTheEndOfSeveralMegabytes)
{
    std::string report = ReportText(6 << 20);
    report += "Stra\xc3\x9f"
              "e \xc3\x84RGER \xd0\x9f\xd0\xa0\xd0\x98\n";
    insertInPieces(report, 256);
    view->resize(400, 300);
    view->show();
    view->setSel(0, 0);
    ASSERT_EQ(sci(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE), 0);
    MLE_SEARCHDATA data = {};
    data.cb = sizeof data;
    // Differs from the text in the case of every letter, and four of the letters take two bytes
    // each in UTF-8, so folding ASCII alone would miss it.
    std::string find = "\xc3\xa4rger \xd0\xbf\xd1\x80\xd0\xb8";  // "ärger при"
    data.pchFind = find.data();
    // A length in bytes, 13 here, not the 9 characters.
    data.cchFind = static_cast<SHORT>(find.size());
    // -1 as start means the cursor, set to 0 above; -1 as stop means the end of the text.
    data.iptStart = -1;
    data.iptStop = -1;
    ASSERT_TRUE(view->search(MLFSEARCH_SELECTMATCH, &data));
    // The match is the last thing before the final LF, so it starts at the size less 1 and less
    // its own 13 bytes.
    const IPT at = static_cast<IPT>(report.size() - 1 - find.size());
    EXPECT_EQ(view->querySel(MLFQS_ANCHORSEL), at);
    EXPECT_EQ(view->querySel(MLFQS_CURSORSEL), at + IPT(find.size()));
    EXPECT_EQ(data.cchFound, find.size());
    // A window 300 pixels high shows far fewer than 100 lines, so the first visible one must be
    // close to the end.
    EXPECT_GT(sci(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE),
              sci(QsciScintillaBase::SCI_GETLINECOUNT) - 100)
        << "the match is scrolled into view";
}

// Only byte calls: a NUL is kept and several MiB of any bytes round-trip.
TEST_F(MleViewTest, BytesRoundTripExactly)
{
    const char withNul[] = "before\0after\n";
    view->SendScintilla(QsciScintillaBase::SCI_ADDTEXT, uintptr_t(sizeof withNul - 1), withNul);
    EXPECT_EQ(text(), std::string(withNul, sizeof withNul - 1));
    // 13 stored bytes and one added CR make 14, which happens to equal the array's size with its
    // closing zero.
    EXPECT_EQ(view->queryFormatTextLength(0, -1), sizeof withNul);
    std::string exported = exportAll();
    EXPECT_EQ(exported, std::string("before\0after\r\n", 14));

    view = std::make_unique<MleView>();
    std::string bytes;
    bytes.reserve(6 << 20);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated; the unsigned
    // arithmetic wraps by definition.
    unsigned state = 12345;
    while (bytes.size() < (6u << 20)) {
        state = state * 1103515245 + 12345;
        bytes += static_cast<char>(state >> 16 & 0xFF);
        if (state % 97 == 0)
            bytes += "\r\n";
        if (state % 89 == 0)
            bytes += "\xe2\x82\xac";  // a euro sign, whole
    }
    // The cuts at 256 bytes fall without regard to content, so they can split a euro sign or a CR
    // LF pair.
    for (std::size_t at = 0; at < bytes.size(); at += 256) {
        // MLM_INSERT stops at a NUL, so the bytes go in through the byte call.
        const std::size_t n = std::min<std::size_t>(256, bytes.size() - at);
        view->SendScintilla(QsciScintillaBase::SCI_ADDTEXT, uintptr_t(n), bytes.data() + at);
    }
    // The random bytes contain lone LFs, and the default format would add CRs to them; only the
    // untranslated export can equal the input.
    ASSERT_TRUE(view->setFormat(MLFIE_NOTRANS));
    ASSERT_EQ(view->queryFormatTextLength(0, -1), bytes.size());
    exported = exportAll();
    EXPECT_TRUE(exported == bytes) << "NOTRANS export differs from the bytes inserted";
}

// ---- Search ------------------------------------------------------------------------

TEST_F(MleViewTest, SearchFromTheCursorWithoutWrapping)
{
    insert("alpha Beta gamma beta delta BETA\n");
    std::string find = "beta";
    MLE_SEARCHDATA data = {};
    data.cb = sizeof data;
    data.pchFind = find.data();
    data.cchFind = 4;
    data.iptStart = -1;
    data.iptStop = -1;
    view->setSel(0, 0);
    // A repeated search continues behind the previous match.
    for (IPT expected : {6, 17, 28}) {
        // A search that succeeds writes the match offset into iptStart, so it must go back to -1
        // for the next round to start from the cursor.
        data.iptStart = -1;
        ASSERT_TRUE(view->search(MLFSEARCH_SELECTMATCH, &data)) << expected;
        EXPECT_EQ(view->querySel(MLFQS_ANCHORSEL), expected);
        EXPECT_EQ(view->querySel(MLFQS_CURSORSEL), expected + 4);
        EXPECT_EQ(data.cchFound, 4);
    }
    // No wrapping: the earlier matches are not found again, and a failed
    // search leaves the selection alone.
    data.iptStart = -1;
    // The cursor is at 32, behind the last match, and only the LF follows.
    EXPECT_FALSE(view->search(MLFSEARCH_SELECTMATCH, &data));
    EXPECT_EQ(view->querySel(MLFQS_ANCHORSEL), 28);
    EXPECT_EQ(view->querySel(MLFQS_CURSORSEL), 32);

    // Explicit start and stop; a match must end before the stop.
    data.iptStart = 7;
    data.iptStop = 20;
    EXPECT_FALSE(view->search(MLFSEARCH_SELECTMATCH, &data));
    data.iptStop = 21;
    EXPECT_TRUE(view->search(MLFSEARCH_SELECTMATCH, &data));
    EXPECT_EQ(view->querySel(MLFQS_MINSEL), 17);

    // Case-sensitive.
    data.iptStart = 0;
    data.iptStop = -1;
    // "Beta" at 6 comes first but differs in case, so the exact match at 17 is found.
    EXPECT_TRUE(view->search(MLFSEARCH_SELECTMATCH | MLFSEARCH_CASESENSITIVE, &data));
    EXPECT_EQ(view->querySel(MLFQS_MINSEL), 17);

    // Without SELECTMATCH the match is reported but not selected.
    view->setSel(0, 0);
    data.iptStart = 0;
    EXPECT_TRUE(view->search(0, &data));
    // The offset comes back in the start field of the request, the only place to learn it when the
    // selection stays put.
    EXPECT_EQ(data.iptStart, 6);
    EXPECT_EQ(view->querySel(MLFQS_MAXSEL), 0);

    // Bad requests fail cleanly.
    EXPECT_FALSE(view->search(MLFSEARCH_SELECTMATCH, nullptr));
    // The text is 33 bytes long. Each bad value is put right before the next is tried, so every
    // refusal has a single cause.
    data.iptStart = 99;
    EXPECT_FALSE(view->search(MLFSEARCH_SELECTMATCH, &data));
    data.iptStart = 0;
    data.cchFind = 0;
    EXPECT_FALSE(view->search(MLFSEARCH_SELECTMATCH, &data));
    data.cchFind = 4;
    data.pchFind = nullptr;
    EXPECT_FALSE(view->search(MLFSEARCH_SELECTMATCH, &data));
}

}  // namespace
