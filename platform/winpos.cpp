// Position and size in the program's coordinates (origin at the bottom left
// of the parent, y upward), visibility, enabling, focus, update control and
// presentation parameters.
#include "window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QScreen>
#include <QWidget>
#include <cstring>

namespace {

// Height against which y is flipped. Without a parent the primary screen's height is used, or 0
// when there is no screen.
int ParentHeight(const QWidget *parent)
{
    if (parent)
        return parent->height();
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

// Gives nullptr for a handle that is not found and also for a window already being destroyed, so
// the callers below refuse both with one test.
QWidget *WidgetOf(HWND hwnd)
{
    WND *wnd = WinpFind(hwnd);
    return wnd && !wnd->destroying ? wnd->widget : nullptr;
}

// A top-level window may still have a Qt parent, its owner, but its geometry is relative to the
// screen. Returning nullptr here makes ParentHeight flip against the screen instead of the owner.
const QWidget *ParentOf(const QWidget *w)
{
    return w->isWindow() ? nullptr : w->parentWidget();
}

// Faces that promise fixed pitch; if fontconfig hands back something else
// for them, the system's fixed font stands in.
bool IsFixedPitchFace(const QString &face)
{
    return face.contains(u"Courier", Qt::CaseInsensitive) ||
        face.contains(u"Mono", Qt::CaseInsensitive) ||
        face.contains(u"System VIO", Qt::CaseInsensitive);
}

// "points.face", e.g. "8.Courier".
bool ParseFontPresParam(const std::string &value, int *points, QString *face)
{
    // The first dot ends the size, so a face may hold further dots. It must stand at index 1 to 3
    // with something after it: "8.Courier" has it at 1, while "1000.Courier" has it at 4 and is
    // refused. Three digits at most also keep n from overflowing.
    std::size_t dot = value.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 >= value.size() || dot > 3)
        return false;
    int n = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return false;
        n = n * 10 + (value[i] - '0');
    }
    // Digits alone still allow "0" or "000", which is no usable size. The outputs are written only
    // after this last test, so a refused value leaves them untouched.
    if (n <= 0)
        return false;
    *points = n;
    *face = QString::fromUtf8(value.substr(dot + 1));
    return true;
}

}  // namespace

// Negative sizes become 0 before the flip, because the top edge depends on cy. With a parent 400
// high, y = 50 and cy = 100 give a Qt top of 400 - 50 - 100 = 250.
QRect WinpToQtRect(const QWidget *parent, LONG x, LONG y, LONG cx, LONG cy)
{
    cx = std::max<LONG>(cx, 0);
    cy = std::max<LONG>(cy, 0);
    return QRect(x, ParentHeight(parent) - y - cy, cx, cy);
}

void WinpApplyFont(QWidget *widget, const std::string &presParam)
{
    int points;
    QString face;
    if (!widget || !ParseFontPresParam(presParam, &points, &face))
        return;
    QFont font(face);
    font.setPointSize(points);
    if (IsFixedPitchFace(face)) {
        font.setStyleHint(QFont::TypeWriter);
        // QFontInfo describes the font that was really matched, whereas QFont only repeats what
        // was requested.
        if (!QFontInfo(font).fixedPitch()) {
            font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            // The system font brings its own size, so the requested one has to be set again.
            font.setPointSize(points);
        }
    }
    // A plain setFont: a control that draws its own text follows it from
    // its FontChange event.
    widget->setFont(font);
}

// ---- Position -----------------------------------------------------------------

BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy,
                              ULONG fl)
{
    QWidget *w = WidgetOf(hwnd);
    if (!w)
        return FALSE;
    if (fl & (SWP_SIZE | SWP_MOVE)) {
        const QWidget *parent = ParentOf(w);
        QRect now = w->geometry();
        LONG curX = now.x();
        // The inverse of the flip in WinpToQtRect. A change of size alone thus keeps the bottom
        // left corner in place: in a parent 400 high, a child at y = 50 growing from 100 to 150
        // moves its Qt top from 250 to 200.
        LONG curY = ParentHeight(parent) - now.y() - now.height();
        QRect target =
            WinpToQtRect(parent, (fl & SWP_MOVE) ? x : curX, (fl & SWP_MOVE) ? y : curY,
                         (fl & SWP_SIZE) ? cx : now.width(), (fl & SWP_SIZE) ? cy : now.height());
        w->setGeometry(target);
    }
    // Besides the two special values, only a live sibling counts as a place in the order; with any
    // other handle the order stays as it is.
    if (fl & SWP_ZORDER) {
        if (hwndInsertBehind == HWND_TOP)
            w->raise();
        else if (hwndInsertBehind == HWND_BOTTOM)
            w->lower();
        else if (QWidget *behind = WidgetOf(hwndInsertBehind);
                 behind && behind->parentWidget() == w->parentWidget())
            w->stackUnder(behind);
    }
    // One state at most is applied: minimize goes before maximize, and maximize before restore.
    // Each of these calls also shows the window, so hiding has to come later to take effect.
    if (fl & SWP_MINIMIZE)
        w->showMinimized();
    else if (fl & SWP_MAXIMIZE)
        w->showMaximized();
    else if (fl & SWP_RESTORE)
        w->showNormal();
    if (fl & SWP_SHOW)
        w->show();
    if (fl & SWP_HIDE)
        w->hide();
    if (fl & SWP_ACTIVATE)
        w->activateWindow();
    return TRUE;
}

BOOL APIENTRY WinQueryWindowPos(HWND hwnd, PSWP pswp)
{
    QWidget *w = WidgetOf(hwnd);
    if (!w || !pswp)
        return FALSE;
    QRect g = w->geometry();
    *pswp = {};
    pswp->hwnd = hwnd;
    pswp->x = g.x();
    // Same flip as in WinSetWindowPos, so the values read here can be passed back there.
    pswp->y = ParentHeight(ParentOf(w)) - g.y() - g.height();
    pswp->cx = g.width();
    pswp->cy = g.height();
    pswp->fl = w->isVisible() ? SWP_SHOW : SWP_HIDE;
    if (w->isWindow() && w->isMaximized())
        pswp->fl |= SWP_MAXIMIZE;
    if (w->isWindow() && w->isMinimized())
        pswp->fl |= SWP_MINIMIZE;
    return TRUE;
}

// The rectangle is in the window's own coordinates, so its lower left is always 0, 0; xRight and
// yTop lie just past the last pixel.
BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prclDest)
{
    QWidget *w = WidgetOf(hwnd);
    if (!w || !prclDest)
        return FALSE;
    *prclDest = {0, 0, w->width(), w->height()};
    return TRUE;
}

// ---- Visibility and enabling ----------------------------------------------------

BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow)
{
    QWidget *w = WidgetOf(hwnd);
    if (!w)
        return FALSE;
    w->setVisible(fShow);
    return TRUE;
}

BOOL APIENTRY WinIsWindowVisible(HWND hwnd)
{
    QWidget *w = WidgetOf(hwnd);
    // Qt counts a child as visible only if its ancestors are shown too.
    return w && w->isVisible();
}

BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable)
{
    QWidget *w = WidgetOf(hwnd);
    if (!w)
        return FALSE;
    w->setEnabled(fEnable);
    return TRUE;
}

BOOL APIENTRY WinIsWindowEnabled(HWND hwnd)
{
    QWidget *w = WidgetOf(hwnd);
    return w && w->isEnabled();
}

// ---- Focus ----------------------------------------------------------------------

namespace {
// The window the layer last gave the focus to; until the window system has
// activated it, its focus widget is the one that will get the keys.
QPointer<QWidget> FocusWindow;
}  // namespace

