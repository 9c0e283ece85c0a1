// Windows: the anchor block, the handle table, window classes, creation and
// destruction, relations, ids and window texts.
#include "display.h"
#include "window.h"

#include <QApplication>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>
#include <unistd.h>

namespace {

// Maps window handles to WND records and runs the life of each window on top of a Qt widget.
// WinInitialize fills the class table; WinpCreateWindow then looks up the class, takes a slot,
// makes or adopts the widget, links the window to its parent and sends WM_CREATE. A window ends
// through DestroyTree, or through ForgetWidget when Qt deletes the widget first. Handles are
// turned into records by WinpFind, which finds nothing outside the span from WinInitialize to
// WinTerminate, so teardown has to run before the tables are cleared.
constexpr HAB TheAnchorBlock = 0x0001;
constexpr ULONG FirstSlotValue = 0x10;  // keeps handles clear of HWND_DESKTOP..HWND_BOTTOM

// A handle is (generation << 16 | slot + FirstSlotValue). Freed slots go to the
// back of a queue and their generation moves on, so a stale handle does not
// name a new window.
struct SLOT {
    // Runs from 1 to 0x7FFF and skips 0, so the upper half of a handle is not zero and its top bit
    // stays clear.
    USHORT generation = 1;
    WND *wnd = nullptr;
};

// A set create pointer marks a class that WinRegisterClass may not replace. Without one,
// WinpCreateWindow makes a ClientWidget. Null setText or queryText means the general text handling
// applies.
struct WINCLASS {
    PFNWP proc = nullptr;
    ULONG style = 0;
    QWidget *(*create)(HWND, QWidget *, ULONG, PCSZ, PVOID) = nullptr;
    void (*setText)(WND *, const QString &) = nullptr;
    std::string (*queryText)(const WND *) = nullptr;
};

bool Initialized = false;
QApplication *OwnApplication = nullptr;
std::vector<SLOT> Slots;
std::deque<ULONG> FreeSlots;
// The way back from widget to handle. An entry must go before or with its widget, since a later
// widget could get the same address.
std::unordered_map<const QWidget *, HWND> HandleOfWidget;
std::map<std::string, WINCLASS> Classes;

// An application window: a plain widget that reports its size changes.
class ClientWidget : public QWidget {
public:
    explicit ClientWidget(QWidget *parent) : QWidget(parent) {}

protected:
    void resizeEvent(QResizeEvent *event) override;
};

HWND AllocHandle(WND *wnd)
{
    ULONG slot;
    // A freed slot is taken again only when more than 64 are waiting or the table is full, which
    // delays reuse of a slot. The table holds at most 0xFFEF slots, so the highest index, 0xFFEE,
    // gives 0xFFFE and still fits the low 16 bits.
    if (FreeSlots.size() > 64 || (Slots.size() >= 0xFFFF - FirstSlotValue && !FreeSlots.empty())) {
        slot = FreeSlots.front();
        FreeSlots.pop_front();
    } else if (Slots.size() < 0xFFFF - FirstSlotValue) {
        slot = Slots.size();
        Slots.push_back({});
    } else {
        return NULLHANDLE;
    }
    Slots[slot].wnd = wnd;
    // Slot 3 in generation 2 gives 0x00020013.
    return (ULONG(Slots[slot].generation) << 16) | (slot + FirstSlotValue);
}

// Expects a handle that is still valid, as the slot index is not checked. The WND itself is left
// for the caller to delete.
void FreeHandle(HWND hwnd)
{
    ULONG slot = (hwnd & 0xFFFF) - FirstSlotValue;
    SLOT &s = Slots[slot];
    s.wnd = nullptr;
    s.generation = s.generation == 0x7FFF ? 1 : s.generation + 1;
    FreeSlots.push_back(slot);
}

void Unlink(WND *wnd)
{
    // A top-level window has no parent record, so nothing is unlinked for it.
    if (WND *parent = WinpFind(wnd->parent)) {
        auto &kids = parent->children;
        std::erase(kids, wnd->hwnd);
    }
}

// The widget went away without WinDestroyWindow (its Qt parent was deleted):
// the handle dies with it.
void ForgetWidget(const QObject *object)
{
    // The widget is already inside its destructor here, so the pointer serves as a map key and
    // must not be used as a widget.
    auto it = HandleOfWidget.find(static_cast<const QWidget *>(object));
    if (it == HandleOfWidget.end())
        return;
    HWND hwnd = it->second;
    HandleOfWidget.erase(it);
    WND *wnd = WinpFind(hwnd);
    if (!wnd || wnd->destroying)
        return;
    wnd->widget = nullptr;
    Unlink(wnd);
    WinpPurgeQueue(hwnd);
    FreeHandle(hwnd);
    // The children keep their records. Making them top-level stops them naming a freed parent and
    // lets DestroyAllWindows find them in its first pass. No WM_DESTROY is sent on this path.
    for (HWND child : wnd->children)
        if (WND *c = WinpFind(child))
            c->parent = HWND_DESKTOP;
    delete wnd;
}

void AttachWidget(WND *wnd, QWidget *widget)
{
    wnd->widget = widget;
    HandleOfWidget[widget] = wnd->hwnd;
    QObject::connect(widget, &QObject::destroyed, &ForgetWidget);
}

// The parent hears WM_DESTROY before its children: it may destroy some of
// them itself in answer, and those are then skipped; the rest follow in
// creation order.
void DestroyTree(HWND hwnd)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd || wnd->destroying)
        return;
    // Set before the procedure runs, so a WinDestroyWindow on the same window from within
    // WM_DESTROY returns FALSE instead of recursing.
    wnd->destroying = true;
    if (wnd->proc)
        wnd->proc(hwnd, WM_DESTROY, MPVOID, MPVOID);
    // A copy, because each child unlinks itself from wnd->children while the loop runs. It is
    // taken after WM_DESTROY, so children destroyed in answer to it are already gone.
    std::vector<HWND> kids = wnd->children;
    for (HWND child : kids)
        DestroyTree(child);
    Unlink(wnd);
    WinpPurgeQueue(hwnd);
    // The widget goes after the child windows, whose widgets Qt would otherwise delete along with
    // it. Dropping the map entry and the connection first keeps ForgetWidget from releasing the
    // same record again.
    if (QWidget *widget = wnd->widget) {
        HandleOfWidget.erase(widget);
        QObject::disconnect(widget, &QObject::destroyed, nullptr, nullptr);
        widget->hide();
        delete widget;
    }
    FreeHandle(hwnd);
    delete wnd;
}

