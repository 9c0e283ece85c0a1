// The multi-line entry field (WC_MLE) on QScintilla.
//
// QScintilla keeps the document as bytes, so the view holds exactly what it
// was given: invalid UTF-8 stays (Scintilla draws it as escapes), a lone CR
// stays a CR, and a CR LF split over two inserts is one line break. The view
// reads and writes the document only through Scintilla's byte calls
// (SCI_ADDTEXT in, SCI_GETCHARACTERPOINTER and SCI_GETLENGTH out): text()
// stops at a NUL and insert(QString) leaves the cursor where it was.
//
// Defaults of QScintilla 2.13 that a large report view cannot live with, and
// what the view does about them:
//  - modification notifications recount the characters from the start of the
//    document on every insert: they are switched off (SCI_SETMODEVENTMASK 0);
//  - its accessibility interface counts characters up to the cursor on every
//    move: QScintilla widgets get a plain widget interface instead;
//  - its key map shadows the program's accelerators and has keys that change
//    whole lines: it is replaced by the keys of a plain text field;
//  - its scroll width starts at 2000 px: it tracks the widest line instead;
//  - its case-blind search folds ASCII only: the view searches the bytes itself
//    (mlesearch.cpp).
//
// Clipboard: copy and cut hand Qt one copy of the selected bytes as UTF-8
// text (bytes that are not UTF-8 become U+FFFD there), never a UTF-16 copy
// of a large report. A selection is offered to the X primary selection only
// when another program asks for it. Paste, from a key or MLM_PASTE, inserts
// the clipboard's text through the text limit. An edit that cannot get its
// memory fails alone and the owner hears of it (MLN_MEMERROR).
#include "mle.h"
#include "mleexport.h"
#include "mleload.h"
#include "mlesearch.h"
#include "winwidget.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QUtf8StringView>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

// ---- Accessibility ----------------------------------------------------------

// A plain widget interface, without the text interface whose character
// counting makes every cursor move cost the length of the document.
static QAccessibleInterface *PlainEditorAccessible(const QString &, QObject *object)
{
    if (auto *editor = qobject_cast<QsciScintillaBase *>(object))
        return new QAccessibleWidget(editor, QAccessible::EditableText);
    return nullptr;
}

// Qt asks the newest factory first, and QScintilla installs its own when its
// first widget is built: install ours after that.
static void InstallPlainEditorAccessible()
{
    static bool installed = false;
    if (installed)
        return;
    QAccessible::installFactory(PlainEditorAccessible);
    installed = true;
}

// ---- Clipboard data ---------------------------------------------------------

static const QString Utf8Text = QStringLiteral("text/plain;charset=utf-8");
static const QString PlainText = QStringLiteral("text/plain");

// Text for the clipboard: the bytes themselves when they are UTF-8, shared
// by both formats, so a copy costs one copy of the text.
static QMimeData *TextMimeData(QByteArray bytes)
{
    if (!QUtf8StringView(bytes).isValidUtf8())
        bytes = QString::fromUtf8(bytes).toUtf8();
    auto mime = std::make_unique<QMimeData>();
    mime->setData(Utf8Text, bytes);
    mime->setData(PlainText, bytes);
    return mime.release();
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
            const std::string_view doc = view_->bytes();
            const long first = view_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
            const long last = view_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
            if (last <= first || static_cast<std::size_t>(last) > doc.size())
                return QByteArray();
            std::unique_ptr<QMimeData> text(
                TextMimeData(QByteArray(doc.data() + first, last - first)));
            return text->data(Utf8Text);
        } catch (const std::bad_alloc &) {
            return {};  // the other program gets nothing; this one goes on
        }
    }

private:
    QPointer<MleView> view_;
};

}  // namespace

// ---- The view ---------------------------------------------------------------

MleView::MleView(QWidget *parent) : QsciScintilla(parent)
{
    InstallPlainEditorAccessible();
    showDocument(send(SCI_CREATEDOCUMENT, 0, SC_DOCUMENTOPTION_STYLES_NONE));
    send(SCI_SETMODEVENTMASK, 0);
    send(SCI_SETPASTECONVERTENDINGS, 0);
    send(SCI_SETWRAPMODE, SC_WRAP_NONE);
    send(SCI_SETSCROLLWIDTH, 1);
    send(SCI_SETSCROLLWIDTHTRACKING, 1);
    send(SCI_SETCARETLINEVISIBLE, 0);
    const long margins = send(SCI_GETMARGINS);
    for (long margin = 0; margin < margins; ++margin)
        send(SCI_SETMARGINWIDTHN, static_cast<unsigned long>(margin), 0);
    bindTextFieldKeys();
    applyWidgetFont();
    horizontalScrollBar()->installEventFilter(this);
    verticalScrollBar()->installEventFilter(this);
}

