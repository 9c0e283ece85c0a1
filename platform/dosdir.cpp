// Private folders on POSIX: a folder of the user's own for sockets and other
// files that nobody else may reach or replace.
#include "bsedos.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// The user's runtime folder when the session has one; /tmp otherwise, where
// the user id in the name keeps users apart (the checks below keep them safe).
static int PrivateDirPath(PCSZ name, PSZ path, ULONG cb)
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return snprintf(path, cb, "%s/%s", runtime, name);
    return snprintf(path, cb, "/tmp/%s-%u", name, static_cast<unsigned>(geteuid()));
}

APIRET APIENTRY DosCreatePrivateDir(PCSZ pszName, PSZ pszPath, ULONG cbPath)
{
    if (!pszName || !*pszName || !pszPath || cbPath == 0)
        return ERROR_INVALID_PARAMETER;
    int n = PrivateDirPath(pszName, pszPath, cbPath);
    if (n < 0 || static_cast<ULONG>(n) >= cbPath)
        return ERROR_FILENAME_EXCED_RANGE;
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