void DestroyAllWindows()
{
    // Indexes and a fresh size() on each round, because a window procedure may create windows
    // during WM_DESTROY and make Slots grow.
    for (std::size_t i = 0; i < Slots.size(); ++i) {
        WND *wnd = Slots[i].wnd;
        if (wnd && (wnd->parent == HWND_DESKTOP || wnd->parent == HWND_OBJECT))
            DestroyTree(wnd->hwnd);
    }
    // Takes what the first pass left, such as windows made meanwhile in slots already passed.
    for (std::size_t i = 0; i < Slots.size(); ++i)
        if (Slots[i].wnd)
            DestroyTree(Slots[i].wnd->hwnd);
}
}  // namespace

void ClientWidget::resizeEvent(QResizeEvent *event)
{
    // Children keep their distance from the bottom edge, as the program's
    // coordinates have their origin there.
    int dy =
        event->size().height() - (event->oldSize().height() < 0 ? 0 : event->oldSize().height());
    // Events that come before AttachWidget find no handle and are dropped.
    HWND self = WinpHandleFromWidget(this);
    if (WND *wnd = WinpFind(self)) {
        // Qt counts y from the top, so children move by the change in height. A child 30 high at y
        // 150 in a window 200 high sits 20 above the bottom; at height 250 it moves to y 200 and
        // still does. The first event has an old height of -1 and moves nothing.
        if (dy != 0 && event->oldSize().height() >= 0)
            for (HWND child : wnd->children)
                if (WND *c = WinpFind(child); c && c->widget)
                    c->widget->move(c->widget->x(), c->widget->y() + dy);
        QSize old = event->oldSize().isValid() ? event->oldSize() : QSize(0, 0);
        // Sent last, as the procedure may destroy the window and wnd with it.
        WinSendMsg(self, WM_SIZE, MPFROM2SHORT(old.width(), old.height()),
                   MPFROM2SHORT(event->size().width(), event->size().height()));
    }
}

// ---- Handle table -----------------------------------------------------------

