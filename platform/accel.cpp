// Accelerators: keys listed in a frame's accelerator table become WM_COMMAND
// for its client before the focused widget sees them.
#include "window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>

namespace {

const struct {
    USHORT vk;
    int key;
} VirtualKeys[] = {
    {VK_ESC, Qt::Key_Escape},
    {VK_F3, Qt::Key_F3},
    {VK_F5, Qt::Key_F5},
};

bool IsVirtualKey(USHORT vk, int key)
{
    for (const auto &virtualKey : VirtualKeys)
        if (virtualKey.vk == vk)
            return virtualKey.key == key;
    return false;
}

bool IsLetter(USHORT key)
{
    return (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z');
}

// AF_CHAR names the character produced. A table that lists a letter in both
// cases fires whatever the Shift state, so a letter matches by its key and
// Shift counts only where AF_SHIFT asks for it.
bool Matches(const ACCEL &accel, const QKeyEvent *key)
{
    Qt::KeyboardModifiers mods = key->modifiers();
    if (bool(accel.fs & AF_CONTROL) != bool(mods & Qt::ControlModifier))
        return false;
    if (bool(accel.fs & AF_ALT) != bool(mods & Qt::AltModifier))
        return false;
    if ((accel.fs & AF_SHIFT) && !(mods & Qt::ShiftModifier))
        return false;
    if (accel.fs & AF_VIRTUALKEY)
        return IsVirtualKey(accel.key, key->key());
    if (!(accel.fs & AF_CHAR))
        return false;
    if (IsLetter(accel.key))
        return key->key() == (accel.key & ~0x20);
    QString text = key->text();
    return key->key() == accel.key || (text.size() == 1 && text.at(0).unicode() == accel.key);
}

const ACCEL *FindAccel(const WND *frame, const QKeyEvent *key)
{
    for (const ACCEL &accel : frame->accelTable)
        if (Matches(accel, key))
            return &accel;
    return nullptr;
}

class AccelFilter : public QObject {
protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        if (!object->isWidgetType())
            return false;
        QWidget *window = static_cast<QWidget *>(object)->window();
        WND *frame = WinpFindWidget(window);
        if (!frame || frame->accelTable.empty() || !window->isEnabled())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // An Escape that leaves the menu bar after a menu closed is the menu
        // bar's, not the window's.
        if (key->key() == Qt::Key_Escape && qobject_cast<QMenuBar *>(object))
            return false;
        const ACCEL *accel = FindAccel(frame, key);
        if (!accel)
            return false;
        // Claiming the override keeps Qt's shortcuts and the widget's own
        // key bindings out; the key press itself then becomes the command.
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            HWND client = WinWindowFromID(frame->hwnd, FID_CLIENT);
            WinPostMsg(client ? client : frame->hwnd, WM_COMMAND, MPFROM2SHORT(accel->cmd, 0),
                       MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
        }
        return true;
    }
};

AccelFilter *Filter = nullptr;

}  // namespace

void WinpInstallAccelFilter()
{
    if (Filter || !QCoreApplication::instance())
        return;
    Filter = new AccelFilter;
    QCoreApplication::instance()->installEventFilter(Filter);
}

void WinpRemoveAccelFilter()
{
    if (!Filter)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(Filter);
    delete Filter;
    Filter = nullptr;
}
