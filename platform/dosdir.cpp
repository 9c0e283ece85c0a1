// Private folders on POSIX: a folder of the user's own for sockets and other
// files that nobody else may reach or replace.
#include "bsedos.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