MleView::~MleView()
{
    releaseClearedDocuments();
}

// Shows a document, set up as the view's documents are: without style bytes
// (the view draws one style, and a style byte per character would double
// the memory and the copying as a report grows), UTF-8, LF line ends, Tab
// inserting a tab as in any text field. Scintilla keeps these per document.
// The view takes over the caller's reference to the document.
void MleView::showDocument(long document)
{
    send(SCI_SETDOCPOINTER, 0, document);
    send(SCI_RELEASEDOCUMENT, 0, document);
    send(SCI_SETCODEPAGE, SC_CP_UTF8);
    send(SCI_SETEOLMODE, SC_EOL_LF);
    send(SCI_SETTABINDENTS, 0);
    send(SCI_SETBACKSPACEUNINDENTS, 0);
    send(SCI_SETUNDOCOLLECTION, 1);
    send(SCI_SETREADONLY, readOnly ? 1 : 0);
    reserved = 0;
}

void MleView::applyStyle(ULONG style)
{
    setFrameStyle((style & MLS_BORDER) ? QFrame::StyledPanel | QFrame::Sunken : QFrame::NoFrame);
    send(SCI_SETHSCROLLBAR, (style & MLS_HSCROLL) ? 1 : 0);
    send(SCI_SETVSCROLLBAR, (style & MLS_VSCROLL) ? 1 : 0);
    send(SCI_SETWRAPMODE, (style & MLS_WORDWRAP) ? SC_WRAP_WORD : SC_WRAP_NONE);
    readOnly = (style & MLS_READONLY) != 0;
    send(SCI_SETREADONLY, readOnly ? 1 : 0);
    if (style & MLS_IGNORETAB)
        standardCommands()->find(QsciCommand::Tab)->setKey(0);
}

// The keys of a plain Linux text field; everything else is left to the
// program's accelerators (Ctrl+A, Ctrl+F) or does nothing.
void MleView::bindTextFieldKeys()
{
    constexpr int Shift = Qt::ShiftModifier, Ctrl = Qt::ControlModifier;
    struct Binding {
        QsciCommand::Command command;
        int key;
        int alternateKey;
    };
    static const Binding bindings[] = {
        {QsciCommand::CharLeft, Qt::Key_Left, 0},
        {QsciCommand::CharLeftExtend, Shift | Qt::Key_Left, 0},
        {QsciCommand::WordLeft, Ctrl | Qt::Key_Left, 0},
        {QsciCommand::WordLeftExtend, Ctrl | Shift | Qt::Key_Left, 0},
        {QsciCommand::CharRight, Qt::Key_Right, 0},
        {QsciCommand::CharRightExtend, Shift | Qt::Key_Right, 0},
        {QsciCommand::WordRight, Ctrl | Qt::Key_Right, 0},
        {QsciCommand::WordRightExtend, Ctrl | Shift | Qt::Key_Right, 0},
        {QsciCommand::LineUp, Qt::Key_Up, 0},
        {QsciCommand::LineUpExtend, Shift | Qt::Key_Up, 0},
        {QsciCommand::LineDown, Qt::Key_Down, 0},
        {QsciCommand::LineDownExtend, Shift | Qt::Key_Down, 0},
        {QsciCommand::Home, Qt::Key_Home, 0},
        {QsciCommand::HomeExtend, Shift | Qt::Key_Home, 0},
        {QsciCommand::LineEnd, Qt::Key_End, 0},
        {QsciCommand::LineEndExtend, Shift | Qt::Key_End, 0},
        {QsciCommand::DocumentStart, Ctrl | Qt::Key_Home, 0},
        {QsciCommand::DocumentStartExtend, Ctrl | Shift | Qt::Key_Home, 0},
        {QsciCommand::DocumentEnd, Ctrl | Qt::Key_End, 0},
        {QsciCommand::DocumentEndExtend, Ctrl | Shift | Qt::Key_End, 0},
        {QsciCommand::PageUp, Qt::Key_PageUp, 0},
        {QsciCommand::PageUpExtend, Shift | Qt::Key_PageUp, 0},
        {QsciCommand::PageDown, Qt::Key_PageDown, 0},
        {QsciCommand::PageDownExtend, Shift | Qt::Key_PageDown, 0},
        {QsciCommand::DeleteBack, Qt::Key_Backspace, 0},
        {QsciCommand::Delete, Qt::Key_Delete, 0},
        {QsciCommand::SelectionCopy, Ctrl | Qt::Key_C, Ctrl | Qt::Key_Insert},
        {QsciCommand::SelectionCut, Ctrl | Qt::Key_X, Shift | Qt::Key_Delete},
        {QsciCommand::Paste, Ctrl | Qt::Key_V, Shift | Qt::Key_Insert},
        {QsciCommand::Undo, Ctrl | Qt::Key_Z, 0},
        {QsciCommand::Redo, Ctrl | Shift | Qt::Key_Z, Ctrl | Qt::Key_Y},
        {QsciCommand::Newline, Qt::Key_Return, Qt::Key_Enter},
        {QsciCommand::Tab, Qt::Key_Tab, 0},
    };
    QsciCommandSet *commands = standardCommands();
    commands->clearKeys();
    commands->clearAlternateKeys();
    send(SCI_CLEARALLCMDKEYS);
    for (const Binding &b : bindings) {
        QsciCommand *command = commands->find(b.command);
        if (!command)
            continue;
        command->setKey(b.key);
        command->setAlternateKey(b.alternateKey);
    }
}

