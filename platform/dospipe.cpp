// Pipes: their ends, the read-ahead of their read ends, and waiting until
// one of several handles has something to read.
#include "dospipe.h"
#include "dosfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Read-ahead for the read ends of pipes made here. Every read of a pipe costs
// a system call however few bytes it returns, and callers read a report in
// pieces of a few hundred bytes; one read takes what the pipe holds and later
// reads are served from it. A read never waits for more than the pipe has.
struct READAHEAD {
    std::unique_ptr<char[]> data;
    size_t at = 0, end = 0;
};
static constexpr size_t READAHEAD_SIZE = 256 * 1024;
static constexpr ULONG MIN_PIPE_SIZE = 1024 * 1024;
// A pipe may be read on one thread while files are opened and closed on
// another: the table is shared, each entry belongs to its pipe's one reader.
static std::mutex ReadAheadLock;
static std::map<int, READAHEAD> &ReadAheads()
{
    static std::map<int, READAHEAD> pipes;
    return pipes;
}

static READAHEAD *FindReadAhead(int fd)
{
    std::lock_guard<std::mutex> hold(ReadAheadLock);
    auto it = ReadAheads().find(fd);
    return it == ReadAheads().end() ? nullptr : &it->second;
}

void DospForgetReadAhead(int fd)
{
    std::lock_guard<std::mutex> hold(ReadAheadLock);
    ReadAheads().erase(fd);
}

static ssize_t ReadRetrying(int fd, void *buffer, size_t size)
{
    ssize_t n;
    do
        n = read(fd, buffer, size);
    while (n == -1 && errno == EINTR);
    return n;
}

static ssize_t ReadAhead(READAHEAD &ahead, int fd, void *buffer, size_t size)
{
    if (ahead.at == ahead.end) {
        if (size >= READAHEAD_SIZE)
            return ReadRetrying(fd, buffer, size);
        if (!ahead.data)
            ahead.data = std::make_unique<char[]>(READAHEAD_SIZE);
        ssize_t n = ReadRetrying(fd, ahead.data.get(), READAHEAD_SIZE);
        if (n <= 0)
            return n;
        ahead.at = 0;
        ahead.end = static_cast<size_t>(n);
    }
    size_t n = std::min(size, ahead.end - ahead.at);
    std::memcpy(buffer, ahead.data.get() + ahead.at, n);
    ahead.at += n;
    return static_cast<ssize_t>(n);
}

ssize_t DospRead(int fd, void *buffer, std::size_t size)
{
    READAHEAD *ahead = FindReadAhead(fd);
    return ahead ? ReadAhead(*ahead, fd, buffer, size) : ReadRetrying(fd, buffer, size);
}

APIRET APIENTRY DosCreatePipe(PHFILE phfRead, PHFILE phfWrite, ULONG cb)
{
    if (!phfRead || !phfWrite)
        return ERROR_INVALID_PARAMETER;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1)
        return DospHandleError(errno);
    for (int &end : ends) {
        end = DospMoveAboveStandardHandles(end);
        if (end == -1) {
            int err = errno;
            for (int other : ends)
                if (other >= FIRST_PRIVATE_FD)
                    close(other);
            return DospHandleError(err);
        }
    }
    // The size is a hint: a pipe only grows past what the layer starts it with,
    // never shrinks. A larger pipe lets a fast writer run ahead of its reader
    // with fewer switches between the two.
    const int wanted = static_cast<int>(std::clamp<ULONG>(cb, MIN_PIPE_SIZE, INT_MAX));
    int current = fcntl(ends[1], F_GETPIPE_SZ);
    if (current != -1 && wanted > current && fcntl(ends[1], F_SETPIPE_SZ, wanted) == -1 &&
        cb > MIN_PIPE_SIZE)
        fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(MIN_PIPE_SIZE));
    try {
        std::lock_guard<std::mutex> hold(ReadAheadLock);
        ReadAheads()[ends[0]] = READAHEAD{};
    } catch (...) {
        // Without a read-ahead the pipe is read directly: slower, not wrong.
    }
    *phfRead = static_cast<HFILE>(ends[0]);
    *phfWrite = static_cast<HFILE>(ends[1]);
    return NO_ERROR;
}

APIRET APIENTRY DosWaitRead(const HFILE *phf, ULONG count, ULONG msTimeout, PULONG pIndex)
{
    if (!phf || !pIndex || count == 0 || count > 64)
        return ERROR_INVALID_PARAMETER;
    pollfd fds[64];
    for (ULONG i = 0; i < count; ++i) {
        int fd;
        if (!DospFdFromHandle(phf[i], &fd))
            return ERROR_INVALID_HANDLE;
        READAHEAD *ahead = FindReadAhead(fd);
        if (ahead && ahead->at < ahead->end) {
            *pIndex = i;
            return NO_ERROR;
        }
        fds[i] = {fd, POLLIN, 0};
    }
    const int timeout = msTimeout == SEM_INDEFINITE_WAIT
        ? -1
        : static_cast<int>(std::min<ULONG>(msTimeout, INT_MAX));
    int n;
    do
        n = poll(fds, count, timeout);
    while (n == -1 && errno == EINTR);
    if (n == -1)
        return DospHandleError(errno);
    for (ULONG i = 0; i < count; ++i) {
        if (fds[i].revents & POLLNVAL)
            return ERROR_INVALID_HANDLE;
        if (fds[i].revents) {
            *pIndex = i;
            return NO_ERROR;
        }
    }
    return ERROR_TIMEOUT;
}
