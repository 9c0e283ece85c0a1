// Frame windows: the standard window with title, system menu, menu bar,
// icon and accelerator table around the program's client window.
#include "window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// A frame never closes by itself: its close button asks the client.
class FrameWidget : public QWidget {
public:
    FrameWidget() : QWidget(nullptr, Qt::Window)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

protected:
    // The close is posted, not sent, so the client acts on WM_CLOSE after this event handler has
    // returned and may then destroy the frame. With no client the message goes to the frame itself
    // and ends in WinDefWindowProc.
    void closeEvent(QCloseEvent *event) override
    {
        // Without this Qt would hide the window before the client had its say.
        event->ignore();
        HWND self = WinpHandleFromWidget(this);
        HWND client = WinWindowFromID(self, FID_CLIENT);
        WinPostMsg(client ? client : self, WM_CLOSE, MPVOID, MPVOID);
    }
};

MRESULT EXPENTRY FrameWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    WND *wnd = WinpFind(hwnd);
    switch (msg) {
    case WM_QUERYICON: return MRFROMLONG(wnd ? wnd->icon : NULLHANDLE);
    case WM_CLOSE:
    case WM_COMMAND:
        // The client's answer becomes the frame's own; a frame without a client falls through to
        // the default handling.
        if (HWND client = WinWindowFromID(hwnd, FID_CLIENT))
            return WinSendMsg(client, msg, mp1, mp2);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

QWidget *CreateFrame(HWND, QWidget *parent, ULONG, PCSZ text, PVOID)
{
    QWidget *frame = new FrameWidget;
    // The window flag must be passed again here: setParent with a parent alone would clear it and
    // embed the frame in the parent's area.
    if (parent)
        frame->setParent(parent, Qt::Window);
    frame->setWindowTitle(WinpFromText(text));
    return frame;
}

Qt::WindowFlags FrameFlags(ULONG fcf)
{
    // CustomizeWindowHint turns off Qt's default decorations, so a frame shows just the title,
    // buttons and system menu its FCF_ bits ask for.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (fcf & FCF_TITLEBAR)
        flags |= Qt::WindowTitleHint;
    if (fcf & FCF_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (fcf & FCF_MINBUTTON)
        flags |= Qt::WindowMinimizeButtonHint;
    if (fcf & FCF_MAXBUTTON)
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

// The first size the shell gives a new main window: most of the screen.
QSize ShellSize()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QSize avail = screen ? screen->availableGeometry().size() : QSize(1024, 768);
    // Three fifths of the available area, at least 640 by 480, but never larger than the area:
    // 1920x1080 gives 1152x648, 1000x700 gives 640x480, and 600x400 gives 600x400.
    QSize size(std::max(avail.width() * 3 / 5, 640), std::max(avail.height() * 3 / 5, 480));
    return size.boundedTo(avail);
}

void LoadAccelTable(WND *frame, ULONG id)
{
    const void *data = nullptr;
    if (DosGetResource(NULLHANDLE, RT_ACCELTABLE, id, &data) != 0 || !data)
        return;
    auto *table = static_cast<const ACCELTABLE *>(data);
    // The entries are copied into the frame. A resource that is missing or has no entries leaves
    // the frame's table as it was, and the window is still made.
    if (table->aaccel)
        frame->accelTable.assign(table->aaccel, table->aaccel + table->cAccel);
}

}  // namespace

void WinpRegisterFrameClass()
{
    WinpRegisterSystemClass({WC_FRAME, FrameWndProc, CreateFrame});
}

HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags,
                                 PCSZ pszClientClass, PCSZ pszTitle, ULONG styleClient,
                                 HMODULE hmod, ULONG idResources, PHWND phwndClient)
{
    // Cleared first, so each failure return below leaves the caller with NULLHANDLE.
    if (phwndClient)
        *phwndClient = NULLHANDLE;
    ULONG fcf = pflCreateFlags ? *pflCreateFlags : 0;
    if (hmod != NULLHANDLE && (fcf & (FCF_MENU | FCF_ICON | FCF_ACCELTABLE)))
        return NULLHANDLE;  // resources come from the executable only
    // WS_VISIBLE is held back until the menu, size and client are in place; the end of this
    // function applies it.
    HWND frame = WinpCreateWindow(hwndParent, WC_FRAME, pszTitle, flStyle & ~WS_VISIBLE, 0, 0, 0, 0,
                                  NULLHANDLE, 0, nullptr);
    WND *wnd = WinpFind(frame);
    if (!wnd)
        return NULLHANDLE;
    QWidget *widget = wnd->widget;
    widget->setWindowFlags(FrameFlags(fcf));
    // The cast relies on the FrameWidget constructor having installed a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(widget->layout());

    if (fcf & FCF_MENU) {
        const void *menu = nullptr;
        if (DosGetResource(NULLHANDLE, RT_MENU, idResources, &menu) == 0 && menu)
            if (HWND bar = WinpCreateMenuBar(frame, static_cast<const MENUTEMPLATE *>(menu)))
                layout->setMenuBar(WinpWidget(bar));
    }
    if (fcf & FCF_ICON) {
        wnd->icon = WinpLoadIcon(idResources);
        if (wnd->icon)
            widget->setWindowIcon(WinpIcon(wnd->icon));
    }
    if (fcf & FCF_ACCELTABLE)
        LoadAccelTable(wnd, idResources);
    if (fcf & FCF_SHELLPOSITION)
        widget->resize(ShellSize());

    HWND client = NULLHANDLE;
    // A null or empty class name is no error: the frame is made without a client.
    if (pszClientClass && *pszClientClass) {
        // The client's WM_CREATE runs here, with the frame already its parent.
        client = WinpCreateWindow(frame, pszClientClass, nullptr, styleClient | WS_VISIBLE, 0, 0, 0,
                                  0, frame, FID_CLIENT, nullptr);
        if (!client) {
            WinDestroyWindow(frame);
            return NULLHANDLE;
        }
        // Code run by the client's creation may have destroyed the frame, which would leave wnd,
        // widget and layout dangling; the handle is looked up again before they are used.
        if (!WinpFind(frame))
            return NULLHANDLE;
        layout->addWidget(WinpWidget(client), 1);
    }
    // Stored before the frame is shown, so client code run by show() can already use the caller's
    // variable.
    if (phwndClient)
        *phwndClient = client;
    if (flStyle & WS_VISIBLE) {
        wnd->style |= WS_VISIBLE;
        widget->show();  // the client's first WM_SIZE comes from here
    }
    return frame;
}