// A font set on the widget (the window layer's presentation parameter) is the
// font of all the text.
void MleView::applyWidgetFont()
{
    const QFont f = font();
    double points = f.pointSizeF();
    if (points <= 0)
        points = f.pixelSize() * 72.0 / std::max(1, logicalDpiY());
    const QByteArray family = f.family().toUtf8();
    SendScintilla(SCI_STYLESETFONT, static_cast<uintptr_t>(STYLE_DEFAULT), family.constData());
    send(SCI_STYLESETSIZEFRACTIONAL, STYLE_DEFAULT, std::lround(points * 100));
    send(SCI_STYLESETBOLD, STYLE_DEFAULT, f.bold() ? 1 : 0);
    send(SCI_STYLESETITALIC, STYLE_DEFAULT, f.italic() ? 1 : 0);
    send(SCI_STYLECLEARALL);
}

void MleView::changeEvent(QEvent *event)
{
    QsciScintilla::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        applyWidgetFont();
}

std::string_view MleView::bytes() const
{
    const long length = send(SCI_GETLENGTH);
    if (length <= 0)
        return {};
    auto *text = static_cast<const char *>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    return {text, static_cast<std::size_t>(length)};
}

void MleView::notifyOverflow()
{
    // A copy: the handler may destroy this view, and with it the member.
    const std::function<void()> handler = overflowHandler;
    if (handler)
        handler();
}

void MleView::notifyMemoryError()
{
    const std::function<void()> handler = memoryErrorHandler;
    if (handler)
        handler();
}

// Work the view leaves for a later turn of the loop: the scroll bars' paints
// (the text is painted first, as a plain text view does: the text is what
// the user waits for) and the offer of a selection the program set.
static const QEvent::Type PaintMissedBars = static_cast<QEvent::Type>(QEvent::registerEventType());
static const QEvent::Type OfferSelection = static_cast<QEvent::Type>(QEvent::registerEventType());

// Whatever a key, the mouse or a drop does in Scintilla, an allocation that
// fails there ends the edit, not the program.
bool MleView::event(QEvent *event)
{
    try {
        if (event->type() == PaintMissedBars) {
            for (QWidget *bar : barsToPaint)
                bar->update();
            barsToPaint.clear();
            return true;
        }
        if (event->type() == OfferSelection) {
            selectionOfferPosted = false;
            offerPrimarySelection();
            return true;
        }
        return QsciScintilla::event(event);
    } catch (const std::bad_alloc &) {
        notifyMemoryError();  // the view may be gone: touch nothing
        return true;
    }
}

bool MleView::viewportEvent(QEvent *event)
{
    try {
        return QsciScintilla::viewportEvent(event);
    } catch (const std::bad_alloc &) {
        notifyMemoryError();
        return true;
    }
}

// The owner decides what the menu holds; the view offers none of its own.
void MleView::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    const std::function<void(QPoint, bool)> handler = contextMenuHandler;
    if (handler)
        handler(mapFromGlobal(event->globalPos()), event->reason() == QContextMenuEvent::Mouse);
}

// Scintilla's own copies (a selection made with the mouse or the keys, given
// to the primary selection; a drag) go to Qt as bytes, without the UTF-16
// copy QScintilla would make.
QMimeData *MleView::toMimeData(const QByteArray &text, bool rectangular) const
{
    if (rectangular)
        return QsciScintilla::toMimeData(text, rectangular);
    return TextMimeData(text);
}

