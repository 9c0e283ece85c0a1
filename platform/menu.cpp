// Menus: a menu bar or a pop-up menu built from an RT_MENU template, its
// drop-downs, the WM_INITMENU and WM_COMMAND it produces, and the MM_ messages.
#include "codepage.h"
#include "window.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

namespace {

// Answer to MM_ITEMIDFROMPOSITION for a position past the last item, where 0 could be a real id.
constexpr USHORT MenuItemError = 0xFFFF;

// One entry of the template, at whatever depth. The action and submenu pointers are borrowed: Qt
// deletes the objects with their parent widget.
struct MENUITEM {
    USHORT id;
    USHORT style;
    USHORT attribute;
    std::string text;  // as the template gives it, '~' and '\t' included
    QAction *action;
    QMenu *submenu;
    bool topLevel;
};

// The whole tree in one flat list, each item followed by those of its drop-down. File (New, Exit)
// and Edit give File, New, Exit, Edit, and topLevel is true for the first and the last.
struct MENUDATA : WNDEXTRA {
    std::vector<MENUITEM> items;
};

// Null for an unknown handle and for a window that is no menu, so it also serves to test whether a
// menu still exists.
MENUDATA *DataOf(HWND hwndMenu)
{
    WND *wnd = WinpFind(hwndMenu);
    return wnd ? dynamic_cast<MENUDATA *>(wnd->extra.get()) : nullptr;
}

// Menu choices and drop-downs are the client's business, else the owner's.
HWND Recipient(HWND hwndMenu)
{
    // Looked up at each event and not when the menu is built, because WinPopupMenu may give the
    // menu another owner later.
    HWND frame = WinQueryWindow(hwndMenu, QW_OWNER);
    if (!frame)
        frame = WinQueryWindow(hwndMenu, QW_PARENT);
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    return client ? client : frame;
}

// "Select ~All\tCtrl+A": the mnemonic for Qt, the hint in the shortcut
// column. The hint is only shown: the accelerator table fires the command.
QString DisplayText(const std::string &text, USHORT codepage)
{
    // Split at the first tab: in the example it is at 11, so "Select ~All" goes through the
    // mnemonic conversion and "Ctrl+A" is put back untouched, where a tilde would stay a tilde.
    QString all = WinpFromCodepage(text.c_str(), codepage);
    qsizetype tab = all.indexOf(u'\t');
    if (tab < 0)
        return WinpMnemonicText(all);
    return WinpMnemonicText(all.left(tab)) + u'\t' + all.mid(tab + 1);
}

void ApplyAttributes(const MENUITEM &item)
{
    if (!item.action)
        return;
    // A separator stays enabled whatever its attributes say.
    item.action->setEnabled(!(item.attribute & MIA_DISABLED) || item.action->isSeparator());
    // An item becomes checkable when first checked and stays so; clearing MIA_CHECKED later only
    // takes the mark away.
    if (item.attribute & MIA_CHECKED)
        item.action->setCheckable(true);
    if (item.action->isCheckable())
        item.action->setChecked(item.attribute & MIA_CHECKED);
}

// Calls itself for each drop-down, with the new QMenu as the container and topLevel false. The
// container is a QMenuBar or a QMenu, so one of the two casts below gives null.
void AddItems(HWND hwndMenu, MENUDATA *data, QWidget *container, const MENUTEMPLATE *tpl,
              bool topLevel)
{
    if (!tpl || !tpl->items)
        return;
    for (ULONG i = 0; i < tpl->cItems; ++i) {
        const MENUITEMDEF &def = tpl->items[i];
        MENUITEM item{def.id,  def.afStyle, def.afAttribute, def.text ? def.text : "",
                      nullptr, nullptr,     topLevel};
        QString text = DisplayText(item.text, tpl->codepage);
        auto *bar = qobject_cast<QMenuBar *>(container);
        auto *menu = qobject_cast<QMenu *>(container);
        // The order of the tests decides mixed cases: a separator wins over the other styles, and
        // MIS_SUBMENU without a submenu becomes an ordinary command item.
        if (def.afStyle & MIS_SEPARATOR) {
            item.action = bar ? bar->addSeparator() : menu->addSeparator();
        } else if ((def.afStyle & MIS_SUBMENU) && def.submenu) {
            item.submenu = new QMenu(text, container);
            item.action = item.submenu->menuAction();
            if (bar)
                bar->addMenu(item.submenu);
            else
                menu->addMenu(item.submenu);
            USHORT id = def.id;
            // Sent before the drop-down shows, so the states set now are seen.
            QObject::connect(item.submenu, &QMenu::aboutToShow, [hwndMenu, id] {
                WinSendMsg(Recipient(hwndMenu), WM_INITMENU, MPFROM2SHORT(id, 0),
                           MPFROMHWND(hwndMenu));
            });
        } else {
            item.action = new QAction(text, container);
            container->addAction(item.action);
            USHORT id = def.id;
            QObject::connect(item.action, &QAction::triggered, [hwndMenu, id] {
                // Posted so that the choice is finished in Qt before the command runs; the
                // recipient may then even destroy this menu.
                WinPostMsg(Recipient(hwndMenu), WM_COMMAND, MPFROM2SHORT(id, 0),
                           MPFROM2SHORT(CMDSRC_MENU, FALSE));
            });
        }
        item.action->setShortcut(QKeySequence());
        ApplyAttributes(item);
        // Stored before the recursion, which appends to the same vector; this keeps a parent ahead
        // of its children.
        data->items.push_back(item);
        if (item.submenu)
            AddItems(hwndMenu, data, item.submenu, def.submenu, false);
    }
}

// With duplicate ids the first in template order wins. The pointer leads into the vector and holds
// only until an item is added.
MENUITEM *FindItem(MENUDATA *data, USHORT id, bool includeSubmenus)
{
    for (MENUITEM &item : data->items)
        if (item.id == id && (item.topLevel || includeSubmenus) && !(item.style & MIS_SEPARATOR))
            return &item;
    return nullptr;
}

// Separators count too, so they take up positions in MM_ITEMIDFROMPOSITION and add to
// MM_QUERYITEMCOUNT.
std::vector<MENUITEM *> TopLevelItems(MENUDATA *data)
{
    std::vector<MENUITEM *> out;
    for (MENUITEM &item : data->items)
        if (item.topLevel)
            out.push_back(&item);
    return out;
}

USHORT CurrentAttributes(const MENUITEM &item)
{
    // The two state bits are read from the action, since Qt itself toggles a checkable action when
    // it is chosen. A stored 0x2000 whose action is now unchecked and disabled yields 0x4000.
    USHORT attr = item.attribute & ~(MIA_DISABLED | MIA_CHECKED);
    if (item.action && !item.action->isEnabled())
        attr |= MIA_DISABLED;
    if (item.action && item.action->isChecked())
        attr |= MIA_CHECKED;
    return attr;
}

// Drives the menu as a person would: a drop-down opens, an item is chosen.
bool SelectItem(HWND hwndMenu, MENUITEM &item)
{
    if (!item.action || !item.action->isEnabled())
        return false;
    if (item.submenu) {
        auto *bar = qobject_cast<QMenuBar *>(WinpWidget(hwndMenu));
        // A visible bar opens its own drop-down. Otherwise the submenu pops up by itself, below
        // the bar's left edge or, without a bar, at the screen's origin.
        if (item.topLevel && bar && bar->isVisible())
            bar->setActiveAction(item.action);
        else
            item.submenu->popup(bar ? bar->mapToGlobal(QPoint(0, bar->height())) : QPoint());
        return true;
    }
    // Fires the same signal as a click, so WM_COMMAND is only queued when this returns.
    item.action->trigger();
    return true;
}

MRESULT EXPENTRY MenuWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    MENUDATA *data = DataOf(hwnd);
    if (!data)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    // Not every message lays mp1 out this way: MM_QUERYITEMTEXT has its buffer size in the upper
    // half, hence its search always includes submenus.
    USHORT id = SHORT1FROMMP(mp1);
    bool deep = SHORT2FROMMP(mp1) != 0;
    switch (msg) {
    case MM_SETITEMATTR: {
        MENUITEM *item = FindItem(data, id, deep);
        if (!item)
            return MRFROMLONG(FALSE);
        USHORT mask = SHORT1FROMMP(mp2), value = SHORT2FROMMP(mp2);
        // Bits outside the mask keep their state: a checked item (0x2000) given mask and value
        // 0x4000 ends as 0x6000, checked and disabled.
        item->attribute = (CurrentAttributes(*item) & ~mask) | (value & mask);
        ApplyAttributes(*item);
        return MRFROMLONG(TRUE);
    }
    case MM_QUERYITEMATTR: {
        MENUITEM *item = FindItem(data, id, deep);
        return MRFROMSHORT(item ? CurrentAttributes(*item) & SHORT1FROMMP(mp2) : 0);
    }
    case MM_QUERYITEMTEXT: {
        MENUITEM *item = FindItem(data, id, true);
        if (!item)
            return MRFROMLONG(0);
        return MRFROMLONG(WinpCopyText(item->text, SHORT2FROMMP(mp1), static_cast<char *>(mp2)));
    }
    case MM_QUERYITEMCOUNT: return MRFROMLONG(TopLevelItems(data).size());
    case MM_ITEMIDFROMPOSITION: {
        auto top = TopLevelItems(data);
        // Unsigned, so a negative position turns into a huge one and gets MenuItemError.
        ULONG position = LONGFROMMP(mp1);
        return MRFROMSHORT(position < top.size() ? top[position]->id : MenuItemError);
    }
    case MM_SELECTITEM: {
        MENUITEM *item = FindItem(data, id, deep);
        return MRFROMLONG(item && SelectItem(hwnd, *item));
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

QWidget *CreateMenu(HWND hwnd, QWidget *parent, ULONG style, PCSZ, PVOID)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd)
        return nullptr;
    wnd->extra = std::make_unique<MENUDATA>();
    if (!(style & MS_ACTIONBAR))
        return new QMenu(parent);
    auto *bar = new QMenuBar(parent);
    bar->setNativeMenuBar(false);  // the menu stays in the window it belongs to
    return bar;
}

}  // namespace

