// Control-program file services on POSIX: an HFILE is a file descriptor.
//
// Every descriptor the layer makes is close-on-exec, so a started program
// inherits only handles 0, 1 and 2. Handles 0, 1 and 2 are always open: see
// OpenStandardHandles below.
#include "bsedos.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr int FIRST_PRIVATE_FD = 3;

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

// The descriptor is closed or now names another file: what was read ahead of it goes.
static void ForgetReadAhead(int fd)
{
    std::lock_guard<std::mutex> hold(ReadAheadLock);
    ReadAheads().erase(fd);
}

// Files opened with OPEN_FLAGS_REPLACE_SAFELY, by descriptor: the file that
// will be replaced (links followed) and the new file written beside it.
// Handles are closed on more than one thread, so the table has a lock.
struct REPLACEMENT {
    std::string target;
    std::string temporary;
    bool committed = false;
};
static std::mutex ReplacementLock;
static std::map<int, REPLACEMENT> &Replacements()
{
    static std::map<int, REPLACEMENT> files;
    return files;
}

// The descriptor is being closed or reused: a new file that never took its
// place goes, and the old one stays as it was.
static void AbandonReplacement(int fd)
{
    std::lock_guard<std::mutex> hold(ReplacementLock);
    auto file = Replacements().find(fd);
    if (file == Replacements().end())
        return;
    if (!file->second.committed)
        unlink(file->second.temporary.c_str());
    Replacements().erase(file);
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

static bool FdFromHandle(HFILE h, int *fd)
{
    if (h > INT_MAX)
        return false;
    *fd = static_cast<int>(h);
    return true;
}

static APIRET HandleError(int err)
{
    switch (err) {
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

static APIRET TransferError(int err, APIRET fault)
{
    switch (err) {
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EFAULT:
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return fault;
    }
}

// Moves a descriptor that landed on 0, 1 or 2 above them, close-on-exec.
static int MoveAboveStandardHandles(int fd)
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
    if (!FdFromHandle(hFile, &from))
        return ERROR_INVALID_HANDLE;

    if (*pHfile == NEW_HANDLE) {
        int fd = fcntl(from, F_DUPFD_CLOEXEC, FIRST_PRIVATE_FD);
        if (fd == -1)
            return HandleError(errno);
        *pHfile = static_cast<HFILE>(fd);
        return NO_ERROR;
    }

    int to;
    if (!FdFromHandle(*pHfile, &to))
        return ERROR_INVALID_HANDLE;
    if (from == to)
        return fcntl(from, F_GETFD) == -1 ? HandleError(errno) : NO_ERROR;
    // Standard handles are what a started program inherits; all others stay private.
    int rc = to < FIRST_PRIVATE_FD ? dup2(from, to) : dup3(from, to, O_CLOEXEC);
    if (rc == -1)
        return HandleError(errno);
    ForgetReadAhead(to);
    AbandonReplacement(to);
    return NO_ERROR;
}

APIRET APIENTRY DosClose(HFILE hFile)
{
    int fd;
    if (!FdFromHandle(hFile, &fd))
        return ERROR_INVALID_HANDLE;
    ForgetReadAhead(fd);
    AbandonReplacement(fd);
    // Linux releases the descriptor even when close fails, so there is no retry.
    // A failure here is data that never reached the file (NFS, delayed allocation).
    if (close(fd) == 0)
        return NO_ERROR;
    if (errno == EINTR)
        return ERROR_WRITE_FAULT;
    return TransferError(errno, ERROR_WRITE_FAULT);
}

APIRET APIENTRY DosCreatePipe(PHFILE phfRead, PHFILE phfWrite, ULONG cb)
{
    if (!phfRead || !phfWrite)
        return ERROR_INVALID_PARAMETER;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1)
        return HandleError(errno);
    for (int &end : ends) {
        end = MoveAboveStandardHandles(end);
        if (end == -1) {
            int err = errno;
            for (int other : ends)
                if (other >= FIRST_PRIVATE_FD)
                    close(other);
            return HandleError(err);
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

APIRET APIENTRY DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual)
{
    if (!pcbActual)
        return ERROR_INVALID_PARAMETER;
    *pcbActual = 0;
    if (!pBuffer && cbRead > 0)
        return ERROR_INVALID_PARAMETER;
    int fd;
    if (!FdFromHandle(hFile, &fd))
        return ERROR_INVALID_HANDLE;
    READAHEAD *ahead = FindReadAhead(fd);
    ssize_t n = ahead ? ReadAhead(*ahead, fd, pBuffer, cbRead) : ReadRetrying(fd, pBuffer, cbRead);
    if (n == -1)
        return TransferError(errno, ERROR_READ_FAULT);
    *pcbActual = static_cast<ULONG>(n);
    return NO_ERROR;
}

APIRET APIENTRY DosWaitRead(const HFILE *phf, ULONG count, ULONG msTimeout, PULONG pIndex)
{
    if (!phf || !pIndex || count == 0 || count > 64)
        return ERROR_INVALID_PARAMETER;
    pollfd fds[64];
    for (ULONG i = 0; i < count; ++i) {
        int fd;
        if (!FdFromHandle(phf[i], &fd))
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
        return HandleError(errno);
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
    if (!FdFromHandle(hFile, &fd))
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
        rc = n == 0 ? ERROR_WRITE_FAULT : TransferError(errno, ERROR_WRITE_FAULT);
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

// Opens, then refuses what is not a file to read or write: a directory.
// O_NONBLOCK keeps a FIFO without a writer from stopping the program here.
static int OpenFile(PCSZ name, int flags, mode_t mode)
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
    return MoveAboveStandardHandles(fd);
}

// ---- Replacing a file safely ------------------------------------------------

static std::string FolderOf(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name a symbolic link leads to at last, or the name itself; a name that
// does not exist yet is where a new file will be.
static bool FollowLinks(std::string path, std::string *target)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) == -1) {
            if (errno != ENOENT)
                return false;
            *target = path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = path;
            return true;
        }
        char link[PATH_MAX];
        ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n == -1)
            return false;
        if (n == static_cast<ssize_t>(sizeof link)) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(link, static_cast<size_t>(n));
        path = next.starts_with('/') ? next : FolderOf(path) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

// Makes a new, hidden file in the folder of target: ".name.XXXXXX". Created
// with 0666, so the umask and the folder's default ACL apply as to any new file.
static int CreateBeside(const std::string &target, std::string *temporary)
{
    std::string name = target.substr(target.rfind('/') + 1);
    std::size_t keep = std::min<std::size_t>(name.size(), 200);
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    const std::string prefix = FolderOf(target) + "/." + name.substr(0, keep) + ".";
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long counter;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long long bits = 0;
        if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
            bits = (static_cast<unsigned long long>(getpid()) << 32) ^ ++counter ^
                static_cast<unsigned long long>(time(nullptr));
        std::string candidate = prefix;
        for (int i = 0; i < 6; ++i, bits /= 62)
            candidate += letters[bits % 62];
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd != -1) {
            fd = MoveAboveStandardHandles(fd);
            if (fd == -1) {
                int err = errno;
                unlink(candidate.c_str());
                errno = err;
                return -1;
            }
            *temporary = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The new file takes the old one's owner (where the process may give it) and
// permission bits.
static void TakeOwnerAndMode(int fd, const struct stat &old)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) == -1)
        (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    fchmod(fd, old.st_mode & 07777);
}

// Opens for OPEN_FLAGS_REPLACE_SAFELY: the new file beside the named one, or
// the named file itself where it must be written in place. -1 and errno on failure.
static int OpenReplacement(PCSZ name, int access, bool createIfNew, ULONG *action)
{
    std::string target;
    if (!FollowLinks(name, &target))
        return -1;
    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return -1;
    if (!exists && !createIfNew) {
        errno = ENOENT;
        return -1;
    }
    if (exists && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (exists) {
        // Replacing needs the right to write the file, as truncating it does.
        int probe = OpenFile(target.c_str(), access, 0);
        if (probe == -1)
            return -1;
        close(probe);
    }
    REPLACEMENT file{target, {}, false};
    int fd = exists && !S_ISREG(old.st_mode) ? -1 : CreateBeside(target, &file.temporary);
    if (fd == -1) {
        const bool inPlace = exists && (!S_ISREG(old.st_mode) || errno == EACCES || errno == EPERM);
        if (!inPlace)
            return -1;
        fd = OpenFile(target.c_str(), access | O_TRUNC, 0);
        if (fd != -1)
            *action = FILE_TRUNCATED;
        return fd;
    }
    if (exists)
        TakeOwnerAndMode(fd, old);
    try {
        std::lock_guard<std::mutex> hold(ReplacementLock);
        Replacements()[fd] = std::move(file);
    } catch (...) {
        unlink(file.temporary.c_str());
        close(fd);
        errno = ENOMEM;
        return -1;
    }
    *action = exists ? FILE_TRUNCATED : FILE_CREATED;
    return fd;
}

APIRET APIENTRY DosCommitFile(HFILE hFile)
{
    int fd;
    if (!FdFromHandle(hFile, &fd))
        return ERROR_INVALID_HANDLE;
    // Devices and pipes have nothing to flush.
    if (fsync(fd) == -1 && errno != EINVAL && errno != EROFS)
        return TransferError(errno, ERROR_WRITE_FAULT);
    std::lock_guard<std::mutex> hold(ReplacementLock);
    auto file = Replacements().find(fd);
    if (file == Replacements().end() || file->second.committed)
        return NO_ERROR;
    if (rename(file->second.temporary.c_str(), file->second.target.c_str()) == -1)
        return TransferError(errno, ERROR_WRITE_FAULT);
    file->second.committed = true;
    // The new name is on the disk too once the folder is flushed.
    int folder = open(FolderOf(file->second.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder != -1) {
        fsync(folder);
        close(folder);
    }
    return NO_ERROR;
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
        fd = OpenReplacement(pszFileName, access, ifNew == OPEN_ACTION_CREATE_IF_NEW, &action);
        if (fd == -1)
            return OpenError(errno, ifNew == OPEN_ACTION_CREATE_IF_NEW);
    }
    // Create exclusively first, so the action reported is what really happened
    // even when another process creates or removes the file at the same time.
    for (int attempt = 0; attempt < 8 && fd == -1; ++attempt) {
        if (ifNew == OPEN_ACTION_CREATE_IF_NEW) {
            fd = OpenFile(pszFileName, access | O_CREAT | O_EXCL, mode);
            if (fd != -1) {
                action = FILE_CREATED;
                break;
            }
            if (errno != EEXIST)
                return OpenError(errno, true);
            if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS)
                return ERROR_FILE_EXISTS;
        }
        fd = OpenFile(pszFileName, existingFlags, 0);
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
        APIRET rc = TransferError(errno, ERROR_OPEN_FAILED);
        bool replacing;
        {
            std::lock_guard<std::mutex> hold(ReplacementLock);
            replacing = Replacements().count(fd) != 0;
        }
        AbandonReplacement(fd);
        close(fd);
        if (action == FILE_CREATED && !replacing)
            unlink(pszFileName);
        return rc;
    }
    ForgetReadAhead(fd);
    *pHf = static_cast<HFILE>(fd);
    *pulAction = action;
    return NO_ERROR;
}
