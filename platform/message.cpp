// Messages: send and post, the queue, the get/dispatch loop and its modal
// form, the default window procedure, Qt's diagnostics.
#include "termsignal.h"
#include "window.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr HMQ TheQueueHandle = 0x0001;

// The queue is the one thing other threads touch: WinPostMsg may be called
// from any thread, so every access to it holds QueueLock.
std::deque<QMSG> Queue;
std::mutex QueueLock;
std::thread::id WindowThread;
QThread *WindowQThread = nullptr;
bool QueueCreated = false;
// While messages keep coming, window-system events are still handled at
// least this often, so a stream of posted messages cannot starve painting.
constexpr qint64 EVENT_INTERVAL_MS = 10;
QElapsedTimer SinceEvents;
QElapsedTimer Clock;
QtMessageHandler PreviousQtHandler = nullptr;
bool QtSilenced = false;

void DiscardQtMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

bool Matches(const QMSG &m, HWND hwndFilter, ULONG first, ULONG last)
{
    if (m.msg == WM_QUIT)
        return true;
    if (hwndFilter != NULLHANDLE && m.hwnd != hwndFilter)
        return false;
    if (first == 0 && last == 0)
        return true;
    return first <= last ? (m.msg >= first && m.msg <= last) : (m.msg >= first || m.msg <= last);
}

bool TakeMessage(PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last, bool remove)
{
    std::lock_guard<std::mutex> hold(QueueLock);
    for (auto it = Queue.begin(); it != Queue.end(); ++it) {
        if (!Matches(*it, hwndFilter, first, last))
            continue;
        *pqmsg = *it;
        if (remove && it->msg == WM_QUIT)
            WinpNoteQuitTaken();
        if (remove)
            Queue.erase(it);
        return true;
    }
    return false;
}

// Waits for a queued message, letting Qt turn window-system events into
// messages meanwhile. Returns false only when stop() says so.
bool WaitMessage(PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last,
                 const std::function<bool()> *stop)
{
    for (;;) {
        if (SinceEvents.isValid() && SinceEvents.elapsed() >= EVENT_INTERVAL_MS) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            SinceEvents.start();
        }
        if (TakeMessage(pqmsg, hwndFilter, first, last, true))
            return true;
        if (stop && (*stop)())
            return false;
        QCoreApplication::sendPostedEvents();
        if (TakeMessage(pqmsg, hwndFilter, first, last, true))
            return true;
        if (stop && (*stop)())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        SinceEvents.start();
    }
}

}  // namespace

void WinpSilenceQt()
{
    if (QtSilenced)
        return;
    PreviousQtHandler = qInstallMessageHandler(DiscardQtMessage);
    QtSilenced = true;
}

void WinpInitMessages()
{
    {
        std::lock_guard<std::mutex> hold(QueueLock);
        Queue.clear();
    }
    WindowThread = std::this_thread::get_id();
    WindowQThread = QThread::currentThread();
    Clock.start();
    SinceEvents.start();
    WinpCatchQuitSignals();
}

void WinpTermMessages()
{
    WinpReleaseQuitSignals();
    {
        std::lock_guard<std::mutex> hold(QueueLock);
        Queue.clear();
        QueueCreated = false;
    }
    if (QtSilenced) {
        qInstallMessageHandler(PreviousQtHandler);
        QtSilenced = false;
    }
}

// Wakes the window thread's event loop; safe from any thread.
void WinpWakeUp()
{
    if (auto *dispatcher = QAbstractEventDispatcher::instance(WindowQThread))
        dispatcher->wakeUp();
}

void WinpPurgeQueue(HWND hwnd)
{
    std::lock_guard<std::mutex> hold(QueueLock);
    std::erase_if(Queue, [hwnd](const QMSG &m) { return m.hwnd == hwnd && m.msg != WM_QUIT; });
}

// ---- Queue --------------------------------------------------------------------

