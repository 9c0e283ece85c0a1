// Threads on POSIX: a TID names a thread until DosWaitThread has seen it end.
#include "bsedos.h"

#include <map>
#include <mutex>
#include <thread>

static std::mutex ThreadLock;
// Never destroyed: a thread still running when the process ends ends with
// it, as it would anywhere, instead of stopping the exit.
static std::map<TID, std::thread> &Threads()
{
    static auto *threads = new std::map<TID, std::thread>;
    return *threads;
}
static TID LastThreadId = 1;  // 1 is the window thread, as on any program's first thread

APIRET APIENTRY DosCreateThread(PTID ptid, PFNTHREAD pfn, PVOID param, ULONG, ULONG)
{
    if (!ptid || !pfn)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> hold(ThreadLock);
    try {
        const TID tid = ++LastThreadId;
        Threads().emplace(tid, std::thread(pfn, param));
        *ptid = tid;
        return NO_ERROR;
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Only DCWW_WAIT: the caller waits until the thread has returned.
APIRET APIENTRY DosWaitThread(PTID ptid, ULONG option)
{
    if (!ptid || option != DCWW_WAIT)
        return ERROR_INVALID_PARAMETER;
    std::thread thread;
    {
        std::lock_guard<std::mutex> hold(ThreadLock);
        auto it = Threads().find(*ptid);
        if (it == Threads().end())
            return ERROR_INVALID_HANDLE;
        thread = std::move(it->second);
        Threads().erase(it);
    }
    thread.join();
    return NO_ERROR;
}