// What a person types or pastes obeys the text limit as inserts by message
// do: a paste goes through the same insert, and a typed character that would
// pass the limit is refused with the same notice.
void MleView::keyPressEvent(QKeyEvent *event)
{
    if (readOnly && (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))) {
        event->accept();  // an undo would change the text
        return;
    }
    if (event->matches(QKeySequence::Undo)) {
        event->accept();
        undoLast();  // also past a cleared document
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        event->accept();
        copySel();
        return;
    }
    if (readOnly) {
        QsciScintilla::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier &&
        (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        event->accept();
        deleteWord(event->key() == Qt::Key_Delete);
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        event->accept();
        cutSel();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        pasteText();
        return;
    }
    const QString typed = event->text();
    const bool inserts = !typed.isEmpty() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
        (typed.at(0).isPrint() || typed == "\r" || typed == "\t");
    if (inserts) {
        const long selected = send(SCI_GETSELECTIONEND) - send(SCI_GETSELECTIONSTART);
        const std::size_t resulting = static_cast<std::size_t>(send(SCI_GETLENGTH) - selected) +
            static_cast<std::size_t>(typed.toUtf8().size());
        if (resulting > textLimit) {
            event->accept();
            notifyOverflow();  // the view may be gone: touch nothing
            return;
        }
    }
    QsciScintilla::keyPressEvent(event);
}

ULONG MleView::insertText(const char *text, std::size_t length)
{
    if (!text)
        return 0;
    // The report runner sends thousands of these: few calls on the common path.
    const bool replacing = send(SCI_GETSELECTIONEMPTY) == 0;
    const long selStart = replacing ? send(SCI_GETSELECTIONSTART) : 0;
    const long selEnd = replacing ? send(SCI_GETSELECTIONEND) : 0;
    const std::size_t textLength = static_cast<std::size_t>(send(SCI_GETLENGTH));
    const std::size_t resulting = textLength - static_cast<std::size_t>(selEnd - selStart) + length;
    if (resulting > textLimit || length > textLimit) {
        notifyOverflow();
        return 0;  // the view may be gone: touch nothing
    }
    if (readOnly)
        send(SCI_SETREADONLY, 0);
    if (replacing) {
        send(SCI_BEGINUNDOACTION);
        send(SCI_DELETERANGE, static_cast<unsigned long>(selStart), selEnd - selStart);
        send(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(selStart));
    }
    if (length > 0)
        SendScintilla(SCI_ADDTEXT, static_cast<uintptr_t>(length), text);
    if (replacing)
        send(SCI_ENDUNDOACTION);
    if (readOnly)
        send(SCI_SETREADONLY, 1);
    return static_cast<ULONG>(length);
}

ULONG MleView::queryTextLength() const
{
    return static_cast<ULONG>(send(SCI_GETLENGTH));
}

BOOL MleView::setTextLimit(ULONG limit)
{
    if (queryTextLength() > limit)
        return FALSE;
    textLimit = limit;
    return TRUE;
}

BOOL MleView::setFormat(ULONG format)
{
    if (format != MLFIE_CFTEXT && format != MLFIE_NOTRANS)
        return FALSE;
    exportFormat = format;
    return TRUE;
}

// CF_TEXT writes each LF as CR LF unless a CR stands right before it in the
// document, also when that CR lies before the range.
ULONG MleView::queryFormatTextLength(IPT start, LONG count) const
{
    const std::string_view shown = bytes();
    if (start < 0 || static_cast<std::size_t>(start) > shown.size())
        return 0;
    const std::size_t first = static_cast<std::size_t>(start);
    const std::size_t last =
        count < 0 ? shown.size() : std::min(shown.size(), first + static_cast<std::size_t>(count));
    if (exportFormat == MLFIE_CFTEXT)
        return static_cast<ULONG>(MleCfTextLength(shown, first, last));
    return static_cast<ULONG>(last - first);
}

BOOL MleView::setImportExport(PVOID buffer, ULONG size)
{
    if (!buffer && size)
        return FALSE;
    exportBuffer = static_cast<char *>(buffer);
    exportBufferSize = size;
    return TRUE;
}

ULONG MleView::exportText(PIPT start, PULONG count)
{
    if (!start || !count || !exportBuffer)
        return 0;
    const std::string_view shown = bytes();
    if (*start < 0 || static_cast<std::size_t>(*start) > shown.size())
        return 0;
    std::size_t pos = static_cast<std::size_t>(*start);
    const std::size_t wanted = std::min(*count, exportBufferSize);
    std::size_t written = 0;
    if (exportFormat == MLFIE_NOTRANS) {
        written = std::min(wanted, shown.size() - pos);
        if (written)
            std::memcpy(exportBuffer, shown.data() + pos, written);
        pos += written;
    } else {
        written = MleExportCfText(shown, &pos, exportBuffer, wanted);
    }
    *start = static_cast<IPT>(pos);
    *count -= static_cast<ULONG>(written);
    return static_cast<ULONG>(written);
}

