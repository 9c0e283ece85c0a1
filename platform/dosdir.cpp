// Folders on POSIX: private folders of the user's own for sockets and other
// files that nobody else may reach or replace, the program's state folder,
// making and removing folders and files, and finding files by a pattern.
#include "bsedos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static std::string HomeFolder()
{
    const char *home = getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const passwd *me = getpwuid(geteuid());
    return me && me->pw_dir ? me->pw_dir : "";
}

// The user's runtime folder when the session has one and its path fits; the
// user's cache folder otherwise. Unlike /tmp, nobody else can make a folder
// there first.
static APIRET PrivateDirPath(PCSZ name, PSZ path, ULONG cb)
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        int n = snprintf(path, cb, "%s/%s", runtime, name);
        if (n >= 0 && static_cast<ULONG>(n) < cb)
            return NO_ERROR;
    }
    const char *cache = getenv("XDG_CACHE_HOME");
    std::string cacheFolder = cache && cache[0] == '/' ? cache : HomeFolder() + "/.cache";
    if (cacheFolder[0] != '/')
        return ERROR_PATH_NOT_FOUND;
    int n = snprintf(path, cb, "%s/%s", cacheFolder.c_str(), name);
    if (n < 0 || static_cast<ULONG>(n) >= cb)
        return ERROR_FILENAME_EXCED_RANGE;
    if (mkdir(cacheFolder.c_str(), 0700) != 0 && errno != EEXIST)
        return ERROR_PATH_NOT_FOUND;
    return NO_ERROR;
}

APIRET APIENTRY DosCreatePrivateDir(PCSZ pszName, PSZ pszPath, ULONG cbPath)
{
    if (!pszName || !*pszName || !pszPath || cbPath == 0)
        return ERROR_INVALID_PARAMETER;
    if (APIRET rc = PrivateDirPath(pszName, pszPath, cbPath))
        return rc;
    if (mkdir(pszPath, 0700) != 0 && errno != EEXIST)
        return ERROR_PATH_NOT_FOUND;
    // Not followed if it is a link: a link is not a folder of our own.
    struct stat st;
    if (lstat(pszPath, &st) != 0)
        return ERROR_PATH_NOT_FOUND;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return ERROR_ACCESS_DENIED;
    return NO_ERROR;
}

APIRET APIENTRY DosQueryStateDir(PCSZ pszName, PSZ pszPath, ULONG cbPath)
{
    if (!pszName || !*pszName || !pszPath || cbPath == 0)
        return ERROR_INVALID_PARAMETER;
    const char *state = getenv("XDG_STATE_HOME");
    std::string folder = state && state[0] == '/' ? state : HomeFolder() + "/.local/state";
    if (folder[0] != '/')
        return ERROR_PATH_NOT_FOUND;
    int n = snprintf(pszPath, cbPath, "%s/%s", folder.c_str(), pszName);
    if (n < 0 || static_cast<ULONG>(n) >= cbPath)
        return ERROR_FILENAME_EXCED_RANGE;
    // Each missing folder on the way is made, as mkdir -p does.
    for (char *slash = strchr(pszPath + 1, '/');; slash = strchr(slash + 1, '/')) {
        if (slash)
            *slash = '\0';
        const bool made = mkdir(pszPath, 0700) == 0 || errno == EEXIST;
        if (slash)
            *slash = '/';
        if (!made)
            return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
        if (!slash)
            return NO_ERROR;
    }
}

static APIRET FolderError(int err)
{
    switch (err) {
    case EEXIST:
    case EACCES:
    case EPERM:
    case ENOTEMPTY: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    default: return ERROR_ACCESS_DENIED;
    }
}

APIRET APIENTRY DosCreateDir(PCSZ pszDirName, PVOID)
{
    if (!pszDirName || !*pszDirName)
        return ERROR_INVALID_PARAMETER;
    return mkdir(pszDirName, 0700) == 0 ? NO_ERROR : FolderError(errno);
}

