// Lines too long to lay out are shown cut by display breaks: the program,
// Copy, the export and Find see the tool's bytes alone, whatever is edited,
// undone and redone. Each check compares the view with a plain string that
// the same edits are applied to.
#include "mleexport.h"
#include "mlesearch.h"
#include "mletest.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::size_t Limit = MleBreaks::LineLimit;

// CF_TEXT of plain bytes, one byte at a time.
std::string PlainCfText(const std::string &bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            out += '\r';
        out += bytes[i];
    }
    return out;
}

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Text with lines of every length around the limit: ASCII, two- and
// three-byte characters, CR, LF and CR LF ends, and lines far past it.
std::string MixedText(unsigned seed, std::size_t size)
{
    std::mt19937 random(seed);
    const char *const pieces[] = {
        "a", "b", " ", "\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\r", "\n", "\r\n", "\xff"};
    std::string text;
    while (text.size() < size) {
        const std::size_t line = std::uniform_int_distribution<std::size_t>(0, 3 * Limit)(random);
        for (std::size_t n = 0; n < line; ++n)
            text += pieces[std::uniform_int_distribution<int>(0, 5)(random)];
        text += pieces[std::uniform_int_distribution<int>(6, 9)(random)];
        if (random() % 3 == 0)
            text += std::string(Limit * (1 + random() % 3) - random() % 5, 'x');
    }
    return text;
}

// The plan puts each break at a character start, beside no line end, and
// leaves no line longer than the limit (a character may end up to 3 bytes
// past it); a break goes only where the line would pass the limit.
TEST(MlePlanBreaks, KeepsEveryLineWithinTheLimitAtCharacterStarts)
{
    struct Case {
        const char *name;
        std::string text;
        std::size_t column;
        std::vector<std::size_t> breaks;
    };
    const std::string ae = "\xc3\xa4";
    const Case cases[] = {
        {"short lines", "one\ntwo\r\nthree\r", 0, {}},
        {"exactly the limit", std::string(Limit, 'x'), 0, {}},
        {"one past the limit", std::string(Limit + 1, 'x'), 0, {Limit}},
        {"a line end right at the limit",
         std::string(Limit, 'x') + "\n" + std::string(9, 'y'),
         0,
         {}},
        {"a CR right at the limit", std::string(Limit, 'x') + "\r\n" + std::string(9, 'y'), 0, {}},
        {"a CR ends the line",
         std::string(10, 'x') + "\r" + std::string(Limit + 2, 'y'),
         0,
         {11 + Limit}},
        {"twice the limit and more", std::string(2 * Limit + 1, 'x'), 0, {Limit, 2 * Limit}},
        {"the line began in an earlier insert", std::string(100, 'x'), Limit - 40, {40}},
        {"a character across the limit", std::string(Limit - 1, 'x') + ae + "yy", 0, {Limit + 1}},
        {"stray continuation bytes",
         std::string(Limit, 'x') + "\x80\x80\x80\x80\x80",
         0,
         {Limit + 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MlePlanBreaks(c.text, c.column), c.breaks);
    }

    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const std::string text = MixedText(seed, 64 * 1024);
        const std::vector<std::size_t> breaks = MlePlanBreaks(text, 0);
        const std::set<std::size_t> at(breaks.begin(), breaks.end());
        std::size_t column = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (at.count(i)) {
                ASSERT_FALSE(IsContinuation(text[i])) << i;
                ASSERT_TRUE(text[i] != '\r' && text[i] != '\n' && text[i - 1] != '\r' &&
                            text[i - 1] != '\n')
                    << i;
                ASSERT_GE(column, Limit) << "a break only where the line passes the limit";
                column = 0;
            }
            if (text[i] == '\r' || text[i] == '\n') {
                column = 0;
                continue;
            }
            ++column;
            ASSERT_LE(column, Limit + 3) << i;
        }
    }
}

class MleBreaksTest : public MleViewTest {
protected:
    std::string model;  // the tool's bytes as the view should hold them