WND *WinpFind(HWND hwnd)
{
    if (!Initialized)
        return nullptr;
    ULONG low = hwnd & 0xFFFF;
    // Values below 0x10, such as HWND_DESKTOP, have no record.
    if (low < FirstSlotValue || low - FirstSlotValue >= Slots.size())
        return nullptr;
    const SLOT &s = Slots[low - FirstSlotValue];
    // A window being destroyed is still found here until FreeHandle; callers that care must test
    // destroying.
    if (!s.wnd || s.generation != (hwnd >> 16))
        return nullptr;
    return s.wnd;
}

WND *WinpFindWidget(const QWidget *widget)
{
    return WinpFind(WinpHandleFromWidget(widget));
}

QWidget *WinpWidget(HWND hwnd)
{
    WND *wnd = WinpFind(hwnd);
    return wnd ? wnd->widget : nullptr;
}

HWND WinpHandleFromWidget(const QWidget *widget)
{
    auto it = HandleOfWidget.find(widget);
    return it == HandleOfWidget.end() ? NULLHANDLE : it->second;
}

bool WinpAnchorValid(HAB hab)
{
    return Initialized && hab == TheAnchorBlock;
}

HWND WinpTopLevel(HWND hwnd)
{
    WND *wnd = WinpFind(hwnd);
    // If a parent can no longer be found, the last window reached is the answer.
    while (wnd && wnd->parent != HWND_DESKTOP && wnd->parent != HWND_OBJECT) {
        WND *up = WinpFind(wnd->parent);
        if (!up)
            break;
        wnd = up;
    }
    return wnd ? wnd->hwnd : NULLHANDLE;
}

// ---- Anchor block -----------------------------------------------------------

HAB APIENTRY WinInitialize(ULONG)
{
    if (Initialized)
        return NULLHANDLE;
    if (!QApplication::instance()) {
        // Qt ends the process when its platform cannot start, without a word
        // the user would see: find out first whether there is a display to open.
        const std::string why = WinpWhyNoDisplay();
        if (!why.empty()) {
            WinpCloseTrialConnection();
            const std::string line = "gantrel: " + why + "\n";
            [[maybe_unused]] ssize_t n = write(2, line.data(), line.size());
            return NULLHANDLE;
        }
        // Qt gets a name and nothing else of the command line.
        static int argc = 1;
        // QApplication keeps using argc and argv after its constructor returns, so they are static
        // and the name is a writable array.
        static char name[] = "gantrel";
        static char *argv[] = {name, nullptr};
        WinpSilenceQt();  // before Qt can say anything
        OwnApplication = new QApplication(argc, argv);
        WinpCloseTrialConnection();
    } else {
        WinpSilenceQt();
    }
    WinpInitMessages();
    Initialized = true;
    // Has to come before the registrations below, which fill the table.
    Classes.clear();
    WinpRegisterFrameClass();
    WinpRegisterMenuClass();
    WinpRegisterControlClasses();
    WinpRegisterListClasses();
    WinpRegisterMleClass();
    WinpInstallAccelFilter();
    return TheAnchorBlock;
}

BOOL APIENTRY WinTerminate(HAB hab)
{
    if (!WinpAnchorValid(hab))
        return FALSE;
    // Needs Initialized still true, since WinpFind would otherwise find no window, and comes
    // before WinpTermMessages because DestroyTree still purges the queue.
    DestroyAllWindows();
    WinpRemoveAccelFilter();
    WinpResetPointers();
    WinpTermMessages();
    Initialized = false;
    // Generations start again at 1 after this, so a handle must not be kept past WinTerminate.
    Slots.clear();
    FreeSlots.clear();
    HandleOfWidget.clear();
    Classes.clear();
    // Null when the QApplication existed before WinInitialize; that one stays with its owner.
    delete OwnApplication;
    OwnApplication = nullptr;
    return TRUE;
}

// ---- Classes ----------------------------------------------------------------

void WinpRegisterSystemClass(const SYSCLASS &cls)
{
    if (!cls.name || !cls.proc)
        return;
    Classes[cls.name] = {cls.proc, 0, cls.create, cls.setText, cls.queryText};
}

BOOL APIENTRY WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG)
{
    if (!WinpAnchorValid(hab) || !pszClassName || !*pszClassName || !pfnWndProc)
        return FALSE;
    auto it = Classes.find(pszClassName);
    if (it != Classes.end() && it->second.create)
        return FALSE;  // built-in classes stay what they are
    // Registering a program's class again replaces the entry. Existing windows keep the procedure
    // copied into their WND.
    Classes[pszClassName] = {pfnWndProc, flStyle, nullptr, nullptr, nullptr};
    return TRUE;
}