APIRET APIENTRY DosDeleteDir(PCSZ pszDirName)
{
    if (!pszDirName || !*pszDirName)
        return ERROR_INVALID_PARAMETER;
    return rmdir(pszDirName) == 0 ? NO_ERROR : FolderError(errno);
}

APIRET APIENTRY DosDelete(PCSZ pszFileName)
{
    if (!pszFileName || !*pszFileName)
        return ERROR_INVALID_PARAMETER;
    if (unlink(pszFileName) == 0)
        return NO_ERROR;
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : FolderError(errno);
}

// ---- Finding files ---------------------------------------------------------------

// The searches under way, by handle: glob(3)'s findings and the next to give.
struct FINDSTATE {
    std::vector<std::string> paths;
    size_t next = 0;
};
static std::mutex FindLock;
static std::map<HDIR, FINDSTATE> Finds;
static HDIR LastFind;

static APIRET FillFound(const std::string &path, PVOID buffer, ULONG cbBuffer)
{
    auto *found = static_cast<FILEFINDBUF3 *>(buffer);
    if (cbBuffer < sizeof *found)
        return ERROR_INVALID_PARAMETER;
    if (path.size() >= sizeof found->achName)
        return ERROR_FILENAME_EXCED_RANGE;
    struct stat st;
    memset(found, 0, sizeof *found);
    if (stat(path.c_str(), &st) == 0) {
        found->cbFile = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(st.st_size);
        found->attrFile = S_ISDIR(st.st_mode) ? FILE_DIRECTORY : FILE_NORMAL;
    }
    memcpy(found->achName, path.c_str(), path.size() + 1);
    found->cchName = static_cast<BYTE>(std::min<size_t>(path.size(), 255));
    return NO_ERROR;
}

// Gives the next found file whose path fits, skipping those that do not.
static APIRET GiveNext(FINDSTATE *state, PVOID buffer, ULONG cbBuffer, PULONG pcFileNames)
{
    while (state->next < state->paths.size()) {
        APIRET rc = FillFound(state->paths[state->next++], buffer, cbBuffer);
        if (rc == ERROR_FILENAME_EXCED_RANGE)
            continue;
        if (pcFileNames)
            *pcFileNames = rc == NO_ERROR ? 1 : 0;
        return rc;
    }
    if (pcFileNames)
        *pcFileNames = 0;
    return ERROR_NO_MORE_FILES;
}

APIRET APIENTRY DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG, PVOID pfindbuf, ULONG cbBuf,
                             PULONG pcFileNames, ULONG)
{
    if (!pszFileSpec || !*pszFileSpec || !phdir || !pfindbuf)
        return ERROR_INVALID_PARAMETER;
    std::string pattern = pszFileSpec;
    if (pattern.compare(0, 2, "~/") == 0)
        pattern = HomeFolder() + pattern.substr(1);
    glob_t found = {};
    FINDSTATE state;
    // GLOB_NOCHECK is not given: a pattern that matches nothing finds nothing.
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            state.paths.emplace_back(found.gl_pathv[i]);
    globfree(&found);
    APIRET rc = GiveNext(&state, pfindbuf, cbBuf, pcFileNames);
    if (rc != NO_ERROR)
        return rc;
    std::lock_guard<std::mutex> hold(FindLock);
    *phdir = ++LastFind;
    Finds[*phdir] = std::move(state);
    return NO_ERROR;
}

APIRET APIENTRY DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames)
{
    std::lock_guard<std::mutex> hold(FindLock);
    auto search = Finds.find(hDir);
    if (search == Finds.end() || !pfindbuf)
        return ERROR_INVALID_HANDLE;
    return GiveNext(&search->second, pfindbuf, cbfindbuf, pcFilenames);
}

APIRET APIENTRY DosFindClose(HDIR hDir)
{
    std::lock_guard<std::mutex> hold(FindLock);
    return Finds.erase(hDir) ? NO_ERROR : ERROR_INVALID_HANDLE;
}
