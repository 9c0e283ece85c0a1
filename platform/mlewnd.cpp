// The multi-line entry field's window class (WC_MLE): creation, the MLM_
// messages unpacked onto the view, and the notices its owner gets.
#include "mle.h"
#include "winwidget.h"

#include <QWidget>

#include <cstring>
#include <new>

// Connects the multi-line entry field's view to the window system. CreateMle builds the MleView,
// loads its first text and gives it handlers that turn its events into messages to the owner.
// Later messages enter at MleWndProc, which has MleMessage unpack the parameters into a call on
// the view. The view is looked up from the window handle each time instead of being remembered,
// because handling a message can end the window.
static MleView *MleFromHandle(HWND hwnd)
{
    // The cast also gives null when the widget behind the handle is not an MleView, so callers
    // must test the result.
    return dynamic_cast<MleView *>(WinpWidget(hwnd));
}

// The notice is sent, not posted: the owner has dealt with it before this returns, and may have
// changed or destroyed the window meanwhile.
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
        // The handlers are set further down, so nothing that happens during this first insert
        // reaches the owner through them.
        view->insertText(text, std::strlen(text));
        // The first text is not an edit: after the insert the undo record and the changed flag are
        // cleared, so the field starts out unmodified.
        view->resetUndo();
        view->setChanged(FALSE);
    }
    // The owner hears of a refused insert or a failed edit with the view's id and handle.
    view->overflowHandler = [hwnd] { NotifyOwner(hwnd, MLN_OVERFLOW); };
    // The handlers hold the window handle and look up the owner when they run, so they keep no
    // pointer to the view or the owner.
    view->memoryErrorHandler = [hwnd] { NotifyOwner(hwnd, MLN_MEMERROR); };
    view->documentBackHandler = [hwnd] { NotifyOwner(hwnd, MLN_TEXTBACK); };
    // The owner gets the place in its own coordinates, origin bottom left.
    view->contextMenuHandler = [hwnd](QPoint at, bool byPointer) {
        const HWND owner = WinQueryWindow(hwnd, QW_OWNER);
        QWidget *ownerWidget = WinpWidget(owner);
        QWidget *viewWidget = WinpWidget(hwnd);
        // Without both widgets the place cannot be converted, and no message is sent.
        if (!ownerWidget || !viewWidget)
            return;
        // Qt counts y downwards from the top, the message upwards from the bottom: in an owner 200
        // high, y 0 becomes 199 and y 199 becomes 0.
        const QPoint p = ownerWidget->mapFromGlobal(viewWidget->mapToGlobal(at));
        WinSendMsg(owner, WM_CONTEXTMENU, MPFROM2SHORT(p.x(), ownerWidget->height() - 1 - p.y()),
                   MPFROM2SHORT(byPointer, 0));
    };
    return view;
}

static MRESULT MleMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // A window with no MleView behind it gets the default handling for every message.
    MleView *view = MleFromHandle(hwnd);
    if (!view)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg) {
    case MLM_INSERT: {
        const char *text = static_cast<const char *>(PVOIDFROMMP(mp1));
        // A null text inserts nothing and answers 0.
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
    // The tag is only stored for the program and handed back by MLM_QUERYTAG; nothing here
    // interprets it.
    case MLM_SETTAG: view->documentTag = LONGFROMMP(mp1); return MRFROMLONG(TRUE);
    case MLM_QUERYTAG: return MRFROMLONG(view->documentTag);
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
        // The result is held back so that the display break groups are closed after the message's
        // work and before the sender goes on.
        const MRESULT result = MleMessage(hwnd, msg, mp1, mp2);
        if (MleView *view = MleFromHandle(hwnd))  // it may be gone
            view->displayBreaks().closeGroups();
        return result;
    } catch (const std::bad_alloc &) {
        // The view is looked up afresh here too, since the failed message may already have removed
        // it.
        if (MleView *view = MleFromHandle(hwnd))
            view->notifyMemoryError();
        return 0;
    }
}

void WinpRegisterMleClass()
{
    WinpRegisterSystemClass({WC_MLE, MleWndProc, CreateMle});
}
