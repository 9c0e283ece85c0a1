// The view behind the multi-line entry field (WC_MLE), on QScintilla: its
// text in and out, the selection, undo, edits and search. Its accessibility,
// clipboard, keys, refresh locks and set-aside documents are services of
// their own (mleaccess.cpp, mleclip.cpp, mlekeys.cpp, mlerefresh.cpp,
// mleaside.cpp); the window class is mlewnd.cpp.
//
// QScintilla keeps the document as bytes, so the view holds exactly what it
// was given: invalid UTF-8 stays (Scintilla draws it as escapes), a lone CR
// stays a CR, a CR LF split over two inserts is one line break, and a
// character a font draws as nothing is shown as a mark (mlemarks.cpp). The view
// reads and writes the document only through Scintilla's byte calls
// (SCI_ADDTEXT in, SCI_GETCHARACTERPOINTER and SCI_GETLENGTH out): text()
// stops at a NUL and insert(QString) leaves the cursor where it was.
//
// Defaults of QScintilla 2.13 that a large report view cannot live with, and
// what the view does about them:
//  - modification notifications recount the characters from the start of the
//    document on every insert: they are switched off (SCI_SETMODEVENTMASK 0);
//  - its accessibility interface counts characters up to the cursor on every
//    move: QScintilla widgets get a plain widget interface instead
//    (mleaccess.cpp);
//  - its key map shadows the program's accelerators and has keys that change
//    whole lines: it is replaced by the keys of a plain text field (mlekeys.cpp);
//  - its scroll width starts at 2000 px: it tracks the widest line instead;
//  - it lays out a whole line on each change: lines too long for that are
//    shown cut by display breaks (mlebreaks.cpp);
//  - its case-blind search folds ASCII only: the view searches the bytes itself
//    (mlesearch.cpp).
//
// Clipboard: copy and cut hand Qt one copy of the selected bytes as UTF-8
// text (bytes that are not UTF-8 become U+FFFD there), never a UTF-16 copy
// of a large report. A selection is offered to the X primary selection only
// when another program asks for it (mleclip.cpp). Paste, from a key or
// MLM_PASTE, inserts the clipboard's text through the text limit. An edit
// that cannot get its memory fails alone and the owner hears of it
// (MLN_MEMERROR).
#include "mle.h"
#include "mleaccess.h"
#include "mleclip.h"
#include "mleexport.h"
#include "mlekeys.h"
#include "mleload.h"
#include "mlemarks.h"
#include "mlesearch.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

// The piece of the tool's bytes that reads of a document with breaks gather
// at a time.
static constexpr std::size_t ExactPiece = std::size_t{1} << 16;

MleView::MleView(QWidget *parent) : QsciScintilla(parent)
{
    MleInstallPlainAccessible();
    showDocument(send(SCI_CREATEDOCUMENT, 0, SC_DOCUMENTOPTION_STYLES_NONE));
    send(SCI_SETMODEVENTMASK, 0);
    send(SCI_SETPASTECONVERTENDINGS, 0);
    send(SCI_SETWRAPMODE, SC_WRAP_NONE);
    send(SCI_SETSCROLLWIDTH, 1);
    send(SCI_SETSCROLLWIDTHTRACKING, 1);
    // The lines on the page keep their layout: with only the caret's line
    // kept, every repaint measured each line shown again (a line that grows
    // the scroll width repaints them all).
    send(SCI_SETLAYOUTCACHE, SC_CACHE_PAGE);
    send(SCI_SETCARETLINEVISIBLE, 0);
    const long margins = send(SCI_GETMARGINS);
    for (long margin = 0; margin < margins; ++margin)
        send(SCI_SETMARGINWIDTHN, static_cast<unsigned long>(margin), 0);
    MleBindTextFieldKeys(this);
    applyWidgetFont();
    // The refresh locks hold back the scroll bars' paints here.
    horizontalScrollBar()->installEventFilter(this);
    verticalScrollBar()->installEventFilter(this);
}

MleView::~MleView()
{
    clearedDocuments.release();
}