ULONG MleView::importText(PIPT start, ULONG count)
{
    if (!start || (!exportBuffer && count))
        return 0;
    const std::size_t textLength = static_cast<std::size_t>(send(SCI_GETLENGTH));
    const std::size_t at =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(*start, 0)), 0, textLength);
    const std::size_t length = std::min(count, exportBufferSize);
    if (textLength + length > textLimit) {
        notifyOverflow();
        return 0;  // the view may be gone: touch nothing
    }
    // The document doubles its room when it runs short: Scintilla's own
    // steps of a sixth copy a large report over and over as it arrives. The
    // room is asked for as it is needed: all of it is zeroed at once, and a
    // new document is fresh memory, which costs its page faults.
    if (textLength == 0)
        reserved = 0;  // an emptied document may have given its room back
    if (textLength + length > reserved) {
        reserved = std::min<std::size_t>((textLength + length) * 2,
                                         std::max<std::size_t>(textLimit, textLength + length));
        send(SCI_ALLOCATE, reserved);
    }
    if (readOnly)
        send(SCI_SETREADONLY, 0);
    send(SCI_SETTARGETRANGE, at, static_cast<long>(at));
    SendScintilla(SCI_REPLACETARGET, static_cast<uintptr_t>(length), exportBuffer);
    if (readOnly)
        send(SCI_SETREADONLY, 1);
    *start = static_cast<IPT>(at + length);
    return static_cast<ULONG>(length);
}

ILoader *MleView::createLoader()
{
    try {
        return reinterpret_cast<ILoader *>(
            send(SCI_CREATELOADER, 0, SC_DOCUMENTOPTION_STYLES_NONE));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

ULONG MleView::showLoad(MLELOAD *load)
{
    if (!load || !load->loader)
        return 0;
    if (!load->ended) {
        if (load->failed)
            notifyMemoryError();  // the view may be gone: touch nothing
        return 0;
    }
    const long document = reinterpret_cast<long>(load->loader->ConvertToDocument());
    load->loader = nullptr;  // the view holds the document now
    showDocument(document);
    changedMark = true;
    const ULONG length = queryTextLength();
    if (load->refused)
        notifyOverflow();  // the view may be gone: touch nothing
    return length;
}

BOOL MleView::setReadOnly(BOOL on)
{
    const BOOL previous = readOnly;
    readOnly = on != FALSE;
    send(SCI_SETREADONLY, readOnly ? 1 : 0);
    return previous;
}

// SCI_SETSEL would hand the whole selection to the X primary selection at
// once, and QScintilla makes UTF-16 of it: four times the text for a Select
// All of a large report. The selection is set without that and offered to
// the primary selection to read when asked: on the next turn of the loop,
// if it is still there. The program's Clear selects all only to delete it,
// and would otherwise take the primary selection from whichever program
// held it, with a round trip to the X server, on every report.
BOOL MleView::setSel(IPT anchor, IPT cursor)
{
    const long length = send(SCI_GETLENGTH);
    auto clamp = [length](IPT ipt) { return std::clamp<long>(ipt, 0, length); };
    send(SCI_SETSELECTION, static_cast<unsigned long>(clamp(cursor)), clamp(anchor));
    send(SCI_SCROLLCARET);
    if (!selectionOfferPosted) {
        selectionOfferPosted = true;
        QCoreApplication::postEvent(this, new QEvent(OfferSelection));
    }
    return TRUE;
}

void MleView::offerPrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && !send(SCI_GETSELECTIONEMPTY))
        clipboard->setMimeData(new PrimarySelection(this), QClipboard::Selection);
}

IPT MleView::querySel(ULONG which) const
{
    switch (which) {
    case MLFQS_MINSEL: return static_cast<IPT>(send(SCI_GETSELECTIONSTART));
    case MLFQS_MAXSEL: return static_cast<IPT>(send(SCI_GETSELECTIONEND));
    case MLFQS_ANCHORSEL: return static_cast<IPT>(send(SCI_GETANCHOR));
    case MLFQS_CURSORSEL: return static_cast<IPT>(send(SCI_GETCURRENTPOS));
    case MLFQS_MINMAXSEL:
        return static_cast<IPT>(
            LONGFROMMR(MRFROM2SHORT(send(SCI_GETSELECTIONSTART), send(SCI_GETSELECTIONEND))));
    default: return -1;
    }
}

