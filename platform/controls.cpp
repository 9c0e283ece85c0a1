// The simple controls: static text and icon (WC_STATIC), push buttons and
// check boxes (WC_BUTTON) and single-line entry fields (WC_ENTRYFIELD).
#include "codepage.h"
#include "window.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include <algorithm>

namespace {

// An entry field takes this many characters until EM_SETTEXTLIMIT says otherwise.
constexpr int DefaultTextLimit = 32;

// ---- Static -------------------------------------------------------------------

// Shows an icon resource at the largest size that fits the control.
class IconLabel : public QLabel {
public:
    IconLabel(const QIcon &icon, QWidget *parent) : QLabel(parent), icon_(icon)
    {
        setAlignment(Qt::AlignCenter);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        int side = std::min(width(), height());
        if (side > 0 && !icon_.isNull())
            setPixmap(icon_.pixmap(side, side));
    }

private:
    QIcon icon_;
};

Qt::Alignment AlignmentOf(ULONG style)
{
    Qt::Alignment a = (style & DT_CENTER) ? Qt::AlignHCenter
        : (style & DT_RIGHT)              ? Qt::AlignRight
                                          : Qt::AlignLeft;
    if (style & DT_VCENTER)
        a |= Qt::AlignVCenter;
    else if (style & DT_BOTTOM)
        a |= Qt::AlignBottom;
    else
        a |= Qt::AlignTop;
    return a;
}

// "#12" names icon resource 12.
ULONG ResourceIdOf(PCSZ text)
{
    if (!text || text[0] != '#')
        return 0;
    ULONG id = 0;
    for (const char *p = text + 1; *p; ++p) {
        if (*p < '0' || *p > '9' || id > 0xFFFF)
            return 0;
        id = id * 10 + ULONG(*p - '0');
    }
    return id;
}

QWidget *CreateStatic(HWND, QWidget *parent, ULONG style, PCSZ text, PVOID)
{
    switch (style & 0x000F) {
    case SS_ICON: return new IconLabel(WinpIcon(WinpLoadIcon(ResourceIdOf(text))), parent);
    case SS_GROUPBOX: return new QGroupBox(WinpFromText(text).remove(u'~'), parent);
    default: {
        auto *label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        label->setText(WinpFromText(text).remove(u'~'));
        label->setAlignment(AlignmentOf(style));
        label->setWordWrap(style & DT_WORDBREAK);
        return label;
    }
    }
}

MRESULT EXPENTRY StaticWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A label shows its text without mnemonic markers; an icon keeps its picture.
void SetStaticText(WND *wnd, const QString &text)
{
    if (auto *label = qobject_cast<QLabel *>(wnd->widget); label && label->pixmap().isNull())
        label->setText(QString(text).remove(u'~'));
}

// Statics and buttons give back the text they were given, markers and all.
std::string QueryGivenText(const WND *wnd)
{
    return wnd->text;
}

// ---- Button -------------------------------------------------------------------

// A pressed button posts WM_COMMAND to its owner: the owner may destroy the
// button in answer, which it must not do under the button's own signal.
void PostButtonCommand(HWND hwnd)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd)
        return;
    HWND owner = wnd->owner ? wnd->owner : wnd->parent;
    WinPostMsg(owner, WM_COMMAND, MPFROM2SHORT(wnd->id, 0), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
}

QWidget *CreateButton(HWND hwnd, QWidget *parent, ULONG style, PCSZ text, PVOID)
{
    if ((style & 0x000F) == BS_AUTOCHECKBOX)
        return new QCheckBox(WinpMnemonicText(WinpFromText(text)), parent);
    auto *button = new QPushButton(WinpMnemonicText(WinpFromText(text)), parent);
    button->setDefault(style & BS_DEFAULT);
    QObject::connect(button, &QPushButton::clicked, [hwnd] { PostButtonCommand(hwnd); });
    return button;
}

void SetButtonText(WND *wnd, const QString &text)
{
    if (auto *button = qobject_cast<QAbstractButton *>(wnd->widget))
        button->setText(WinpMnemonicText(text));
}

