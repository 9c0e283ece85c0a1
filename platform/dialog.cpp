// Dialogs: windows built from RT_DIALOG templates in dialog units, the
// modal loop, dismissal, the default dialog procedure and the item helpers.
#include "codepage.h"
#include "window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QScreen>
#include <QWindow>
#include <cmath>

namespace {

// Builds a dialog from a resource template and runs it modally. Loading creates the frame and its
// controls, sends WM_INITDLG and may show the window; processing disables the owner and loops
// until the dialog is dismissed or gone; WinDlgBox chains the two and destroys the window. Both
// halves share the DIALOGDATA kept in the window's extra, where dismissal records the result
// before it hides the widget and wakes the loop. Handles are looked up again after messages or a
// loop have run, since a dialog procedure may destroy its own window meanwhile.
struct DIALOGDATA : WNDEXTRA {
    bool dismissed = false;
    // Counts only once dismissed is set; WinDismissDlg writes both.
    ULONG result = DID_ERROR;
};

// Escape, the close button and Enter are the dialog procedure's to judge:
// nothing here hides or closes the window by itself.
class DialogWidget : public QDialog {
public:
    DialogWidget() : QDialog(nullptr) {}
    void accept() override {}
    // QDialog calls this for Escape. The command is posted, so the dialog procedure runs after
    // Qt's key handling has returned.
    void reject() override
    {
        WinPostMsg(WinpHandleFromWidget(this), WM_COMMAND, MPFROM2SHORT(DID_CANCEL, 0),
                   MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    }
    // QDialog's own version would hide the window and emit finished; hiding is left to
    // WinDismissDlg.
    void done(int) override {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // An accepted close would hide the window before the procedure has seen WM_CLOSE.
        event->ignore();
        WinPostMsg(WinpHandleFromWidget(this), WM_CLOSE, MPVOID, MPVOID);
    }
};

// Null means either that the handle is gone or that the window is no dialog; callers treat both
// alike.
DIALOGDATA *DataOf(HWND hwndDlg)
{
    WND *wnd = WinpFind(hwndDlg);
    return wnd ? dynamic_cast<DIALOGDATA *>(wnd->extra.get()) : nullptr;
}

// Dialog units: a quarter of the average character width across, an eighth
// of the character height down, in the dialog's font.
struct DIALOGUNITS {
    double x, y;
    // With an average width of 7, 50 units give 50 * 7 / 4 = 87.5, rounded to 88 pixels.
    LONG cx(LONG du) const { return LONG(std::lround(du * x / 4.0)); }
    LONG cy(LONG du) const { return LONG(std::lround(du * y / 8.0)); }
};

DIALOGUNITS UnitsOf(const QWidget *dialog)
{
    QFontMetrics metrics(dialog->font());
    return {double(metrics.averageCharWidth()), double(metrics.height())};
}

std::string ResourceText(PCSZ text, USHORT codepage)
{
    return WinpToText(WinpFromCodepage(text, codepage));
}

// Over the owner's window when the parent is the desktop, else at the
// template's place from the parent's bottom-left corner.
void PlaceDialog(QWidget *dialog, HWND hwndParent, HWND hwndOwner, const DIALOGUNITS &units,
                 const DLGITEMDEF &frame)
{
    if (QWidget *parent = WinpWidget(hwndParent); parent && hwndParent != HWND_DESKTOP) {
        QPoint bottomLeft = parent->mapToGlobal(QPoint(0, parent->height()));
        // Template y grows upward and Qt's downward, so the dialog's height comes off too: a
        // parent bottom at 600, an offset of 40 and a height of 200 put the top at 360. The dialog
        // must have its size by now.
        dialog->move(bottomLeft.x() + units.cx(frame.x),
                     bottomLeft.y() - units.cy(frame.y) - dialog->height());
        return;
    }
    WinpCentreOverOwner(dialog, hwndOwner);
}

bool CreateControls(HWND hwndDlg, const DLGTEMPLATE *tpl, const DIALOGUNITS &units,
                    HWND *firstTabStop)
{
    *firstTabStop = NULLHANDLE;
    // Item 0 is the frame itself, so controls start at 1. On a failure the controls already made
    // are left to the caller, which destroys the whole dialog.
    for (ULONG i = 1; i < tpl->cItems; ++i) {
        const DLGITEMDEF &item = tpl->items[i];
        std::string text = ResourceText(item.pszText, tpl->codepage);
        // The dialog is both parent and owner, so a push button posts its WM_COMMAND there.
        HWND control = WinpCreateWindow(hwndDlg, item.pszClass, text.c_str(), item.flStyle,
                                        units.cx(item.x), units.cy(item.y), units.cx(item.cx),
                                        units.cy(item.cy), hwndDlg, item.id, nullptr);
        if (!control)
            return false;
        QWidget *widget = WinpWidget(control);
        if (item.flStyle & WS_TABSTOP) {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (!*firstTabStop)
                *firstTabStop = control;
        } else if (widget->focusPolicy() != Qt::NoFocus) {
            // Without WS_TABSTOP a control drops out of the Tab order but can still be clicked
            // into; one that takes no focus stays that way.
            widget->setFocusPolicy(Qt::ClickFocus);
        }
    }
    return true;
}

}  // namespace

void WinpSetTransientOwner(QWidget *window, HWND hwndOwner)
{
    QWidget *owner = WinpWidget(WinpTopLevel(hwndOwner));
    if (!owner || !owner->windowHandle())
        return;
    // Asking for the id forces the native window into being; before that windowHandle() may be
    // null.
    window->winId();
    if (window->windowHandle())
        window->windowHandle()->setTransientParent(owner->windowHandle());
}

void WinpCentreOverOwner(QWidget *window, HWND hwndOwner)
{
    QRect area;
    // A hidden owner has no useful place on screen, so the primary screen's free area serves
    // instead.
    if (QWidget *owner = WinpWidget(WinpTopLevel(hwndOwner)); owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

bool WinpRunModal(QDialog *dialog, HWND hwndOwner, const std::function<bool()> &abandoned)
{
    dialog->setWindowModality(Qt::ApplicationModal);
    WinpSetTransientOwner(dialog, hwndOwner);
    bool finished = false;
    // The lambda holds a reference to a local, so the connection must be cut before this function
    // returns.
    QMetaObject::Connection onFinished = QObject::connect(dialog, &QDialog::finished, [&finished] {
        finished = true;
        WinpWakeUp();
    });
    MODALOWNER owner = WinpDisableOwner(hwndOwner);
    dialog->show();
    dialog->activateWindow();
    bool ended = WinpModalLoop([&] { return finished || (abandoned && abandoned()); });
    WinpEnableOwner(owner);
    QObject::disconnect(onFinished);  // the dialog may outlive this call
    return ended;
}

HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod,
                         ULONG idDlg, PVOID pCreateParams)
{
    const void *data = nullptr;
    if (!QApplication::instance() || DosGetResource(hmod, RT_DIALOG, idDlg, &data) != 0 || !data)
        return NULLHANDLE;
    auto *tpl = static_cast<const DLGTEMPLATE *>(data);
    if (tpl->cItems < 1 || !tpl->items)
        return NULLHANDLE;
    if (hwndParent != HWND_DESKTOP && !WinpFind(hwndParent))
        return NULLHANDLE;
    const DLGITEMDEF &frame = tpl->items[0];

    auto *widget = new DialogWidget;
    // CustomizeWindowHint drops Qt's default decorations, leaving the title bar and close button
    // to the template's flags.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (frame.flCreateFlags & FCF_TITLEBAR)
        flags |= Qt::WindowTitleHint;
    if (frame.flCreateFlags & FCF_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    widget->setWindowFlags(flags);
    DIALOGUNITS units = UnitsOf(widget);
    widget->setFixedSize(units.cx(frame.cx), units.cy(frame.cy));

    std::string title = ResourceText(frame.pszText, tpl->codepage);
    // The desktop is the parent whatever hwndParent says; that one only affects placement.
    // WS_VISIBLE is held back so that the window stays hidden until WM_INITDLG has been handled.
    HWND hwndDlg = WinpCreateWindow(
        HWND_DESKTOP, WC_FRAME, title.c_str(), frame.flStyle & ~WS_VISIBLE, 0, 0, 0, 0, hwndOwner,
        frame.id, nullptr, widget, pfnDlgProc ? pfnDlgProc : WinDefDlgProc, false);
    WND *wnd = WinpFind(hwndDlg);
    if (!wnd)
        return NULLHANDLE;
    // Must be in place before WM_INITDLG, as the procedure may call WinDismissDlg from there.
    wnd->extra = std::make_unique<DIALOGDATA>();
    widget->setWindowTitle(QString::fromStdString(title));
    PlaceDialog(widget, hwndParent, hwndOwner, units, frame);
    WinpSetTransientOwner(widget, hwndOwner);

    HWND firstTabStop;
    if (!CreateControls(hwndDlg, tpl, units, &firstTabStop)) {
        WinDestroyWindow(hwndDlg);
        return NULLHANDLE;
    }
    // TRUE from WM_INITDLG: the procedure has set the focus itself.
    MRESULT focusSet =
        WinSendMsg(hwndDlg, WM_INITDLG, MPFROMHWND(firstTabStop), MPFROMP(pCreateParams));
    // The procedure may have destroyed the dialog, in which case wnd and widget must not be
    // touched.
    if (!WinpFind(hwndDlg))
        return NULLHANDLE;
    if (!focusSet && firstTabStop)
        WinSetFocus(HWND_DESKTOP, firstTabStop);
    // A dialog dismissed during WM_INITDLG stays hidden, yet its handle is returned so that
    // WinProcessDlg can deliver the result.
    if ((frame.flStyle & WS_VISIBLE) && !DataOf(hwndDlg)->dismissed) {
        wnd->style |= WS_VISIBLE;
        widget->show();
        widget->activateWindow();
    }
    return hwndDlg;
}

ULONG APIENTRY WinProcessDlg(HWND hwndDlg)
{
    DIALOGDATA *data = DataOf(hwndDlg);
    if (!data)
        return DID_ERROR;
    WND *wnd = WinpFind(hwndDlg);
    MODALOWNER owner = WinpDisableOwner(wnd->owner);
    if (!data->dismissed) {
        wnd->widget->show();
        wnd->widget->raise();
        wnd->widget->activateWindow();
    }
    // Captures the handle and not data, which dies with the window; a vanished dialog ends the
    // loop as well.
    WinpModalLoop([hwndDlg] {
        DIALOGDATA *d = DataOf(hwndDlg);
        return !d || d->dismissed;
    });
    WinpEnableOwner(owner);
    data = DataOf(hwndDlg);
    // Reached without a dismissal when the window was destroyed or the loop ended for another
    // reason.
    if (!data || !data->dismissed)
        return DID_ERROR;
    return data->result;
}

// Does not destroy the window, so its controls can still be queried afterwards. A second call
// overwrites the first result.
BOOL APIENTRY WinDismissDlg(HWND hwndDlg, ULONG usResult)
{
    DIALOGDATA *data = DataOf(hwndDlg);
    if (!data)
        return FALSE;
    data->dismissed = true;
    data->result = usResult;
    if (QWidget *w = WinpWidget(hwndDlg))
        w->hide();
    WinpWakeUp();
    return TRUE;
}

ULONG APIENTRY WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod,
                         ULONG idDlg, PVOID pCreateParams)
{
    HWND hwndDlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
    if (!hwndDlg)
        return DID_ERROR;
    ULONG result = WinProcessDlg(hwndDlg);
    WinDestroyWindow(hwndDlg);
    return result;
}

// Commands stay with the dialog procedure: default processing dismisses
// nothing. The close button is a cancel.
MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
    case WM_COMMAND: return MRFROMLONG(FALSE);
    case WM_CLOSE:
        // Sent to the dialog's own procedure, so a handler for DID_CANCEL covers the close button
        // and Escape alike.
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROM2SHORT(DID_CANCEL, 0),
                   MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return MRFROMLONG(0);
    default: return WinDefWindowProc(hwndDlg, msg, mp1, mp2);
    }
}

// The item helpers resolve the id on each call and keep no control handle.
MRESULT APIENTRY WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinSendMsg(WinWindowFromID(hwndDlg, idItem), msg, mp1, mp2);
}

BOOL APIENTRY WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText)
{
    return WinSetWindowText(WinWindowFromID(hwndDlg, idItem), pszText);
}

ULONG APIENTRY WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer)
{
    return ULONG(WinQueryWindowText(WinWindowFromID(hwndDlg, idItem), cchBufferMax, pchBuffer));
}
