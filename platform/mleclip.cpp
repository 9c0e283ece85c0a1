// The view's clipboard: copies as bytes, paste as UTF-8, and the X primary
// selection read only when another program asks for it.
#include "mleclip.h"
#include "mle.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QUtf8StringView>

#include <memory>
#include <new>

static const QString Utf8Text = QStringLiteral("text/plain;charset=utf-8");
static const QString PlainText = QStringLiteral("text/plain");

QMimeData *MleTextMimeData(QByteArray bytes)
{
    if (!QUtf8StringView(bytes).isValidUtf8())
        bytes = QString::fromUtf8(bytes).toUtf8();
    auto mime = std::make_unique<QMimeData>();
    mime->setData(Utf8Text, bytes);
    mime->setData(PlainText, bytes);
    return mime.release();
}

void MleCopyToClipboard(QByteArray bytes)
{
    QGuiApplication::clipboard()->setMimeData(MleTextMimeData(std::move(bytes)));
}

QByteArray MleClipboardText()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return {};
    return mime->hasFormat(Utf8Text) ? mime->data(Utf8Text) : mime->text().toUtf8();
}

namespace {

// The X primary selection of a view: what the view has selected when another
// program asks, read only then. Nothing of the text is copied before.
class PrimarySelection : public QMimeData {
public:
    explicit PrimarySelection(MleView *view) : view_(view) {}
    QStringList formats() const override
    {
        return view_ ? QStringList{Utf8Text, PlainText} : QStringList{};
    }
    bool hasFormat(const QString &format) const override
    {
        return view_ && (format == Utf8Text || format == PlainText);
    }

protected:
    QVariant retrieveData(const QString &format, QMetaType) const override
    {
        if (!hasFormat(format))
            return {};
        try {
            const long first = view_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
            const long last = view_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
            if (last <= first || static_cast<std::size_t>(last) > view_->bytes().size())
                return QByteArray();
            std::unique_ptr<QMimeData> text(MleTextMimeData(view_->displayBreaks().exactRange(
                static_cast<std::size_t>(first), static_cast<std::size_t>(last))));
            return text->data(Utf8Text);
        } catch (const std::bad_alloc &) {
            return {};  // the other program gets nothing; this one goes on
        }
    }

private:
    QPointer<MleView> view_;
};

}  // namespace

void MleOfferPrimarySelection(MleView *view)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() &&
        !view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEMPTY))
        clipboard->setMimeData(new PrimarySelection(view), QClipboard::Selection);
}