// ---- Creation and destruction -----------------------------------------------

HWND WinpCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszText, ULONG flStyle, LONG x, LONG y,
                      LONG cx, LONG cy, HWND hwndOwner, ULONG id, PVOID pCtlData, QWidget *widget,
                      PFNWP procOverride, bool sendCreate)
{
    if (!Initialized || !pszClass)
        return NULLHANDLE;
    auto cls = Classes.find(pszClass);
    if (cls == Classes.end())
        return NULLHANDLE;
    bool topLevel = hwndParent == HWND_DESKTOP || hwndParent == HWND_OBJECT;
    WND *parent = topLevel ? nullptr : WinpFind(hwndParent);
    // A child needs a parent that still has a widget to sit in.
    if (!topLevel && (!parent || !parent->widget))
        return NULLHANDLE;
    // An owner that no longer exists is dropped; creation goes on without it.
    if (hwndOwner != NULLHANDLE && !WinpFind(hwndOwner))
        hwndOwner = NULLHANDLE;

    auto *wnd = new WND;
    wnd->hwnd = AllocHandle(wnd);
    if (!wnd->hwnd) {
        delete wnd;
        return NULLHANDLE;
    }
    wnd->proc = procOverride ? procOverride : cls->second.proc;
    wnd->className = pszClass;
    wnd->parent = hwndParent;
    wnd->owner = hwndOwner;
    wnd->id = id;
    wnd->style = flStyle;
    QWidget *parentWidget = parent ? parent->widget : nullptr;
    if (!widget) {
        if (cls->second.create)
            widget = cls->second.create(wnd->hwnd, parentWidget, flStyle, pszText, pCtlData);
        else
            widget = new ClientWidget(parentWidget);
    } else if (parentWidget && widget->parentWidget() != parentWidget) {
        // Qt hides a widget when its parent changes; setVisible at the end settles whether it
        // shows.
        widget->setParent(parentWidget);
    }
    if (!widget) {
        // The window is not yet linked or attached, so the slot and the record are all there is to
        // undo.
        FreeHandle(wnd->hwnd);
        delete wnd;
        return NULLHANDLE;
    }
    AttachWidget(wnd, widget);
    // Linked before WM_CREATE, so the procedure can already reach the window through its parent.
    if (parent)
        parent->children.push_back(wnd->hwnd);
    wnd->text = pszText ? pszText : "";
    // A top-level window given no size keeps the geometry its widget has; a child is always
    // placed.
    if (cx > 0 || cy > 0 || !topLevel)
        widget->setGeometry(WinpToQtRect(parentWidget, x, y, cx, cy));
    widget->setEnabled(!(flStyle & WS_DISABLED));

    HWND hwnd = wnd->hwnd;
    // A nonzero answer to WM_CREATE cancels the creation. From here on wnd may be gone, so only
    // the copied handle is used to look the window up again.
    if (sendCreate && wnd->proc && wnd->proc(hwnd, WM_CREATE, MPFROMP(pCtlData), MPVOID)) {
        WinDestroyWindow(hwnd);
        return NULLHANDLE;
    }
    if (!WinpFind(hwnd))
        return NULLHANDLE;  // destroyed itself while being created
    widget->setVisible(flStyle & WS_VISIBLE);
    return hwnd;
}

HWND APIENTRY WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x,
                              LONG y, LONG cx, LONG cy, HWND hwndOwner, HWND, ULONG id,
                              PVOID pCtlData, PVOID)
{
    return WinpCreateWindow(hwndParent, pszClass, pszName, flStyle, x, y, cx, cy, hwndOwner, id,
                            pCtlData);
}

BOOL APIENTRY WinDestroyWindow(HWND hwnd)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd || wnd->destroying)
        return FALSE;
    DestroyTree(hwnd);
    return TRUE;
}

BOOL APIENTRY WinIsWindow(HAB, HWND hwnd)
{
    WND *wnd = WinpFind(hwnd);
    return wnd && !wnd->destroying;
}

// ---- Relations and ids ------------------------------------------------------