MRESULT EXPENTRY ButtonWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto *button = qobject_cast<QAbstractButton *>(WinpWidget(hwnd));
    switch (msg) {
    case BM_CLICK:
        if (button && button->isEnabled()) {
            button->click();
            return MRFROMLONG(TRUE);
        }
        return MRFROMLONG(FALSE);
    case BM_QUERYCHECK: return MRFROMSHORT(button && button->isChecked() ? 1 : 0);
    case BM_SETCHECK: {
        if (!button || !button->isCheckable())
            return MRFROMSHORT(0);
        const BOOL was = button->isChecked();
        button->setChecked(SHORT1FROMMP(mp1) != 0);
        return MRFROMSHORT(was);
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// ---- Entry field ----------------------------------------------------------------

// The text limit counts characters, as a person does: an emoji or a CJK
// character outside the basic plane is one, though UTF-16 (QLineEdit's own
// maxLength) counts two. What passes the limit is cut from what was just
// typed or pasted, before the cursor, as maxLength does.
class CharacterLimit : public QValidator {
public:
    explicit CharacterLimit(QObject *parent) : QValidator(parent) {}
    int limit = DefaultTextLimit;

    State validate(QString &input, int &pos) const override
    {
        qsizetype excess = Characters(input) - limit;
        if (excess <= 0)
            return Acceptable;
        qsizetype end = std::clamp<qsizetype>(pos, 0, input.size());
        qsizetype start = end;
        for (; excess > 0 && start > 0; --excess)
            start -= PairEndsAt(input, start) ? 2 : 1;
        input.remove(start, end - start);
        pos = int(start);
        if (excess > 0)  // more than was just typed: the end goes
            input.truncate(OffsetOf(input, limit));
        return Acceptable;
    }

    static qsizetype Characters(const QString &text)
    {
        qsizetype characters = 0;
        for (qsizetype at = 0; at < text.size(); at = Next(text, at))
            ++characters;
        return characters;
    }

private:
    static bool PairEndsAt(const QString &text, qsizetype end)
    {
        return end >= 2 && text[end - 2].isHighSurrogate() && text[end - 1].isLowSurrogate();
    }
    static qsizetype Next(const QString &text, qsizetype at)
    {
        return PairEndsAt(text, at + 2) ? at + 2 : at + 1;
    }
    // Where character n starts, in UTF-16 units.
    static qsizetype OffsetOf(const QString &text, qsizetype n)
    {
        qsizetype at = 0;
        for (; n > 0 && at < text.size(); --n)
            at = Next(text, at);
        return at;
    }
};

CharacterLimit *LimitOf(QLineEdit *edit)
{
    return const_cast<CharacterLimit *>(dynamic_cast<const CharacterLimit *>(edit->validator()));
}

QWidget *CreateEntryField(HWND, QWidget *parent, ULONG style, PCSZ text, PVOID)
{
    auto *edit = new QLineEdit(parent);
    edit->setValidator(new CharacterLimit(edit));
    edit->setText(WinpFromText(text));
    edit->setReadOnly(style & ES_READONLY);
    edit->setFrame(style & ES_MARGIN);
    // Qt shows such text as marks and neither copies nor drags it.
    if (style & ES_UNREADABLE)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

MRESULT EXPENTRY EntryFieldWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto *edit = qobject_cast<QLineEdit *>(WinpWidget(hwnd));
    if (!edit)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg) {
    case EM_SETTEXTLIMIT: {
        int limit = SHORT1FROMMP(mp1);
        CharacterLimit *validator = LimitOf(edit);
        if (limit <= 0 || !validator)
            return MRFROMLONG(FALSE);
        validator->limit = limit;
        if (CharacterLimit::Characters(edit->text()) > limit)
            edit->setText(edit->text());  // validated: cut to the new limit
        return MRFROMLONG(TRUE);
    }
    case EM_QUERYTEXTLIMIT: {
        CharacterLimit *validator = LimitOf(edit);
        return MRFROMLONG(validator ? validator->limit : 0);
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

void SetEntryFieldText(WND *wnd, const QString &text)
{
    if (auto *edit = qobject_cast<QLineEdit *>(wnd->widget))
        edit->setText(text);
}

std::string QueryEntryFieldText(const WND *wnd)
{
    auto *edit = qobject_cast<QLineEdit *>(wnd->widget);
    return edit ? WinpToText(edit->text()) : wnd->text;
}

}  // namespace

void WinpRegisterControlClasses()
{
    WinpRegisterSystemClass(
        {WC_STATIC, StaticWndProc, CreateStatic, SetStaticText, QueryGivenText});
    WinpRegisterSystemClass(
        {WC_BUTTON, ButtonWndProc, CreateButton, SetButtonText, QueryGivenText});
    WinpRegisterSystemClass({WC_ENTRYFIELD, EntryFieldWndProc, CreateEntryField, SetEntryFieldText,
                             QueryEntryFieldText});
}