void WinpRegisterMenuClass()
{
    WinpRegisterSystemClass({WC_MENU, MenuWndProc, CreateMenu});
}

HWND WinpCreateMenuBar(HWND hwndFrame, const MENUTEMPLATE *menu)
{
    HWND hwndMenu = WinpCreateWindow(hwndFrame, WC_MENU, nullptr, WS_VISIBLE | MS_ACTIONBAR, 0, 0,
                                     0, 0, hwndFrame, FID_MENU, nullptr);
    MENUDATA *data = DataOf(hwndMenu);
    if (!data)
        return NULLHANDLE;
    // Items come after the window because their signal handlers keep its handle.
    AddItems(hwndMenu, data, WinpWidget(hwndMenu), menu, true);
    return hwndMenu;
}

HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu)
{
    const void *resource = nullptr;
    // Both checks come first, so a missing resource or frame leaves no menu window behind.
    if (DosGetResource(hmod, RT_MENU, idMenu, &resource) != NO_ERROR || !WinpFind(hwndFrame))
        return NULLHANDLE;
    HWND hwndMenu =
        WinpCreateWindow(hwndFrame, WC_MENU, nullptr, 0, 0, 0, 0, 0, hwndFrame, idMenu, nullptr);
    MENUDATA *data = DataOf(hwndMenu);
    if (!data)
        return NULLHANDLE;
    AddItems(hwndMenu, data, WinpWidget(hwndMenu), static_cast<const MENUTEMPLATE *>(resource),
             true);
    return hwndMenu;
}