HMQ APIENTRY WinCreateMsgQueue(HAB hab, LONG)
{
    if (!WinpAnchorValid(hab) || QueueCreated)
        return NULLHANDLE;
    std::lock_guard<std::mutex> hold(QueueLock);
    QueueCreated = true;
    return TheQueueHandle;
}

BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq)
{
    if (!QueueCreated || hmq != TheQueueHandle)
        return FALSE;
    std::lock_guard<std::mutex> hold(QueueLock);
    QueueCreated = false;
    Queue.clear();
    return TRUE;
}

// ---- Send and post --------------------------------------------------------------

MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    WND *wnd = WinpFind(hwnd);
    if (!wnd || !wnd->proc)
        return MRFROMLONG(0);
    return wnd->proc(hwnd, msg, mp1, mp2);
}

// Safe from any thread. The window table belongs to the window thread, so a
// post from elsewhere is not checked here: a message for a window that is
// gone by the time it is dispatched goes nowhere.
BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    const bool windowThread = std::this_thread::get_id() == WindowThread;
    if (windowThread && (!QApplication::instance() || (hwnd != NULLHANDLE && !WinpFind(hwnd))))
        return FALSE;
    QMSG m = {};
    m.hwnd = hwnd;
    m.msg = msg;
    m.mp1 = mp1;
    m.mp2 = mp2;
    m.time = ULONG(Clock.isValid() ? Clock.elapsed() : 0);
    {
        std::lock_guard<std::mutex> hold(QueueLock);
        if (!QueueCreated && !windowThread)
            return FALSE;
        Queue.push_back(m);
    }
    WinpWakeUp();
    return TRUE;
}

// ---- The loop ---------------------------------------------------------------------

BOOL APIENTRY WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst,
                        ULONG msgFilterLast)
{
    if (!WinpAnchorValid(hab) || !pqmsg)
        return FALSE;
    WaitMessage(pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, nullptr);
    return pqmsg->msg != WM_QUIT;
}

BOOL APIENTRY WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst,
                         ULONG msgFilterLast, ULONG fl)
{
    if (!WinpAnchorValid(hab) || !pqmsg)
        return FALSE;
    if (TakeMessage(pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, fl & PM_REMOVE))
        return TRUE;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return TakeMessage(pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, fl & PM_REMOVE);
}

MRESULT APIENTRY WinDispatchMsg(HAB hab, PQMSG pqmsg)
{
    if (!WinpAnchorValid(hab) || !pqmsg)
        return MRFROMLONG(0);
    return WinSendMsg(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

bool WinpModalLoop(const std::function<bool()> &finished)
{
    QMSG qmsg;
    while (WaitMessage(&qmsg, NULLHANDLE, 0, 0, &finished)) {
        if (qmsg.msg == WM_QUIT) {
            std::lock_guard<std::mutex> hold(QueueLock);
            Queue.push_front(qmsg);  // the outer loop must see it too
            return false;
        }
        WinSendMsg(qmsg.hwnd, qmsg.msg, qmsg.mp1, qmsg.mp2);
    }
    return true;
}

MODALOWNER WinpDisableOwner(HWND hwndOwner)
{
    MODALOWNER owner;
    owner.frame = WinpTopLevel(hwndOwner);
    if (QWidget *w = WinpWidget(owner.frame)) {
        owner.focus = w->focusWidget();
        owner.wasEnabled = w->isEnabled();
        w->setEnabled(false);
    }
    return owner;
}

void WinpEnableOwner(const MODALOWNER &owner)
{
    QWidget *w = WinpWidget(owner.frame);
    if (!w)
        return;
    if (owner.wasEnabled)
        w->setEnabled(true);
    if (w->isVisible())
        w->activateWindow();
    if (owner.focus && owner.focus->window() == w)
        owner.focus->setFocus(Qt::OtherFocusReason);
}

// ---- Default processing -----------------------------------------------------------

MRESULT APIENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM, MPARAM)
{
    switch (msg) {
    case WM_CLOSE:
        WinPostMsg(WinpFind(hwnd) ? hwnd : NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
        return MRFROMLONG(0);
    default: return MRFROMLONG(0);
    }
}