ULONG MleView::clearSel()
{
    const long selStart = send(SCI_GETSELECTIONSTART);
    const long selEnd = send(SCI_GETSELECTIONEND);
    if (selEnd <= selStart)
        return 0;  // SCI_CLEAR would delete the character after the cursor
    if (selStart == 0 && selEnd == send(SCI_GETLENGTH)) {
        setDocumentAside();
        return static_cast<ULONG>(selEnd);
    }
    if (readOnly)
        send(SCI_SETREADONLY, 0);
    send(SCI_CLEAR);
    if (readOnly)
        send(SCI_SETREADONLY, 1);
    return static_cast<ULONG>(selEnd - selStart);
}

BOOL MleView::setChanged(BOOL changed)
{
    const BOOL previous = queryChanged();
    changedMark = changed != FALSE;
    if (!changed)
        send(SCI_SETSAVEPOINT);
    return previous;
}

BOOL MleView::queryChanged() const
{
    return (changedMark || send(SCI_GETMODIFY) != 0) ? TRUE : FALSE;
}

// Qt's own switch (setUpdatesEnabled) on the whole view repaints its frame
// and both scroll bars whenever updates come back, changed or not: a
// millisecond on every report. The switch is thrown for the text area only;
// the scroll bars' paints are held back, and a bar that missed one is
// repainted on a later turn of the loop, after the text. A held bar counts
// as opaque, so nothing beneath is painted in its place and it keeps its
// pixels.
BOOL MleView::disableRefresh()
{
    if (refreshLocks++ == 0) {
        viewport()->setUpdatesEnabled(false);
        for (QScrollBar *bar : {horizontalScrollBar(), verticalScrollBar()})
            bar->setAttribute(Qt::WA_OpaquePaintEvent, true);
    }
    return TRUE;
}

BOOL MleView::enableRefresh()
{
    if (refreshLocks == 0)
        return FALSE;
    if (--refreshLocks > 0)
        return TRUE;
    for (QScrollBar *bar : {horizontalScrollBar(), verticalScrollBar()})
        bar->setAttribute(Qt::WA_OpaquePaintEvent, false);
    viewport()->setUpdatesEnabled(true);
    if (!barsToPaint.empty())
        QCoreApplication::postEvent(this, new QEvent(PaintMissedBars), Qt::LowEventPriority - 1);
    return TRUE;
}

// A scroll bar's paint that comes while refresh is locked is noted and dropped.
bool MleView::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == horizontalScrollBar() || watched == verticalScrollBar()) && refreshLocks > 0 &&
        event->type() == QEvent::Paint) {
        auto *bar = static_cast<QWidget *>(watched);
        if (std::find(barsToPaint.begin(), barsToPaint.end(), bar) == barsToPaint.end())
            barsToPaint.push_back(bar);
        return true;
    }
    return QsciScintilla::eventFilter(watched, event);
}

// Deleting the whole text would copy all of it into the undo history, on the
// window's thread: a report of 64 MiB spent a sixth of a second clearing its
// predecessor. The document is set aside instead, and a new one shown; what
// goes on in the new one never reaches back into the old one's history.
void MleView::setDocumentAside()
{
    clearedDocuments.reserve(clearedDocuments.size() + 1);
    const long fresh = send(SCI_CREATEDOCUMENT, 0, SC_DOCUMENTOPTION_STYLES_NONE);
    const long current = send(SCI_GETDOCPOINTER);
    clearedDocuments.push_back({current, send(SCI_GETANCHOR), send(SCI_GETCURRENTPOS),
                                send(SCI_GETFIRSTVISIBLELINE), send(SCI_GETXOFFSET), changedMark});
    send(SCI_ADDREFDOCUMENT, 0, current);
    showDocument(fresh);
    changedMark = true;  // the text did change
}

// The document shown now goes, with its history.
BOOL MleView::bringBackClearedDocument()
{
    if (clearedDocuments.empty())
        return FALSE;
    const ClearedDocument cleared = clearedDocuments.back();
    clearedDocuments.pop_back();
    showDocument(cleared.document);
    send(SCI_SETSELECTION, static_cast<unsigned long>(cleared.caret), cleared.anchor);
    send(SCI_SETFIRSTVISIBLELINE, static_cast<unsigned long>(cleared.firstLine));
    send(SCI_SETXOFFSET, static_cast<unsigned long>(cleared.xOffset));
    changedMark = cleared.changedMark;
    return TRUE;
}

BOOL MleView::undoLast()
{
    if (readOnly)
        return FALSE;
    if (!send(SCI_CANUNDO))
        return bringBackClearedDocument();
    send(SCI_UNDO);
    return TRUE;
}