// Shows a document, set up as the view's documents are: without style bytes
// (the view draws one style, and a style byte per character would double
// the memory and the copying as a report grows), UTF-8, LF line ends, Tab
// inserting a tab as in any text field. Scintilla keeps these per document;
// setting the code page resets the marks. The view takes over the caller's reference to the
// document.
void MleView::showDocument(long document)
{
    breaks.closeGroups();  // an undo group belongs to the document it was opened in
    send(SCI_SETDOCPOINTER, 0, document);
    send(SCI_RELEASEDOCUMENT, 0, document);
    send(SCI_SETCODEPAGE, SC_CP_UTF8);
    MleMarkInvisibleCharacters(this);
    send(SCI_SETEOLMODE, SC_EOL_LF);
    send(SCI_SETTABINDENTS, 0);
    send(SCI_SETBACKSPACEUNINDENTS, 0);
    send(SCI_SETUNDOCOLLECTION, 1);
    send(SCI_SETREADONLY, readOnly ? 1 : 0);
    reserved = 0;
    breaks.documentShown();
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
static const QEvent::Type OfferSelection = static_cast<QEvent::Type>(QEvent::registerEventType());

// Whatever a key, the mouse or a drop does in Scintilla, an allocation that
// fails there ends the edit, not the program.
bool MleView::event(QEvent *event)
{
    try {
        if (event->type() == MleRefreshLocks::PaintMissedBars) {
            refreshLocks.paintMissedBars();
            return true;
        }
        if (event->type() == OfferSelection) {
            selectionOfferPosted = false;
            MleOfferPrimarySelection(this);
            return true;
        }
        if (event->type() == MleBreaks::SyncMarkersEvent) {
            breaks.syncMarkers();
            return true;
        }
        const bool handled = QsciScintilla::event(event);
        breaks.closeGroups();
        return handled;
    } catch (const std::bad_alloc &) {
        notifyMemoryError();  // the view may be gone: touch nothing
        return true;
    }
}

bool MleView::viewportEvent(QEvent *event)
{
    try {
        const bool handled = QsciScintilla::viewportEvent(event);
        breaks.closeGroups();
        return handled;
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
    if (breaks.any())  // Scintilla hands over the selection with its breaks
        return MleTextMimeData(const_cast<MleBreaks &>(breaks).exactRange(
            static_cast<std::size_t>(send(SCI_GETSELECTIONSTART)),
            static_cast<std::size_t>(send(SCI_GETSELECTIONEND))));
    return MleTextMimeData(text);
}

void MleView::keyPressEvent(QKeyEvent *event)
{
    if (!MleTakeKey(this, event))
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
    const std::size_t textLength = breaks.exactLength();
    const std::size_t selected = breaks.toExact(static_cast<std::size_t>(selEnd)) -
        breaks.toExact(static_cast<std::size_t>(selStart));
    const std::size_t resulting = textLength - selected + length;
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
    const auto caret = static_cast<std::size_t>(send(SCI_GETCURRENTPOS));
    const std::vector<std::size_t> plan = breaks.plan(caret, {text, length});
    if (!plan.empty()) {
        const std::size_t inserted = breaks.insert(caret, {text, length}, plan);
        send(SCI_SETEMPTYSELECTION, caret + inserted);
    } else if (length > 0) {
        SendScintilla(SCI_ADDTEXT, static_cast<uintptr_t>(length), text);
    }
    if (replacing)
        send(SCI_ENDUNDOACTION);
    if (readOnly)
        send(SCI_SETREADONLY, 1);
    return static_cast<ULONG>(length);
}

ULONG MleView::queryTextLength() const
{
    return static_cast<ULONG>(const_cast<MleBreaks &>(breaks).exactLength());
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
    auto &exact = const_cast<MleBreaks &>(breaks);
    const std::size_t size = exact.exactLength();
    if (start < 0 || static_cast<std::size_t>(start) > size)
        return 0;
    const std::size_t first = static_cast<std::size_t>(start);
    const std::size_t last =
        count < 0 ? size : std::min(size, first + static_cast<std::size_t>(count));
    if (exportFormat != MLFIE_CFTEXT)
        return static_cast<ULONG>(last - first);
    if (!exact.any())
        return static_cast<ULONG>(MleCfTextLength(bytes(), first, last));
    // The tool's bytes a piece at a time, each after the byte before it.
    std::vector<char> piece(1 + ExactPiece);
    std::size_t length = 0;
    piece[0] = first > 0 && exact.readExact(first - 1, piece.data(), 1) == 1 ? piece[0] : '\0';
    for (std::size_t at = first; at < last;) {
        const std::size_t got =
            exact.readExact(at, piece.data() + 1, std::min(ExactPiece, last - at));
        if (got == 0)
            break;
        length += MleCfTextLength({piece.data(), got + 1}, 1, got + 1);
        piece[0] = piece[got];
        at += got;
    }
    return static_cast<ULONG>(length);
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
    if (breaks.any())
        return exportExactText(start, count);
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

// The export of a document with breaks: the tool's bytes gathered a piece
// at a time, each after the byte before it, so that a CR before a break
// still counts as standing before the LF after it.
ULONG MleView::exportExactText(PIPT start, PULONG count)
{
    const std::size_t size = breaks.exactLength();
    if (*start < 0 || static_cast<std::size_t>(*start) > size)
        return 0;
    std::size_t pos = static_cast<std::size_t>(*start);
    const std::size_t wanted = std::min(*count, exportBufferSize);
    std::size_t written = 0;
    if (exportFormat == MLFIE_NOTRANS) {
        written = breaks.readExact(pos, exportBuffer, std::min(wanted, size - pos));
        pos += written;
    } else {
        std::vector<char> piece(1 + ExactPiece);
        piece[0] = pos > 0 && breaks.readExact(pos - 1, piece.data(), 1) == 1 ? piece[0] : '\0';
        while (written < wanted && pos < size) {
            const std::size_t got = breaks.readExact(
                pos, piece.data() + 1, std::min({ExactPiece, size - pos, wanted - written}));
            std::size_t at = 1;
            written += MleExportCfText({piece.data(), got + 1}, &at, exportBuffer + written,
                                       wanted - written);
            pos += at - 1;
            if (at - 1 < got || got == 0)
                break;  // the room ends before a line break
            piece[0] = piece[got];
        }
    }
    *start = static_cast<IPT>(pos);
    *count -= static_cast<ULONG>(written);
    return static_cast<ULONG>(written);
}

ULONG MleView::importText(PIPT start, ULONG count)
{
    if (!start || (!exportBuffer && count))
        return 0;
    const std::size_t textLength = breaks.exactLength();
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
    const std::size_t docAt = breaks.toDoc(at);
    const std::vector<std::size_t> plan = breaks.plan(docAt, {exportBuffer, length});
    if (plan.empty()) {
        send(SCI_SETTARGETRANGE, docAt, static_cast<long>(docAt));
        SendScintilla(SCI_REPLACETARGET, static_cast<uintptr_t>(length), exportBuffer);
    } else {
        breaks.insert(docAt, {exportBuffer, length}, plan);
    }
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
    breaks.markLoaded(load->breaks);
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
    const auto length = static_cast<long>(breaks.exactLength());
    // A selection takes no break at either end: its start lies after one,
    // its end before one.
    const long low = std::min(anchor, cursor), high = std::max(anchor, cursor);
    auto clamp = [this, length, low, high](IPT ipt) {
        const auto exact = static_cast<std::size_t>(std::clamp<long>(ipt, 0, length));
        return static_cast<long>(ipt == high && high > low ? breaks.toDocEnd(exact)
                                                           : breaks.toDoc(exact));
    };
    send(SCI_SETSELECTION, static_cast<unsigned long>(clamp(cursor)), clamp(anchor));
    send(SCI_SCROLLCARET);
    if (!selectionOfferPosted) {
        selectionOfferPosted = true;
        QCoreApplication::postEvent(this, new QEvent(OfferSelection));
    }
    return TRUE;
}

IPT MleView::querySel(ULONG which) const
{
    auto exact = [this](long position) {
        return static_cast<IPT>(
            const_cast<MleBreaks &>(breaks).toExact(static_cast<std::size_t>(position)));
    };
    switch (which) {
    case MLFQS_MINSEL: return exact(send(SCI_GETSELECTIONSTART));
    case MLFQS_MAXSEL: return exact(send(SCI_GETSELECTIONEND));
    case MLFQS_ANCHORSEL: return exact(send(SCI_GETANCHOR));
    case MLFQS_CURSORSEL: return exact(send(SCI_GETCURRENTPOS));
    case MLFQS_MINMAXSEL:
        return static_cast<IPT>(LONGFROMMR(
            MRFROM2SHORT(exact(send(SCI_GETSELECTIONSTART)), exact(send(SCI_GETSELECTIONEND)))));
    default: return -1;
    }
}

ULONG MleView::clearSel()
{
    const long selStart = send(SCI_GETSELECTIONSTART);
    const long selEnd = send(SCI_GETSELECTIONEND);
    if (selEnd <= selStart)
        return 0;  // SCI_CLEAR would delete the character after the cursor
    const std::size_t cleared = breaks.toExact(static_cast<std::size_t>(selEnd)) -
        breaks.toExact(static_cast<std::size_t>(selStart));
    if (selStart == 0 && selEnd == send(SCI_GETLENGTH)) {
        clearedDocuments.setAside();
        return static_cast<ULONG>(cleared);
    }
    if (readOnly)
        send(SCI_SETREADONLY, 0);
    send(SCI_CLEAR);
    if (readOnly)
        send(SCI_SETREADONLY, 1);
    return static_cast<ULONG>(cleared);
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

BOOL MleView::disableRefresh()
{
    refreshLocks.disable();
    return TRUE;
}

BOOL MleView::enableRefresh()
{
    return refreshLocks.enable() ? TRUE : FALSE;
}

bool MleView::eventFilter(QObject *watched, QEvent *event)
{
    if (refreshLocks.holdsBack(watched, event))
        return true;
    return QsciScintilla::eventFilter(watched, event);
}

BOOL MleView::undoLast()
{
    if (readOnly)
        return FALSE;
    breaks.closeGroups();
    if (!send(SCI_CANUNDO)) {
        if (!clearedDocuments.bringBack())
            return FALSE;
        // A copy: the handler may destroy this view, and with it the member.
        const std::function<void()> handler = documentBackHandler;
        if (handler)
            handler();
        return TRUE;
    }
    send(SCI_UNDO);
    breaks.closeGroups();
    return TRUE;
}

BOOL MleView::queryUndo() const
{
    return !readOnly && (send(SCI_CANUNDO) || !clearedDocuments.empty()) ? TRUE : FALSE;
}

BOOL MleView::resetUndo()
{
    breaks.closeGroups();
    send(SCI_EMPTYUNDOBUFFER);
    breaks.forgetHistory();
    clearedDocuments.release();
    return TRUE;
}

ULONG MleView::copySel()
{
    const long first = send(SCI_GETSELECTIONSTART);
    const long last = send(SCI_GETSELECTIONEND);
    if (last <= first)
        return 0;
    ULONG copied = 0;
    try {
        QByteArray selected =
            breaks.exactRange(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
        copied = static_cast<ULONG>(selected.size());
        MleCopyToClipboard(std::move(selected));
    } catch (const std::bad_alloc &) {
        notifyMemoryError();
        return 0;  // the view may be gone: touch nothing
    }
    return copied;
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
        text = MleClipboardText();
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
    if (send(SCI_GETSELECTIONEMPTY)) {
        stepOverBreak(after);
        send(after ? SCI_DELWORDRIGHT : SCI_DELWORDLEFT);
    } else
        send(SCI_CLEAR);
    send(SCI_ENDUNDOACTION);
}

BOOL MleView::search(ULONG flags, PMLE_SEARCHDATA find)
{
    if (!find || !find->pchFind || find->cchFind <= 0 || (flags & MLFSEARCH_CHANGEALL))
        return FALSE;
    const std::size_t size = breaks.exactLength();
    const std::size_t from = find->iptStart < 0
        ? breaks.toExact(static_cast<std::size_t>(send(SCI_GETCURRENTPOS)))
        : static_cast<std::size_t>(find->iptStart);
    const std::size_t stop =
        find->iptStop < 0 ? size : std::min(size, static_cast<std::size_t>(find->iptStop));
    if (from > stop)
        return FALSE;
    const std::string_view pattern(find->pchFind, static_cast<std::size_t>(find->cchFind));
    const bool caseSensitive = (flags & MLFSEARCH_CASESENSITIVE) != 0;
    std::size_t length = 0;
    const std::size_t at = breaks.any()
        ? searchExact(from, stop, pattern, caseSensitive, &length)
        : MleFindText(bytes().substr(0, stop), from, pattern, caseSensitive, &length);
    if (at == std::string_view::npos)
        return FALSE;
    find->iptStart = static_cast<IPT>(at);
    find->cchFound = static_cast<USHORT>(length);
    if (flags & MLFSEARCH_SELECTMATCH)
        send(SCI_SETSEL, breaks.toDoc(at), static_cast<long>(breaks.toDocEnd(at + length)));
    return TRUE;
}

// The search of a document with breaks: the tool's bytes a piece at a time,
// each piece running on far enough to hold a match that starts in it (a
// character folds to at most 4 bytes).
std::size_t MleView::searchExact(std::size_t from, std::size_t stop, std::string_view pattern,
                                 bool caseSensitive, std::size_t *length)
{
    const std::size_t overlap = 4 * pattern.size();
    std::vector<char> piece(ExactPiece + overlap);
    for (std::size_t at = from; at < stop; at += ExactPiece) {
        const std::size_t got =
            breaks.readExact(at, piece.data(), std::min(ExactPiece + overlap, stop - at));
        const std::size_t found =
            MleFindText({piece.data(), got}, 0, pattern, caseSensitive, length);
        if (found != std::string_view::npos && found < ExactPiece)
            return at + found;
    }
    return std::string_view::npos;
}

// Backspace and Delete beside a break delete the character beyond it, as
// the break is not the tool's.
void MleView::stepOverBreak(bool forward)
{
    const auto caret = static_cast<std::size_t>(send(SCI_GETCURRENTPOS));
    if (forward && breaks.isBreak(caret))
        send(SCI_SETEMPTYSELECTION, caret + 1);
    else if (!forward && caret > 0 && breaks.isBreak(caret - 1))
        send(SCI_SETEMPTYSELECTION, caret - 1);
}
