// SIGTERM and SIGINT: the signal to end becomes a posted WM_QUIT, and a
// watchdog ends the process when the window thread does not take it in time.
#include "dosint.h"
#include "termsignal.h"
#include "window.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <semaphore.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT write a byte into a pipe; the loop reads it and posts WM_QUIT.
int SignalPipe[2] = {-1, -1};
QSocketNotifier *SignalNotifier = nullptr;
struct sigaction PreviousTerm, PreviousInt;

// Whatever the window thread is busy with, a signal to end is obeyed: if no
// WM_QUIT has been taken within QUIT_GRACE_MS of the signal, a watchdog thread
// ends the started programs and the process, with exit code 0.
constexpr int QUIT_GRACE_MS = 1000;
std::atomic<unsigned> SignalsRaised{0};
std::atomic<unsigned> QuitTakenAfter{0};  // signals raised when a WM_QUIT was last taken
sem_t SignalRaised;
bool WatchdogStarted = false;

void OnSignal(int)
{
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(SignalPipe[1], &byte, 1);
    SignalsRaised.fetch_add(1);
    sem_post(&SignalRaised);
    errno = saved;
}

[[noreturn]] void WatchSignals()
{
    for (;;) {
        while (sem_wait(&SignalRaised) == -1) {
        }
        const unsigned raised = SignalsRaised.load();
        for (int waited = 0; QuitTakenAfter.load() < raised; waited += 50) {
            if (waited >= QUIT_GRACE_MS) {
                DospStopAllSessions();
                _exit(0);
            }
            usleep(50 * 1000);
        }
    }
}

void StartSignalWatchdog()
{
    if (WatchdogStarted || sem_init(&SignalRaised, 0, 0) != 0)
        return;
    try {
        std::thread(WatchSignals).detach();
        WatchdogStarted = true;
    } catch (...) {
    }
}

void DrainSignalPipe()
{
    char buffer[64];
    while (read(SignalPipe[0], buffer, sizeof buffer) > 0) {
    }
    WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
}

}  // namespace

void WinpCatchQuitSignals()
{
    StartSignalWatchdog();
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        SignalNotifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read);
        QObject::connect(SignalNotifier, &QSocketNotifier::activated, &DrainSignalPipe);
        struct sigaction sa = {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, &PreviousTerm);
        sigaction(SIGINT, &sa, &PreviousInt);
    }
}

void WinpReleaseQuitSignals()
{
    if (SignalNotifier) {
        sigaction(SIGTERM, &PreviousTerm, nullptr);
        sigaction(SIGINT, &PreviousInt, nullptr);
        delete SignalNotifier;
        SignalNotifier = nullptr;
        close(SignalPipe[0]);
        close(SignalPipe[1]);
        SignalPipe[0] = SignalPipe[1] = -1;
    }
}

void WinpNoteQuitTaken()
{
    QuitTakenAfter.store(SignalsRaised.load());
}