    std::size_t breaks() { return view->bytes().size() - view->queryTextLength(); }
    void expectModel()
    {
        ASSERT_EQ(view->queryTextLength(), model.size());
        ASSERT_TRUE(text() == model) << "the view holds " << text().size() << " bytes";
    }
    // Every line the view lays out stays near the limit, and each line that
    // continues a broken one, and only such a line, has the margin's mark.
    void expectShortLinesAndMarks()
    {
        QCoreApplication::processEvents();
        const std::string_view doc = view->bytes();
        const long lines = sci(QsciScintillaBase::SCI_GETLINECOUNT);
        for (long line = 0; line < lines; ++line) {
            const long start = sci(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
            const long end = sci(QsciScintillaBase::SCI_GETLINEENDPOSITION, line);
            ASSERT_LE(end - start, static_cast<long>(2 * Limit)) << "line " << line;
            const bool continues =
                start > 0 && view->displayBreaks().isBreak(static_cast<std::size_t>(start - 1));
            ASSERT_EQ(sci(QsciScintillaBase::SCI_MARKERGET, line) != 0, continues)
                << "line " << line << " of " << lines << " after "
                << testing::PrintToString(doc.substr(start > 0 ? start - 1 : 0, 1));
        }
    }
    void type(char letter)  // an upper-case letter
    {
        press(Qt::Key_A + (letter - 'A'), Qt::ShiftModifier, QString(QChar(letter)));
    }
    // The first place in the tool's bytes at or after exact that a break
    // stands before.
    std::size_t breakAfter(std::size_t exact)
    {
        MleBreaks &b = view->displayBreaks();
        for (; exact <= model.size(); ++exact) {
            const std::size_t doc = b.toDoc(exact);
            if (doc > 0 && b.isBreak(doc - 1))
                return exact;
        }
        ADD_FAILURE() << "no break";
        return model.size();
    }
};

// Text arriving in pieces (as a report does) and in one insert: the program
// sees its bytes, the export is their CF_TEXT whatever the buffer, every
// position maps back and forth, and Find finds what a plain search finds.
TEST_F(MleBreaksTest, TheProgramSeesTheToolsBytesOnly)
{
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        view = std::make_unique<MleView>();
        model = MixedText(static_cast<unsigned>(piece), 256 * 1024) + "\r";
        model += std::string(3 * Limit, 'z') + "\nend";
        insertInPieces(model, piece);
        expectModel();
        ASSERT_GT(breaks(), 20u);
        expectShortLinesAndMarks();

        const std::string cfText = PlainCfText(model);
        EXPECT_EQ(view->queryFormatTextLength(0, -1), cfText.size());
        EXPECT_TRUE(exportAll() == cfText);
        for (const ULONG buffer : {ULONG{2}, ULONG{3}, ULONG{4099}, ULONG{70000}}) {
            std::string pieces;
            std::string out(buffer, '\0');
            view->setImportExport(out.data(), buffer);
            IPT at = 0;
            for (ULONG left = ULONG(cfText.size()); left > 0;) {
                const ULONG written = view->exportText(&at, &left);
                ASSERT_GT(written, 0u) << "stuck at " << at;
                pieces.append(out.data(), written);
            }
            EXPECT_TRUE(pieces == cfText) << "buffer " << buffer;
        }
        for (IPT start : {IPT{1}, IPT(Limit - 1), IPT(Limit), IPT(5 * Limit + 7)}) {
            EXPECT_EQ(view->queryFormatTextLength(start, 3 * Limit),
                      PlainCfText(model.substr(start, 3 * Limit)).size() -
                          (model[start] == '\n' && model[start - 1] == '\r'))
                << start;
        }
        view->setFormat(MLFIE_NOTRANS);
        EXPECT_TRUE(exportAll() == model);
        view->setFormat(MLFIE_CFTEXT);

        for (std::size_t exact = 0; exact <= model.size(); exact += 997) {
            view->setSel(static_cast<IPT>(exact), static_cast<IPT>(exact + 1));
            ASSERT_EQ(view->querySel(MLFQS_ANCHORSEL), static_cast<IPT>(exact));
            ASSERT_EQ(view->querySel(MLFQS_CURSORSEL),
                      static_cast<IPT>(std::min(exact + 1, model.size())));
        }

        // Every needle spanning a break is found where a plain search finds it.
        const std::vector<std::size_t> plan = MlePlanBreaks(model, 0);
        for (std::size_t i = 0; i < plan.size(); i += 3) {
            const std::string needle = model.substr(plan[i] - 3, 6);
            for (bool caseSensitive : {true, false}) {
                std::size_t plainLength = 0;
                const std::size_t plain =
                    MleFindText(model, 0, needle, caseSensitive, &plainLength);
                MLE_SEARCHDATA find = {};
                find.pchFind = const_cast<char *>(needle.data());
                find.cchFind = static_cast<SHORT>(needle.size());
                find.iptStart = 0;
                find.iptStop = -1;
                const bool found = view->search(
                    MLFSEARCH_SELECTMATCH | (caseSensitive ? MLFSEARCH_CASESENSITIVE : 0), &find);
                ASSERT_EQ(found, plain != std::string::npos)
                    << testing::PrintToString(needle) << " case-sensitive " << caseSensitive;
                if (!found)
                    continue;  // part of a character, which a case-blind search does not take
                EXPECT_EQ(find.iptStart, static_cast<IPT>(plain));
                EXPECT_EQ(find.cchFound, plainLength);
                EXPECT_EQ(view->querySel(MLFQS_MINSEL), static_cast<IPT>(plain));
                EXPECT_EQ(view->querySel(MLFQS_MAXSEL), static_cast<IPT>(plain + plainLength));
            }
        }
        view->setSel(IPT(plan.back() - 3), IPT(plan.back() + 3));
        const std::string around = model.substr(plan.back() - 3, 6);
        EXPECT_EQ(view->copySel(), 6u);
        EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("text/plain;charset=utf-8"),
                  QByteArray::fromStdString(around))
            << "the bytes around a break copied, without it";
        MLE_SEARCHDATA missing = {};
        missing.pchFind = const_cast<char *>("nowhere");
        missing.cchFind = 7;
        missing.iptStart = 0;
        missing.iptStop = -1;
        EXPECT_FALSE(view->search(0, &missing));
    }
}