BOOL MleView::queryUndo() const
{
    return !readOnly && (send(SCI_CANUNDO) || !clearedDocuments.empty()) ? TRUE : FALSE;
}

void MleView::releaseClearedDocuments()
{
    for (const ClearedDocument &cleared : clearedDocuments)
        send(SCI_RELEASEDOCUMENT, 0, cleared.document);
    clearedDocuments.clear();
}

BOOL MleView::resetUndo()
{
    send(SCI_EMPTYUNDOBUFFER);
    releaseClearedDocuments();
    return TRUE;
}

ULONG MleView::copySel()
{
    const long first = send(SCI_GETSELECTIONSTART);
    const long last = send(SCI_GETSELECTIONEND);
    if (last <= first)
        return 0;
    try {
        const std::string_view shown = bytes();
        QGuiApplication::clipboard()->setMimeData(
            TextMimeData(QByteArray(shown.data() + first, last - first)));
    } catch (const std::bad_alloc &) {
        notifyMemoryError();
        return 0;  // the view may be gone: touch nothing
    }
    return static_cast<ULONG>(last - first);
}

ULONG MleView::cutSel()
{
    if (readOnly || send(SCI_GETSELECTIONEMPTY))
        return 0;
    QPointer<MleView> self(this);
    const ULONG copied = copySel();
    if (!self || copied == 0)
        return 0;
    send(SCI_CLEAR);
    return copied;
}

// The clipboard's own UTF-8 bytes when it has them (as after a copy from
// this view), else its text made UTF-8.
ULONG MleView::pasteText()
{
    if (readOnly)
        return 0;  // the program's own inserts pass; the user's do not
    QByteArray text;
    try {
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        if (!mime)
            return 0;
        text = mime->hasFormat(Utf8Text) ? mime->data(Utf8Text) : mime->text().toUtf8();
    } catch (const std::bad_alloc &) {
        notifyMemoryError();
        return 0;
    }
    if (text.isEmpty())
        return 0;
    return insertText(text.constData(), static_cast<std::size_t>(text.size()));
}

void MleView::deleteWord(bool after)
{
    if (readOnly)
        return;
    send(SCI_BEGINUNDOACTION);
    if (send(SCI_GETSELECTIONEMPTY))
        send(after ? SCI_DELWORDRIGHT : SCI_DELWORDLEFT);
    else
        send(SCI_CLEAR);
    send(SCI_ENDUNDOACTION);
}

BOOL MleView::search(ULONG flags, PMLE_SEARCHDATA find)
{
    if (!find || !find->pchFind || find->cchFind <= 0 || (flags & MLFSEARCH_CHANGEALL))
        return FALSE;
    const std::string_view shown = bytes();
    const long from = find->iptStart < 0 ? send(SCI_GETCURRENTPOS) : find->iptStart;
    const std::size_t stop = find->iptStop < 0
        ? shown.size()
        : std::min(shown.size(), static_cast<std::size_t>(find->iptStop));
    if (static_cast<std::size_t>(from) > stop)
        return FALSE;
    std::size_t length = 0;
    const std::size_t at = MleFindText(shown.substr(0, stop), static_cast<std::size_t>(from),
                                       std::string_view(find->pchFind, find->cchFind),
                                       (flags & MLFSEARCH_CASESENSITIVE) != 0, &length);
    if (at == std::string_view::npos)
        return FALSE;
    find->iptStart = static_cast<IPT>(at);
    find->cchFound = static_cast<USHORT>(length);
    if (flags & MLFSEARCH_SELECTMATCH)
        send(SCI_SETSEL, at, static_cast<long>(at + length));
    return TRUE;
}

// ---- The window class -------------------------------------------------------

static MleView *MleFromHandle(HWND hwnd)
{
    return dynamic_cast<MleView *>(WinpWidget(hwnd));
}

static void NotifyOwner(HWND hwnd, USHORT code)
{
    const HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    if (owner != NULLHANDLE)
        WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(WinQueryWindowUShort(hwnd, QWS_ID), code),
                   MPFROMHWND(hwnd));
}

