// List boxes (WC_LISTBOX) and combination boxes (WC_COMBOBOX). A combination
// box is an entry field with a drop-down list: as the user types, the field
// completes the text from the list's items.
#include "window.h"

#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QListWidget>

#include <cstring>

namespace {

// The items of either kind of control, through one face.
struct ITEMS {
    QListWidget *list = nullptr;
    QComboBox *combo = nullptr;

    explicit ITEMS(HWND hwnd)
    {
        QWidget *widget = WinpWidget(hwnd);
        list = qobject_cast<QListWidget *>(widget);
        combo = qobject_cast<QComboBox *>(widget);
    }
    bool valid() const { return list || combo; }
    int count() const { return list ? list->count() : combo->count(); }
    QString text(int at) const { return list ? list->item(at)->text() : combo->itemText(at); }
    // A combination box's field keeps its text, and no item is chosen until
    // one is: Qt would choose the first one and show it in the field.
    void insert(int at, const QString &text)
    {
        if (list)
            return list->insertItem(at, text);
        const bool chosen = combo->currentIndex() >= 0;
        const QString shown = combo->currentText();
        combo->insertItem(at, text);
        if (!chosen) {
            combo->setCurrentIndex(-1);
            combo->setEditText(shown);
        }
    }
    void remove(int at)
    {
        if (list)
            delete list->takeItem(at);
        else
            combo->removeItem(at);
    }
    void clear()
    {
        if (list)
            list->clear();
        else
            combo->clear();
    }
    int selected() const
    {
        if (combo)
            return combo->currentIndex();
        QList<QListWidgetItem *> chosen = list->selectedItems();
        return chosen.isEmpty() ? LIT_NONE : list->row(chosen.first());
    }
    void select(int at, bool on)
    {
        if (combo)
            combo->setCurrentIndex(on ? at : -1);
        else
            list->item(at)->setSelected(on);
    }
};

// Where a new item goes: a position past the end is the end; in a sorted
// insert, before the first item that sorts after it.
int InsertPosition(const ITEMS &items, LONG position, const QString &text)
{
    if (position == LIT_SORTASCENDING) {
        int at = 0;
        while (at < items.count() &&
               QString::compare(items.text(at), text, Qt::CaseInsensitive) <= 0)
            ++at;
        return at;
    }
    return position < 0 || position > items.count() ? items.count() : int(position);
}

MRESULT ListMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    ITEMS items(hwnd);
    if (!items.valid())
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    const LONG at = SHORT1FROMMP(mp1);
    const bool inRange = at >= 0 && at < items.count();
    switch (msg) {
    case LM_QUERYITEMCOUNT: return MRFROMLONG(items.count());
    case LM_INSERTITEM: {
        if (!mp2)
            return MRFROMLONG(LIT_ERROR);
        const QString text = WinpFromText(static_cast<PCSZ>(PVOIDFROMMP(mp2)));
        const int position = InsertPosition(items, (SHORT)SHORT1FROMMP(mp1), text);
        items.insert(position, text);
        return MRFROMLONG(position);
    }
    case LM_DELETEITEM:
        if (inRange)
            items.remove(at);
        return MRFROMLONG(items.count());
    case LM_DELETEALL: items.clear(); return MRFROMLONG(TRUE);
    case LM_SELECTITEM:
        if (!inRange)
            return MRFROMLONG(FALSE);
        items.select(at, mp2 != 0);
        return MRFROMLONG(TRUE);
    case LM_QUERYSELECTION: return MRFROMLONG(items.selected());
    case LM_SETTOPINDEX:
        if (items.list && inRange)
            items.list->scrollToItem(items.list->item(at), QAbstractItemView::PositionAtTop);
        return MRFROMLONG(inRange);
    case LM_QUERYITEMTEXTLENGTH:
        return MRFROMLONG(inRange ? LONG(WinpToText(items.text(at)).size()) : LIT_ERROR);
    case LM_QUERYITEMTEXT: {
        const LONG size = SHORT2FROMMP(mp1);
        auto *buffer = static_cast<char *>(PVOIDFROMMP(mp2));
        if (!inRange || !buffer || size <= 0)
            return MRFROMLONG(0);
        return MRFROMLONG(WinpCopyText(WinpToText(items.text(at)), size, buffer));
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY ListBoxWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return ListMessage(hwnd, msg, mp1, mp2);
}

QWidget *CreateListBox(HWND, QWidget *parent, ULONG, PCSZ, PVOID)
{
    auto *list = new QListWidget(parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

// The field completes, case blind, from the items; what the user types is
// never added to the list by itself.
QWidget *CreateComboBox(HWND, QWidget *parent, ULONG, PCSZ text, PVOID)
{
    auto *combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    combo->completer()->setCompletionMode(QCompleter::InlineCompletion);
    combo->setEditText(WinpFromText(text));
    return combo;
}

MRESULT EXPENTRY ComboBoxWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return ListMessage(hwnd, msg, mp1, mp2);
}

void SetComboBoxText(WND *wnd, const QString &text)
{
    if (auto *combo = qobject_cast<QComboBox *>(wnd->widget))
        combo->setEditText(text);
}

std::string QueryComboBoxText(const WND *wnd)
{
    auto *combo = qobject_cast<QComboBox *>(wnd->widget);
    return combo ? WinpToText(combo->currentText()) : wnd->text;
}

}  // namespace

void WinpRegisterListClasses()
{
    WinpRegisterSystemClass({WC_LISTBOX, ListBoxWndProc, CreateListBox});
    WinpRegisterSystemClass(
        {WC_COMBOBOX, ComboBoxWndProc, CreateComboBox, SetComboBoxText, QueryComboBoxText});
}