BOOL APIENTRY WinSetFocus(HWND, HWND hwndSetFocus)
{
    QWidget *w = WidgetOf(hwndSetFocus);
    // isEnabled is also false when an ancestor is disabled.
    if (!w || !w->isEnabled())
        return FALSE;
    QWidget *window = w->window();
    // A window under a modal dialog is disabled and keeps its place.
    if (window->isVisible() && window->isEnabled() && !window->isActiveWindow())
        window->activateWindow();
    // In a window that is not active yet, Qt only remembers this widget as the window's focus
    // widget; it gets the keys on activation.
    w->setFocus(Qt::OtherFocusReason);
    FocusWindow = window;
    return TRUE;
}

// Asks in turn for the application's focus widget, the active window's, and that of the window
// WinSetFocus last used, if still visible.
HWND APIENTRY WinQueryFocus(HWND)
{
    QWidget *w = QApplication::focusWidget();
    if (!w)
        if (QWidget *active = QApplication::activeWindow())
            w = active->focusWidget();
    if (!w && FocusWindow && FocusWindow->isVisible())
        w = FocusWindow->focusWidget();
    // The focus may sit on an inner widget without a handle, so the nearest ancestor that has one
    // answers for it.
    for (; w; w = w->parentWidget())
        if (HWND hwnd = WinpHandleFromWidget(w))
            return hwnd;
    return NULLHANDLE;
}

// ---- Painting ---------------------------------------------------------------------

BOOL APIENTRY WinEnableWindowUpdate(HWND hwnd, BOOL fEnable)
{
    QWidget *w = WidgetOf(hwnd);
    if (!w)
        return FALSE;
    w->setUpdatesEnabled(fEnable);
    return TRUE;
}

// A null prcl repaints the whole window. With fIncludeChildren, descendants at every depth are
// repainted whole, even if prcl covers only a part.
BOOL APIENTRY WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren)
{
    QWidget *w = WidgetOf(hwnd);
    if (!w)
        return FALSE;
    if (prcl) {
        if (prcl->xRight < prcl->xLeft || prcl->yTop < prcl->yBottom)
            return FALSE;
        // The top edge yTop becomes Qt's y: in a window 100 high, yBottom = 10 and yTop = 30 give
        // y = 70 and height 20.
        w->update(QRect(prcl->xLeft, w->height() - prcl->yTop, prcl->xRight - prcl->xLeft,
                        prcl->yTop - prcl->yBottom));
    } else {
        w->update();
    }
    // Scrolling views paint in a child viewport: it must repaint too.
    if (fIncludeChildren)
        for (QWidget *child : w->findChildren<QWidget *>())
            if (!child->isWindow())
                child->update();
    return TRUE;
}

// ---- Presentation parameters ---------------------------------------------------------

BOOL APIENTRY WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd || !wnd->widget || id != PP_FONTNAMESIZE || !pbParam || cbParam == 0)
        return FALSE;
    const char *bytes = static_cast<const char *>(pbParam);
    // The text may end at a zero byte or simply at cbParam.
    std::string value(bytes, strnlen(bytes, cbParam));
    int points;
    QString face;
    // Parsed before anything is stored, so a malformed value changes neither the kept parameter
    // nor the font.
    if (!ParseFontPresParam(value, &points, &face))
        return FALSE;
    wnd->fontPresParam = value;
    WinpApplyFont(wnd->widget, value);
    return TRUE;
}

ULONG APIENTRY WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf,
                                 PVOID pbBuf, ULONG)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd || !pbBuf || cbBuf == 0 || wnd->fontPresParam.empty() ||
        (id1 != PP_FONTNAMESIZE && id2 != PP_FONTNAMESIZE))
        return 0;
    if (pulId)
        *pulId = PP_FONTNAMESIZE;
    // The extra 1 is the ending zero, which the returned count includes: "8.Courier" gives 10 when
    // the buffer has room.
    ULONG n = std::min<ULONG>(cbBuf, ULONG(wnd->fontPresParam.size() + 1));
    std::memcpy(pbBuf, wnd->fontPresParam.c_str(), n);
    return n;
}