// Edits by keys and by the program, beside breaks, across them, between two
// that met and after one at the end; then every step undone and redone.
TEST_F(MleBreaksTest, EditsUndoAndRedoKeepTheToolsBytes)
{
    model = std::string(10 * Limit, 'x');
    for (std::size_t i = 0; i < model.size(); i += 61)
        model[i] = static_cast<char>('a' + i % 26);
    insert(model);
    view->resetUndo();
    ASSERT_EQ(breaks(), 9u);
    std::vector<std::string> history{model};
    auto step = [&](const char *what, const std::function<void()> &edit,
                    const std::function<void()> &onModel) {
        SCOPED_TRACE(what);
        edit();
        onModel();
        expectModel();
        expectShortLinesAndMarks();
        history.push_back(model);
    };
    auto caretAt = [&](std::size_t exact) {
        view->setSel(static_cast<IPT>(exact), static_cast<IPT>(exact));
    };
    const std::size_t first = breakAfter(1);
    step(
        "Backspace at the start of a continued line deletes the byte before the break",
        [&] { caretAt(first), press(Qt::Key_Backspace); }, [&] { model.erase(first - 1, 1); });
    const std::size_t second = breakAfter(first + 1);
    step(
        "Delete at the end of a broken line deletes the byte after the break",
        [&] { caretAt(second), press(Qt::Key_Left), press(Qt::Key_Delete); },
        [&] { model.erase(second, 1); });
    const std::size_t third = breakAfter(second + 1);
    step(
        "a selection across a break deleted",
        [&] { view->setSel(IPT(third - 10), IPT(third + 10)), press(Qt::Key_Delete); },
        [&] { model.erase(third - 10, 20); });
    const std::size_t start = breakAfter(third), end = breakAfter(start + 1);
    step(
        "a whole broken line typed over", [&] { view->setSel(IPT(start), IPT(end)), type('Q'); },
        [&] { model.replace(start, end - start, "Q"); });
    step(
        "a whole broken line deleted: two breaks meet",
        [&] { view->setSel(IPT(start), IPT(start + 1)), press(Qt::Key_Delete); },
        [&] { model.erase(start, 1); });
    step(
        "typed between the breaks that met",
        [&] {
            caretAt(start);
            press(Qt::Key_Left);
            const auto caret = static_cast<std::size_t>(sci(QsciScintillaBase::SCI_GETCURRENTPOS));
            ASSERT_TRUE(view->displayBreaks().isBreak(caret - 1) &&
                        view->displayBreaks().isBreak(caret))
                << "the caret between two breaks";
            type('R'), type('S');
        },
        [&] { model.insert(start, "RS"); });
    const std::size_t last = breakAfter(start + 3);
    step(
        "everything after a break deleted: it ends the text",
        [&] { view->setSel(IPT(last), IPT(model.size())), press(Qt::Key_Delete); },
        [&] { model.erase(last); });
    step(
        "typed at the end, after that break", [&] { caretAt(model.size()), type('T'); },
        [&] { model += "T"; });
    const std::string pasted = std::string(3 * Limit, 'p') + "\r\n" + std::string(Limit + 5, 'q');
    step(
        "a long line pasted inside a broken one",
        [&] { caretAt(Limit / 2), view->insertText(pasted.data(), pasted.size()); },
        [&] { model.insert(Limit / 2, pasted); });
    const std::size_t beside = breakAfter(Limit / 2 + pasted.size());
    step(
        "Return typed beside a break", [&] { caretAt(beside), press(Qt::Key_Return); },
        [&] { model.insert(beside, "\n"); });
    step(
        "cut across breaks",
        [&] {
            view->setSel(IPT(Limit), IPT(4 * Limit));
            EXPECT_EQ(view->cutSel(), 3 * Limit);
        },
        [&] { model.erase(Limit, 3 * Limit); });

    for (std::size_t i = history.size() - 1; i-- > 0;) {
        SCOPED_TRACE(testing::Message() << "undo to step " << i);
        ASSERT_TRUE(view->undoLast());
        model = history[i];
        expectModel();
    }
    expectShortLinesAndMarks();
    for (std::size_t i = 1; i < history.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "redo to step " << i);
        press(Qt::Key_Y, Qt::ControlModifier);
        model = history[i];
        expectModel();
    }
    expectShortLinesAndMarks();
}

// A text of ordinary lines takes none of the paths of broken ones.
TEST_F(MleBreaksTest, ShortLinesGetNoBreaks)
{
    insertInPieces(ReportText(1 << 20), 256);
    EXPECT_FALSE(view->displayBreaks().any());
    EXPECT_EQ(breaks(), 0u);
    EXPECT_EQ(sci(QsciScintillaBase::SCI_GETMODEVENTMASK), 0);
}

}  // namespace