static QWidget *CreateMle(HWND hwnd, QWidget *parent, ULONG style, PCSZ text, PVOID)
{
    auto *view = new MleView(parent);
    view->applyStyle(style);
    if (text && *text) {
        view->insertText(text, std::strlen(text));
        view->resetUndo();
        view->setChanged(FALSE);
    }
    // The owner hears of a refused insert or a failed edit with the view's id and handle.
    view->overflowHandler = [hwnd] { NotifyOwner(hwnd, MLN_OVERFLOW); };
    view->memoryErrorHandler = [hwnd] { NotifyOwner(hwnd, MLN_MEMERROR); };
    // The owner gets the place in its own coordinates, origin bottom left.
    view->contextMenuHandler = [hwnd](QPoint at, bool byPointer) {
        const HWND owner = WinQueryWindow(hwnd, QW_OWNER);
        QWidget *ownerWidget = WinpWidget(owner);
        QWidget *viewWidget = WinpWidget(hwnd);
        if (!ownerWidget || !viewWidget)
            return;
        const QPoint p = ownerWidget->mapFromGlobal(viewWidget->mapToGlobal(at));
        WinSendMsg(owner, WM_CONTEXTMENU, MPFROM2SHORT(p.x(), ownerWidget->height() - 1 - p.y()),
                   MPFROM2SHORT(byPointer, 0));
    };
    return view;
}

static MRESULT MleMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    MleView *view = MleFromHandle(hwnd);
    if (!view)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg) {
    case MLM_INSERT: {
        const char *text = static_cast<const char *>(PVOIDFROMMP(mp1));
        return MRFROMLONG(text ? view->insertText(text, std::strlen(text)) : 0);
    }
    case MLM_QUERYTEXTLENGTH: return MRFROMLONG(view->queryTextLength());
    case MLM_SETTEXTLIMIT: return MRFROMLONG(view->setTextLimit(LONGFROMMP(mp1)));
    case MLM_QUERYTEXTLIMIT: return MRFROMLONG(view->queryTextLimit());
    case MLM_FORMAT: return MRFROMLONG(view->setFormat(LONGFROMMP(mp1)));
    case MLM_QUERYFORMATTEXTLENGTH:
        return MRFROMLONG(view->queryFormatTextLength(static_cast<IPT>(LONGFROMMP(mp1)),
                                                      static_cast<LONG>(LONGFROMMP(mp2))));
    case MLM_SETIMPORTEXPORT:
        return MRFROMLONG(view->setImportExport(PVOIDFROMMP(mp1), LONGFROMMP(mp2)));
    case MLM_EXPORT:
        return MRFROMLONG(view->exportText(static_cast<PIPT>(PVOIDFROMMP(mp1)),
                                           static_cast<PULONG>(PVOIDFROMMP(mp2))));
    case MLM_SETSEL:
        return MRFROMLONG(
            view->setSel(static_cast<IPT>(LONGFROMMP(mp1)), static_cast<IPT>(LONGFROMMP(mp2))));
    case MLM_QUERYSEL: return MRFROMLONG(view->querySel(SHORT1FROMMP(mp1)));
    case MLM_CLEAR: return MRFROMLONG(view->clearSel());
    case MLM_IMPORT:
        return MRFROMLONG(view->importText(static_cast<PIPT>(PVOIDFROMMP(mp1)), LONGFROMMP(mp2)));
    case MLM_LOAD: return MRFROMLONG(view->showLoad(static_cast<HMLELOAD>(PVOIDFROMMP(mp1))));
    case MLM_SETREADONLY: return MRFROMLONG(view->setReadOnly(LONGFROMMP(mp1) != 0));
    case MLM_SETCHANGED: return MRFROMLONG(view->setChanged(LONGFROMMP(mp1) != 0));
    case MLM_QUERYCHANGED: return MRFROMLONG(view->queryChanged());
    case MLM_DISABLEREFRESH: return MRFROMLONG(view->disableRefresh());
    case MLM_ENABLEREFRESH: return MRFROMLONG(view->enableRefresh());
    case MLM_UNDO: return MRFROMLONG(view->undoLast());
    case MLM_QUERYUNDO: return MRFROMLONG(view->queryUndo());
    case MLM_RESETUNDO: return MRFROMLONG(view->resetUndo());
    case MLM_COPY: return MRFROMLONG(view->copySel());
    case MLM_CUT: return MRFROMLONG(view->cutSel());
    case MLM_PASTE: return MRFROMLONG(view->pasteText());
    case MLM_SEARCH:
        return MRFROMLONG(
            view->search(LONGFROMMP(mp1), static_cast<PMLE_SEARCHDATA>(PVOIDFROMMP(mp2))));
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// A message that cannot get memory fails alone: the owner hears of it, the
// program and the text go on.
static MRESULT EXPENTRY MleWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    try {
        return MleMessage(hwnd, msg, mp1, mp2);
    } catch (const std::bad_alloc &) {
        if (MleView *view = MleFromHandle(hwnd))
            view->notifyMemoryError();
        return 0;
    }
}

void WinpRegisterMleClass()
{
    WinpRegisterSystemClass({WC_MLE, MleWndProc, CreateMle});
}
