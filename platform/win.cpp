// Windows: the anchor block, the handle table, window classes, creation and
// destruction, relations, ids and window texts.
#include "window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

namespace {

constexpr HAB TheAnchorBlock = 0x0001;
constexpr ULONG FirstSlotValue = 0x10;  // keeps handles clear of HWND_DESKTOP..HWND_BOTTOM

// A handle is (generation << 16 | slot + FirstSlotValue). Freed slots go to the
// back of a queue and their generation moves on, so a stale handle does not
// name a new window.
struct SLOT {
    USHORT generation = 1;
    WND *wnd = nullptr;
};

struct WINCLASS {
    PFNWP proc = nullptr;
    ULONG style = 0;
    QWidget *(*create)(HWND, QWidget *, ULONG, PCSZ, PVOID) = nullptr;
};

bool Initialized = false;
QApplication *OwnApplication = nullptr;
std::vector<SLOT> Slots;
std::deque<ULONG> FreeSlots;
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
    return (ULONG(Slots[slot].generation) << 16) | (slot + FirstSlotValue);
}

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
    if (WND *parent = WinpFind(wnd->parent)) {
        auto &kids = parent->children;
        std::erase(kids, wnd->hwnd);
    }
}

// The widget went away without WinDestroyWindow (its Qt parent was deleted):
// the handle dies with it.
void ForgetWidget(const QObject *object)
{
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
    wnd->destroying = true;
    if (wnd->proc)
        wnd->proc(hwnd, WM_DESTROY, MPVOID, MPVOID);
    std::vector<HWND> kids = wnd->children;
    for (HWND child : kids)
        DestroyTree(child);
    Unlink(wnd);
    WinpPurgeQueue(hwnd);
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
    for (std::size_t i = 0; i < Slots.size(); ++i) {
        WND *wnd = Slots[i].wnd;
        if (wnd && (wnd->parent == HWND_DESKTOP || wnd->parent == HWND_OBJECT))
            DestroyTree(wnd->hwnd);
    }
    for (std::size_t i = 0; i < Slots.size(); ++i)
        if (Slots[i].wnd)
            DestroyTree(Slots[i].wnd->hwnd);
}

const char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

void ClientWidget::resizeEvent(QResizeEvent *event)
{
    // Children keep their distance from the bottom edge, as the program's
    // coordinates have their origin there.
    int dy = event->size().height() - (event->oldSize().height() < 0 ? 0 : event->oldSize().height());
    HWND self = WinpHandleFromWidget(this);
    if (WND *wnd = WinpFind(self)) {
        if (dy != 0 && event->oldSize().height() >= 0)
            for (HWND child : wnd->children)
                if (WND *c = WinpFind(child); c && c->widget)
                    c->widget->move(c->widget->x(), c->widget->y() + dy);
        QSize old = event->oldSize().isValid() ? event->oldSize() : QSize(0, 0);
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
    if (low < FirstSlotValue || low - FirstSlotValue >= Slots.size())
        return nullptr;
    const SLOT &s = Slots[low - FirstSlotValue];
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
        // Qt gets a name and nothing else of the command line.
        static int argc = 1;
        static char name[] = "gantrel";
        static char *argv[] = {name, nullptr};
        WinpSilenceQt();  // before Qt can say anything
        OwnApplication = new QApplication(argc, argv);
    } else {
        WinpSilenceQt();
    }
    WinpInitMessages();
    Initialized = true;
    Classes.clear();
    WinpRegisterFrameClass();
    WinpRegisterMenuClass();
    WinpRegisterControlClasses();
    WinpRegisterMleClass();
    WinpInstallAccelFilter();
    return TheAnchorBlock;
}

BOOL APIENTRY WinTerminate(HAB hab)
{
    if (!WinpAnchorValid(hab))
        return FALSE;
    DestroyAllWindows();
    WinpRemoveAccelFilter();
    WinpResetPointers();
    WinpTermMessages();
    Initialized = false;
    Slots.clear();
    FreeSlots.clear();
    HandleOfWidget.clear();
    Classes.clear();
    delete OwnApplication;
    OwnApplication = nullptr;
    return TRUE;
}

