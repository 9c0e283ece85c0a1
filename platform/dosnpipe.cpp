// Named pipes on POSIX: a pipe's name is the path of a Unix stream socket.
// Its handle is a descriptor that, while a client is connected, is that
// client's connection, so DosRead and DosWrite serve it as any file; between
// clients it is /dev/null. Only processes of this process's own user may
// connect: a connection from any other is closed unanswered.
#include "dosfile.h"
#include "dosnpipe.h"
#include "dospipe.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

struct NPIPE {
    int listener;
    std::string name;
};
static std::mutex NPipeLock;
static std::map<int, NPIPE> &NPipes()
{
    static std::map<int, NPIPE> pipes;
    return pipes;
}

static int FindListener(HPIPE hpipe)
{
    std::lock_guard<std::mutex> hold(NPipeLock);
    auto it = NPipes().find(static_cast<int>(hpipe));
    return it == NPipes().end() ? -1 : it->second.listener;
}

static int OpenIdle()
{
    return DospMoveAboveStandardHandles(open("/dev/null", O_RDWR | O_CLOEXEC));
}

// A socket left at the name by an earlier process of this user is removed;
// anything else there is kept and refused.
static int Bind(int listener, const sockaddr_un &address)
{
    const auto *at = reinterpret_cast<const sockaddr *>(&address);
    if (bind(listener, at, sizeof address) == 0)
        return 0;
    struct stat st;
    if (errno != EADDRINUSE || lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != geteuid())
        return -1;
    unlink(address.sun_path);
    return bind(listener, at, sizeof address);
}

APIRET APIENTRY DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe)
{
    if (!pszName || !*pszName || !pHpipe)
        return ERROR_INVALID_PARAMETER;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (strlen(pszName) >= sizeof address.sun_path)
        return ERROR_FILENAME_EXCED_RANGE;
    strcpy(address.sun_path, pszName);
    int listener = DospMoveAboveStandardHandles(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener == -1)
        return DospHandleError(errno);
    if (Bind(listener, address) != 0 || listen(listener, 4) != 0) {
        APIRET rc =
            errno == EADDRINUSE || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
        close(listener);
        return rc;
    }
    int idle = OpenIdle();
    if (idle == -1) {
        APIRET rc = DospHandleError(errno);
        close(listener);
        unlink(pszName);
        return rc;
    }
    std::lock_guard<std::mutex> hold(NPipeLock);
    NPipes()[idle] = {listener, pszName};
    *pHpipe = static_cast<HPIPE>(idle);
    return NO_ERROR;
}

APIRET APIENTRY DosConnectNPipe(HPIPE hpipe)
{
    const int listener = FindListener(hpipe);
    if (listener == -1)
        return ERROR_INVALID_HANDLE;
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client == -1 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (client == -1)
            return ERROR_BROKEN_PIPE;  // the pipe is being closed
        ucred peer = {};
        socklen_t size = sizeof peer;
        if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != geteuid()) {
            close(client);
            continue;
        }
        int rc = dup3(client, static_cast<int>(hpipe), O_CLOEXEC);
        close(client);
        if (rc == -1)
            return DospHandleError(errno);
        DospForgetReadAhead(static_cast<int>(hpipe));
        return NO_ERROR;
    }
}

APIRET APIENTRY DosDisConnectNPipe(HPIPE hpipe)
{
    if (FindListener(hpipe) == -1)
        return ERROR_INVALID_HANDLE;
    int idle = OpenIdle();
    if (idle == -1)
        return DospHandleError(errno);
    int rc = dup3(idle, static_cast<int>(hpipe), O_CLOEXEC);
    close(idle);
    return rc == -1 ? DospHandleError(errno) : NO_ERROR;
}

void DospCloseNPipe(int fd)
{
    std::lock_guard<std::mutex> hold(NPipeLock);
    auto it = NPipes().find(fd);
    if (it == NPipes().end())
        return;
    // Wakes a thread waiting in DosConnectNPipe; closing alone would not.
    shutdown(it->second.listener, SHUT_RDWR);
    close(it->second.listener);
    unlink(it->second.name.c_str());
    NPipes().erase(it);
}