BOOL APIENTRY WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y,
                           LONG idItem, ULONG fs)
{
    WND *wnd = WinpFind(hwndMenu);
    // A menu bar fails this cast: only windows made without MS_ACTIONBAR can pop up.
    auto *menu = qobject_cast<QMenu *>(WinpWidget(hwndMenu));
    if (!wnd || !menu || !DataOf(hwndMenu))
        return FALSE;
    // The new owner stays after the call; an unknown handle leaves the former one in place.
    if (WinpFind(hwndOwner))
        wnd->owner = hwndOwner;
    WinSendMsg(Recipient(hwndMenu), WM_INITMENU, MPFROM2SHORT(wnd->id, 0), MPFROMHWND(hwndMenu));
    // The owner may have destroyed the menu in answer.
    MENUDATA *data = DataOf(hwndMenu);
    if (!data)
        return FALSE;
    QWidget *parent = WinpWidget(hwndParent);
    // PM counts y upwards from the bottom, Qt downwards from the top: in a parent 400 high, y = 0
    // becomes row 399 and y = 399 row 0. Without a parent widget the primary screen's height
    // serves.
    QPoint at;
    if (parent)
        at = parent->mapToGlobal(QPoint(x, parent->height() - 1 - y));
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        at = QPoint(x, screen->geometry().height() - 1 - y);
    // Stays null if the item is not found at the top level; the menu's corner then goes to the
    // point.
    QAction *onItem = nullptr;
    if (fs & PU_POSITIONONITEM)
        if (MENUITEM *item = FindItem(data, static_cast<USHORT>(idItem), false))
            onItem = item->action;
    // Does not wait for a choice: TRUE means the menu was shown, and WM_COMMAND follows only if an
    // item is chosen.
    menu->popup(at, onItem);
    return TRUE;
}