// ---- Classes ----------------------------------------------------------------

void WinpRegisterSystemClass(const SYSCLASS &cls)
{
    if (!cls.name || !cls.proc)
        return;
    Classes[cls.name] = {cls.proc, 0, cls.create};
}

BOOL APIENTRY WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                               ULONG)
{
    if (!WinpAnchorValid(hab) || !pszClassName || !*pszClassName || !pfnWndProc)
        return FALSE;
    auto it = Classes.find(pszClassName);
    if (it != Classes.end() && it->second.create)
        return FALSE;  // built-in classes stay what they are
    Classes[pszClassName] = {pfnWndProc, flStyle, nullptr};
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
    if (!topLevel && (!parent || !parent->widget))
        return NULLHANDLE;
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
        widget->setParent(parentWidget);
    }
    if (!widget) {
        FreeHandle(wnd->hwnd);
        delete wnd;
        return NULLHANDLE;
    }
    AttachWidget(wnd, widget);
    if (parent)
        parent->children.push_back(wnd->hwnd);
    wnd->text = pszText ? pszText : "";
    if (cx > 0 || cy > 0 || !topLevel)
        widget->setGeometry(WinpToQtRect(parentWidget, x, y, cx, cy));
    widget->setEnabled(!(flStyle & WS_DISABLED));

    HWND hwnd = wnd->hwnd;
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
    case QW_PARENT:
        return wnd->parent;
    case QW_OWNER:
        return WinpFind(wnd->owner) ? wnd->owner : NULLHANDLE;
    case QW_TOP:
    case QW_BOTTOM:
        if (wnd->children.empty())
            return NULLHANDLE;
        return cmd == QW_TOP ? wnd->children.front() : wnd->children.back();
    case QW_NEXT:
    case QW_PREV: {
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
    default:
        return NULLHANDLE;
    }
}

HWND APIENTRY WinWindowFromID(HWND hwndParent, ULONG id)
{
    WND *parent = WinpFind(hwndParent);
    if (!parent)
        return NULLHANDLE;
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
    return USHORT(wnd->id);
}

ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd || index != QWL_STYLE)
        return 0;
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

QString WinpFromCodepage(PCSZ text, USHORT codepage)
{
    if (!text)
        return {};
    if (codepage != 437)
        return QString::fromUtf8(text);
    QString out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        out += *p < 0x80 ? QChar(*p) : QChar(Cp437High[*p - 0x80]);
    return out;
}

QString WinpMnemonicText(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (c == u'~')
            out += u'&';
        else if (c == u'&')
            out += QStringLiteral("&&");
        else
            out += c;
    }
    return out;
}

LONG WinpCopyText(const std::string &text, LONG cchMax, char *buffer)
{
    if (!buffer || cchMax <= 0)
        return 0;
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

std::string TextOf(const WND *wnd)
{
    QWidget *w = wnd->widget;
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return WinpToText(edit->text());
    if (wnd->className != WC_STATIC && wnd->className != WC_BUTTON)
        if (w && w->isWindow())
            return WinpToText(w->windowTitle());
    return wnd->text;
}

}  // namespace

BOOL APIENTRY WinSetWindowText(HWND hwnd, PCSZ pszText)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd || !wnd->widget)
        return FALSE;
    QString text = WinpFromText(pszText);
    wnd->text = pszText ? pszText : "";
    QWidget *w = wnd->widget;
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        edit->setText(text);
        edit->setModified(false);
    } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        button->setText(WinpMnemonicText(text));
    } else if (auto *label = qobject_cast<QLabel *>(w)) {
        if (label->pixmap().isNull())
            label->setText(text.remove(u'~'));
    } else if (w->isWindow()) {
        w->setWindowTitle(text);
    }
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
    return wnd ? LONG(TextOf(wnd).size()) : 0;
}
