// Characters a font draws as nothing: each shows as a visible mark in the
// view's rendering, and the bytes stay as they came.
#include "mletest.h"

#include <QImage>
#include <QPixmap>
#include <string>

namespace {

// The view's first line as painted, in a fresh document holding only text.
QImage Painted(MleView *view, const std::string &text)
{
    view->setSel(0, static_cast<IPT>(view->queryTextLength()));
    view->clearSel();
    view->resetUndo();
    EXPECT_EQ(view->insertText(text.data(), text.size()), text.size());
    view->setSel(0, 0);
    return view->viewport()->grab(QRect(0, 0, 300, 20)).toImage();
}

TEST_F(MleViewTest, InvisibleFormatCharactersShowAsMarks)
{
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"right-to-left override U+202E", "\xE2\x80\xAE"},
        {"left-to-right isolate U+2066", "\xE2\x81\xA6"},
        {"pop directional isolate U+2069", "\xE2\x81\xA9"},
        {"right-to-left mark U+200F", "\xE2\x80\x8F"},
        {"Arabic letter mark U+061C", "\xD8\x9C"},
        {"zero width space U+200B", "\xE2\x80\x8B"},
        {"byte order mark U+FEFF", "\xEF\xBB\xBF"},
        {"tag LATIN SMALL A U+E0061", "\xF3\xA0\x81\xA1"},
    };
    view->resize(400, 200);
    view->show();
    const QImage blank = Painted(view.get(), "");
    const QImage plain = Painted(view.get(), "abc");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(Painted(view.get(), c.bytes), blank) << "the character alone shows";
        const std::string line = c.bytes + "abc";
        const QImage painted = Painted(view.get(), line);
        EXPECT_NE(painted, plain) << "a mark before the text";
        EXPECT_EQ(text(), line) << "the bytes as they came";
        const long after =
            sci(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, static_cast<long>(c.bytes.size()));
        EXPECT_GT(after - sci(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, 0), 8)
            << "the mark takes room";
    }
}

}  // namespace
