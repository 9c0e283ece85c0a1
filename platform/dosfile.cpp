// Control-program file services on POSIX: an HFILE is a file descriptor.
// Handles, duplication, reads, writes, opening and flushing files; pipes are
// dospipe.cpp, safe replacement dosreplace.cpp.
//
// Every descriptor the layer makes is close-on-exec, so a started program
// inherits only handles 0, 1 and 2. Handles 0, 1 and 2 are always open: see
// OpenStandardHandles below.
#include "dosfile.h"
#include "dosnpipe.h"
#include "dospipe.h"
#include "dosreplace.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// A process started with 0, 1 or 2 closed would otherwise have the next file
// it opens land on a standard handle: a pipe's write end left on handle 1
// after a report run, or a saved file on handle 2. Put /dev/null there
// before anything else runs, inheritable like any standard handle.
__attribute__((constructor(101))) static void OpenStandardHandles()
{
    for (int fd = 0; fd < FIRST_PRIVATE_FD; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null = open("/dev/null", O_RDWR | O_NOCTTY);
        if (null == -1)
            return;
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

bool DospFdFromHandle(HFILE h, int *fd)
{
    if (h > INT_MAX)
        return false;
    *fd = static_cast<int>(h);
    return true;
}

APIRET DospHandleError(int err)
{
    switch (err) {
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

APIRET DospTransferError(int err, APIRET fault)
{
    switch (err) {
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EROFS:
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EFAULT:
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return fault;
    }
}

int DospMoveAboveStandardHandles(int fd)
{
    if (fd >= FIRST_PRIVATE_FD)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_PRIVATE_FD);
    int err = errno;
    close(fd);
    errno = err;
    return moved;
}

APIRET APIENTRY DosDupHandle(HFILE hFile, PHFILE pHfile)
{
    if (!pHfile)
        return ERROR_INVALID_PARAMETER;
    int from;
    if (!DospFdFromHandle(hFile, &from))
        return ERROR_INVALID_HANDLE;

    if (*pHfile == NEW_HANDLE) {
        int fd = fcntl(from, F_DUPFD_CLOEXEC, FIRST_PRIVATE_FD);
        if (fd == -1)
            return DospHandleError(errno);
        *pHfile = static_cast<HFILE>(fd);
        return NO_ERROR;
    }

    int to;
    if (!DospFdFromHandle(*pHfile, &to))
        return ERROR_INVALID_HANDLE;
    if (from == to)
        return fcntl(from, F_GETFD) == -1 ? DospHandleError(errno) : NO_ERROR;
    // Standard handles are what a started program inherits; all others stay private.
    int rc = to < FIRST_PRIVATE_FD ? dup2(from, to) : dup3(from, to, O_CLOEXEC);
    if (rc == -1)
        return DospHandleError(errno);
    DospForgetReadAhead(to);
    DospAbandonReplacement(to);
    return NO_ERROR;
}

APIRET APIENTRY DosClose(HFILE hFile)
{
    int fd;
    if (!DospFdFromHandle(hFile, &fd))
        return ERROR_INVALID_HANDLE;
    DospForgetReadAhead(fd);
    DospAbandonReplacement(fd);
    DospCloseNPipe(fd);
    // Linux releases the descriptor even when close fails, so there is no retry.
    // A failure here is data that never reached the file (NFS, delayed allocation).
    if (close(fd) == 0)
        return NO_ERROR;
    if (errno == EINTR)
        return ERROR_WRITE_FAULT;
    return DospTransferError(errno, ERROR_WRITE_FAULT);
}

APIRET APIENTRY DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual)
{
    if (!pcbActual)
        return ERROR_INVALID_PARAMETER;
    *pcbActual = 0;
    if (!pBuffer && cbRead > 0)
        return ERROR_INVALID_PARAMETER;
    int fd;
    if (!DospFdFromHandle(hFile, &fd))
        return ERROR_INVALID_HANDLE;
    ssize_t n = DospRead(fd, pBuffer, cbRead);
    if (n == -1)
        return DospTransferError(errno, ERROR_READ_FAULT);
    *pcbActual = static_cast<ULONG>(n);
    return NO_ERROR;
}

// A write to a pipe nobody reads raises SIGPIPE, and a write past the
// process's file size limit raises SIGXFSZ; by default either ends the
// program. Both stay blocked for the call, and one that the write raised is
// taken off again: the write's error says what happened.
class WriteSignalBlock {
public:
    WriteSignalBlock()
    {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGPIPE);
        sigaddset(&signals_, SIGXFSZ);
        sigset_t pending;
        sigpending(&pending);
        pipeWasPending_ = sigismember(&pending, SIGPIPE) == 1;
        sizeWasPending_ = sigismember(&pending, SIGXFSZ) == 1;
        pthread_sigmask(SIG_BLOCK, &signals_, &saved_);
    }
    ~WriteSignalBlock()
    {
        sigset_t raised;
        sigemptyset(&raised);
        if (brokenPipe_ && !pipeWasPending_)
            sigaddset(&raised, SIGPIPE);
        if (tooLarge_ && !sizeWasPending_)
            sigaddset(&raised, SIGXFSZ);
        static const timespec now = {0, 0};
        while (!sigisemptyset(&raised)) {
            int taken = sigtimedwait(&raised, nullptr, &now);
            if (taken > 0)
                sigdelset(&raised, taken);
            else if (errno != EINTR)
                break;
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    void Note(int err)
    {
        brokenPipe_ |= err == EPIPE;
        tooLarge_ |= err == EFBIG;
    }

private:
    sigset_t signals_;
    sigset_t saved_;
    bool pipeWasPending_ = false;
    bool sizeWasPending_ = false;
    bool brokenPipe_ = false;
    bool tooLarge_ = false;
};

APIRET APIENTRY DosWrite(HFILE hFile, const void *pBuffer, ULONG cbWrite, PULONG pcbActual)
{
    if (!pcbActual)
        return ERROR_INVALID_PARAMETER;
    *pcbActual = 0;
    if (!pBuffer && cbWrite > 0)
        return ERROR_INVALID_PARAMETER;
    int fd;
    if (!DospFdFromHandle(hFile, &fd))
        return ERROR_INVALID_HANDLE;

    WriteSignalBlock signals;
    const char *next = static_cast<const char *>(pBuffer);
    ULONG left = cbWrite;
    APIRET rc = NO_ERROR;
    while (left > 0) {
        ssize_t n = write(fd, next, left);
        if (n > 0) {
            next += n;
            left -= static_cast<ULONG>(n);
            continue;
        }
        if (n == -1 && errno == EINTR)
            continue;
        if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor someone made non-blocking: wait until it takes more.
            pollfd writable = {fd, POLLOUT, 0};
            if (poll(&writable, 1, -1) != -1 || errno == EINTR)
                continue;
            rc = ERROR_WRITE_FAULT;
            break;
        }
        if (n == -1)
            signals.Note(errno);
        rc = n == 0 ? ERROR_WRITE_FAULT : DospTransferError(errno, ERROR_WRITE_FAULT);
        break;
    }
    *pcbActual = cbWrite - left;
    return rc;
}

static APIRET OpenError(int err, bool creating)
{
    switch (err) {
    case ENOENT: return creating ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_OPEN_FAILED;
    }
}

// O_NONBLOCK keeps a FIFO without a writer from stopping the program here.
int DospOpenFile(PCSZ name, int flags, mode_t mode)
{
    int fd = open(name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd == -1)
        return -1;
    struct stat st;
    if (fstat(fd, &st) == -1 || S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return DospMoveAboveStandardHandles(fd);
}

APIRET APIENTRY DosCommitFile(HFILE hFile)
{
    int fd;
    if (!DospFdFromHandle(hFile, &fd))
        return ERROR_INVALID_HANDLE;
    // Devices and pipes have nothing to flush.
    if (fsync(fd) == -1 && errno != EINVAL && errno != EROFS)
        return DospTransferError(errno, ERROR_WRITE_FAULT);
    return DospCommitReplacement(fd);
}

APIRET APIENTRY DosOpen(PCSZ pszFileName, PHFILE pHf, PULONG pulAction, ULONG cbFile,
                        ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2)
{
    if (!pszFileName || !pHf || !pulAction || peaop2)
        return ERROR_INVALID_PARAMETER;
    *pulAction = 0;

    int access;
    switch (fsOpenMode & 0x7) {
    case OPEN_ACCESS_READONLY: access = O_RDONLY; break;
    case OPEN_ACCESS_WRITEONLY: access = O_WRONLY; break;
    case OPEN_ACCESS_READWRITE: access = O_RDWR; break;
    default: return ERROR_INVALID_PARAMETER;
    }
    const ULONG ifExists = fsOpenFlags & 0x0F;
    const ULONG ifNew = fsOpenFlags & 0xF0;
    if (fsOpenFlags & ~0xFFu || ifExists > OPEN_ACTION_REPLACE_IF_EXISTS ||
        (ifNew != OPEN_ACTION_FAIL_IF_NEW && ifNew != OPEN_ACTION_CREATE_IF_NEW) ||
        (ifExists == OPEN_ACTION_FAIL_IF_EXISTS && ifNew == OPEN_ACTION_FAIL_IF_NEW) ||
        (ifExists == OPEN_ACTION_REPLACE_IF_EXISTS && access == O_RDONLY))
        return ERROR_INVALID_PARAMETER;
    // Share modes have no counterpart: Linux does not lock files against other openers.
    const mode_t mode = (ulAttribute & FILE_READONLY) ? 0444 : 0666;
    const int existingFlags = ifExists == OPEN_ACTION_REPLACE_IF_EXISTS ? access | O_TRUNC : access;

    int fd = -1;
    ULONG action = 0;
    if (fsOpenMode & OPEN_FLAGS_REPLACE_SAFELY) {
        if (ifExists != OPEN_ACTION_REPLACE_IF_EXISTS)
            return ERROR_INVALID_PARAMETER;
        fd = DospOpenReplacement(pszFileName, access, ifNew == OPEN_ACTION_CREATE_IF_NEW, &action);
        if (fd == -1)
            return OpenError(errno, ifNew == OPEN_ACTION_CREATE_IF_NEW);
    }
    // Create exclusively first, so the action reported is what really happened
    // even when another process creates or removes the file at the same time.
    for (int attempt = 0; attempt < 8 && fd == -1; ++attempt) {
        if (ifNew == OPEN_ACTION_CREATE_IF_NEW) {
            fd = DospOpenFile(pszFileName, access | O_CREAT | O_EXCL, mode);
            if (fd != -1) {
                action = FILE_CREATED;
                break;
            }
            if (errno != EEXIST)
                return OpenError(errno, true);
            if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS)
                return ERROR_FILE_EXISTS;
        }
        fd = DospOpenFile(pszFileName, existingFlags, 0);
        if (fd != -1) {
            action = ifExists == OPEN_ACTION_REPLACE_IF_EXISTS ? FILE_TRUNCATED : FILE_EXISTED;
            break;
        }
        if (errno != ENOENT || ifNew != OPEN_ACTION_CREATE_IF_NEW)
            return OpenError(errno, false);
        // Removed between the two opens: try creating again.
    }
    if (fd == -1)
        return ERROR_OPEN_FAILED;

    if (cbFile > 0 && action != FILE_EXISTED && ftruncate(fd, cbFile) == -1) {
        APIRET rc = DospTransferError(errno, ERROR_OPEN_FAILED);
        const bool replacing = DospAbandonReplacement(fd);
        close(fd);
        if (action == FILE_CREATED && !replacing)
            unlink(pszFileName);
        return rc;
    }
    DospForgetReadAhead(fd);
    *pHf = static_cast<HFILE>(fd);
    *pulAction = action;
    return NO_ERROR;
}
