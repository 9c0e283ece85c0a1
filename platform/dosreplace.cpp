// Replacing a file safely: the new text goes to a new file beside the old
// one and takes its name in one step, on DosCommitFile.
#include "dosreplace.h"
#include "dosfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool DospAbandonReplacement(int fd)
{
    std::lock_guard<std::mutex> hold(ReplacementLock);
    auto file = Replacements().find(fd);
    if (file == Replacements().end())
        return false;
    if (!file->second.committed)
        unlink(file->second.temporary.c_str());
    Replacements().erase(file);
    return true;
}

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
            fd = DospMoveAboveStandardHandles(fd);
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
        fchown(fd, old.st_uid, old.st_gid) == -1) {
        // The group alone, where the process may give that. A (void) cast
        // does not quiet the unused-result warning of fortified builds.
        [[maybe_unused]] int groupKept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    fchmod(fd, old.st_mode & 07777);
}

int DospOpenReplacement(PCSZ name, int access, bool createIfNew, ULONG *action)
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
        int probe = DospOpenFile(target.c_str(), access, 0);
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
        fd = DospOpenFile(target.c_str(), access | O_TRUNC, 0);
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

APIRET DospCommitReplacement(int fd)
{
    std::lock_guard<std::mutex> hold(ReplacementLock);
    auto file = Replacements().find(fd);
    if (file == Replacements().end() || file->second.committed)
        return NO_ERROR;
    if (rename(file->second.temporary.c_str(), file->second.target.c_str()) == -1)
        return DospTransferError(errno, ERROR_WRITE_FAULT);
    file->second.committed = true;
    // The new name is on the disk too once the folder is flushed.
    int folder = open(FolderOf(file->second.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder != -1) {
        fsync(folder);
        close(folder);
    }
    return NO_ERROR;
}