HWND APIENTRY WinQueryWindow(HWND hwnd, LONG cmd)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd)
        return NULLHANDLE;
    switch (cmd) {
    case QW_PARENT: return wnd->parent;
    case QW_OWNER: return WinpFind(wnd->owner) ? wnd->owner : NULLHANDLE;
    // Order follows creation: QW_TOP is the oldest child and QW_BOTTOM the newest.
    case QW_TOP:
    case QW_BOTTOM:
        if (wnd->children.empty())
            return NULLHANDLE;
        return cmd == QW_TOP ? wnd->children.front() : wnd->children.back();
    case QW_NEXT:
    case QW_PREV: {
        // Top-level windows have no parent record, so they report no siblings.
        WND *parent = WinpFind(wnd->parent);
        if (!parent)
            return NULLHANDLE;
        auto &kids = parent->children;
        auto it = std::find(kids.begin(), kids.end(), hwnd);
        if (it == kids.end())
            return NULLHANDLE;
        if (cmd == QW_NEXT)
            return it + 1 == kids.end() ? NULLHANDLE : *(it + 1);
        return it == kids.begin() ? NULLHANDLE : *(it - 1);
    }
    default: return NULLHANDLE;
    }
}

HWND APIENTRY WinWindowFromID(HWND hwndParent, ULONG id)
{
    WND *parent = WinpFind(hwndParent);
    if (!parent)
        return NULLHANDLE;
    // Looks at direct children only, not at their children.
    for (HWND child : parent->children)
        if (WND *c = WinpFind(child); c && c->id == id && !c->destroying)
            return child;
    return NULLHANDLE;
}

USHORT APIENTRY WinQueryWindowUShort(HWND hwnd, LONG index)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd || index != QWS_ID)
        return 0;
    // Only the low 16 bits come back: 0x12345 reads as 0x2345.
    return USHORT(wnd->id);
}

ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd || index != QWL_STYLE)
        return 0;
    // The widget, not the stored style, decides these two bits. isHidden tells the window's own
    // state even when its parent is not shown, while isEnabled is also false under a disabled
    // parent.
    ULONG style = wnd->style & ~(WS_VISIBLE | WS_DISABLED);
    if (wnd->widget && !wnd->widget->isHidden())
        style |= WS_VISIBLE;
    if (wnd->widget && !wnd->widget->isEnabled())
        style |= WS_DISABLED;
    return style;
}

// ---- Texts ------------------------------------------------------------------

QString WinpFromText(PCSZ text)
{
    return text ? QString::fromUtf8(text) : QString();
}

std::string WinpToText(const QString &text)
{
    return text.toStdString();
}

LONG WinpCopyText(const std::string &text, LONG cchMax, char *buffer)
{
    if (!buffer || cchMax <= 0)
        return 0;
    // One byte is kept for the zero. With the bytes 61 C3 A9 and cchMax 3, n starts at 2; byte 2
    // is a continuation, so n drops to 1, where C3 begins a character. Only 61 is copied and 1
    // returned.
    std::size_t n = std::min<std::size_t>(text.size(), std::size_t(cchMax - 1));
    // Do not end inside a UTF-8 sequence.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return LONG(n);
}

namespace {

const WINCLASS *ClassOf(const WND *wnd)
{
    auto it = Classes.find(wnd->className);
    return it == Classes.end() ? nullptr : &it->second;
}

std::string TextOf(const WND *wnd)
{
    // The class's own query comes first, then the title of a top-level widget, then the stored
    // text.
    if (const WINCLASS *cls = ClassOf(wnd); cls && cls->queryText)
        return cls->queryText(wnd);
    if (wnd->widget && wnd->widget->isWindow())
        return WinpToText(wnd->widget->windowTitle());
    return wnd->text;
}

}  // namespace

BOOL APIENTRY WinSetWindowText(HWND hwnd, PCSZ pszText)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd || !wnd->widget)
        return FALSE;
    // Kept even when the widget shows the text; TextOf falls back on it.
    wnd->text = pszText ? pszText : "";
    if (const WINCLASS *cls = ClassOf(wnd); cls && cls->setText)
        cls->setText(wnd, WinpFromText(pszText));
    else if (wnd->widget->isWindow())
        wnd->widget->setWindowTitle(WinpFromText(pszText));
    return TRUE;
}

LONG APIENTRY WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd) {
        if (pchBuffer && cchBufferMax > 0)
            *pchBuffer = '\0';
        return 0;
    }
    return WinpCopyText(TextOf(wnd), cchBufferMax, pchBuffer);
}

LONG APIENTRY WinQueryWindowTextLength(HWND hwnd)
{
    WND *wnd = WinpFind(hwnd);
    // Counts UTF-8 bytes without the closing zero, so a buffer for the whole text needs one more.
    return wnd ? LONG(TextOf(wnd).size()) : 0;
}
