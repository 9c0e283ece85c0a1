// Inside the multi-line entry field: the view widget behind a WC_MLE window.
// Private to the layer; its tests reach it through gantrel_platform_internal.
#pragma once
#include "mleaside.h"
#include "mlebreaks.h"
#include "mlerefresh.h"
#include "os2.h"

#include <Qsci/qsciscintilla.h>

#include <cstddef>
#include <functional>
#include <string_view>

// The WC_MLE widget. It keeps the bytes it is given (QScintilla stores bytes),
// and every MLM_ message maps onto one member here; the window class
// (mlewnd.cpp) only unpacks the message parameters.
class MleView : public QsciScintilla {
public:
    explicit MleView(QWidget *parent = nullptr);
    ~MleView() override;

    // Applies the MLS_ styles given at creation.
    void applyStyle(ULONG style);

    // The document as it stands, without a copy. Valid until the next change.
    // It holds the view's display breaks, if any (mlebreaks.h): what the
    // program sees skips them.
    std::string_view bytes() const;
    MleBreaks &displayBreaks() { return breaks; }

    // Inserts at the cursor, replacing the selection; the cursor ends behind
    // the text. An insert that would pass the text limit is refused whole:
    // nothing changes, the overflow handler runs once and the result is 0.
    ULONG insertText(const char *text, std::size_t length);

    ULONG queryTextLength() const;
    BOOL setTextLimit(ULONG limit);
    ULONG queryTextLimit() const { return textLimit; }

    BOOL setFormat(ULONG format);
    ULONG queryFormat() const { return exportFormat; }
    // Bytes the export of [start, start+count) takes in the current format;
    // count -1 runs to the end.
    ULONG queryFormatTextLength(IPT start, LONG count) const;
    BOOL setImportExport(PVOID buffer, ULONG size);
    // Writes at most *count bytes of export (and no more than the buffer
    // holds) from *start on; *start moves past the text consumed, *count
    // drops by the bytes written. Returns the bytes written.
    ULONG exportText(PIPT start, PULONG count);
    // Inserts count bytes of the import buffer, as they stand, at *start
    // without moving the cursor or the selection; *start moves behind them.
    // The text limit holds as for insertText.
    ULONG importText(PIPT start, ULONG count);
    // A loader for a document of the view's kind (mleload.cpp), or null.
    class ILoader *createLoader();
    // Shows a loaded text in place of the document, which is dropped.
    ULONG showLoad(struct MLELOAD *load);
    // The user may not change a read-only view; the program still may.
    BOOL setReadOnly(BOOL on);
    bool queryReadOnly() const { return readOnly; }

    BOOL setSel(IPT anchor, IPT cursor);
    IPT querySel(ULONG which) const;
    ULONG clearSel();

    BOOL setChanged(BOOL changed);
    BOOL queryChanged() const;

    // Refresh locks nest (mlerefresh.cpp).
    BOOL disableRefresh();
    BOOL enableRefresh();

    // A clear of the whole text is one undo step that keeps the emptied
    // document as it was, history and all, and goes on in a new one: nothing
    // of the text is copied (mleaside.cpp). Undoing it brings that document
    // back; it cannot be redone.
    BOOL undoLast();
    BOOL queryUndo() const;
    BOOL resetUndo();
    // What the cleared texts kept for Undo hold, in bytes (mleaside.h).
    std::size_t queryClearedBytes() const { return clearedDocuments.heldBytes(); }

    // Copy hands Qt one copy of the selected bytes (mleclip.cpp); a selection
    // whose copy cannot get its memory is not copied and the memory error
    // handler runs.
    ULONG copySel();
    ULONG cutSel();
    ULONG pasteText();
    // Deletes the word before or after the cursor (the selection, if any) as
    // one undo step.
    void deleteWord(bool after);

    // Finds pchFind between iptStart and iptStop without wrapping, case-blind
    // unless MLFSEARCH_CASESENSITIVE; a match sets cchFound and iptStart and,
    // with MLFSEARCH_SELECTMATCH, is selected with the cursor behind it.
    BOOL search(ULONG flags, PMLE_SEARCHDATA data);
    // With the cursor beside a display break, moves it over the break, so
    // that a deletion that way takes the tool's byte beyond.
    void stepOverBreak(bool forward);

    // Runs when an insert is refused for the text limit. It may run a nested
    // loop that destroys the view.
    std::function<void()> overflowHandler;
    void notifyOverflow();
    // Runs when an edit fails for want of memory; the text is as it was. It
    // may run a nested loop that destroys the view.
    std::function<void()> memoryErrorHandler;
    // Runs when undoing a clear brought the cleared text back.
    std::function<void()> documentBackHandler;
    // The owner's word for the text shown; a clear starts a new text with 0
    // and its undo brings the old word back with the old text.
    ULONG documentTag = 0;
    void notifyMemoryError();
    // Runs for a context menu request, with the place in the view's own
    // coordinates (origin top left) and whether the pointer asked.
    std::function<void(QPoint at, bool byPointer)> contextMenuHandler;

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    QMimeData *toMimeData(const QByteArray &text, bool rectangular) const override;

private:
    friend class MleAsideDocuments;  // shows documents and keeps the changed mark with them
    void applyWidgetFont();
    ULONG exportExactText(PIPT start, PULONG count);
    std::size_t searchExact(std::size_t from, std::size_t stop, std::string_view pattern,
                            bool caseSensitive, std::size_t *length);
    void showDocument(long document);
    long send(unsigned int msg, unsigned long wParam = 0, long lParam = 0) const
    {
        return SendScintilla(msg, wParam, lParam);
    }

    ULONG textLimit = MLE_DEFAULT_TEXTLIMIT;
    ULONG exportFormat = MLFIE_CFTEXT;
    char *exportBuffer = nullptr;
    ULONG exportBufferSize = 0;
    std::size_t reserved = 0;  // room asked of the document for imports
    bool changedMark = false;
    bool readOnly = false;  // MLS_READONLY: the user may not edit, the program may
    bool selectionOfferPosted = false;
    MleRefreshLocks refreshLocks{this};
    MleAsideDocuments clearedDocuments{this};
    MleBreaks breaks{this};
};
