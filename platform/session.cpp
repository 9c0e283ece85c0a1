// Sessions on POSIX: a started program is a child process made by posix_spawn.
//
// The child gets this process's environment and its handles 0, 1 and 2 as they
// are at the moment of the start, and no other descriptor. Window placement,
// session type and foreground/background have no counterpart and are accepted
// as given.
#include "bsedos.h"
#include "bsesess.h"
#include "dosint.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

// Started programs are reaped through their pidfds by one thread of the
// layer, which sleeps in poll() until one of them ends. No signal handler is
// involved, so SIGCHLD stays whatever the process made it, and only our own
// children are ever waited for. What the thread finds is kept until
// DosWaitChild collects it. The state lives for the whole process (the thread
// may still run while static objects are destroyed at exit).
namespace {

struct SESSION {
    pid_t pid;
    int pidfd;  // -1 once reaped
    RESULTCODES result;
};

struct SESSIONS {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<SESSION> list;
    int wake = -1;  // eventfd: a new session to watch
    bool reaperStarted = false;
};

// Ended sessions whose result nobody collected are forgotten beyond this.
constexpr size_t MAX_UNCOLLECTED = 256;

SESSIONS &Sessions()
{
    static SESSIONS *sessions = new SESSIONS;
    return *sessions;
}

RESULTCODES ResultOf(const siginfo_t &info)
{
    switch (info.si_code) {
    case CLD_EXITED: return {TC_EXIT, static_cast<ULONG>(info.si_status)};
    case CLD_KILLED:
        if (info.si_status == SIGKILL || info.si_status == SIGTERM || info.si_status == SIGINT ||
            info.si_status == SIGHUP || info.si_status == SIGPIPE)
            return {TC_KILLPROCESS, static_cast<ULONG>(info.si_status)};
        return {TC_TRAP, static_cast<ULONG>(info.si_status)};
    default: return {TC_TRAP, static_cast<ULONG>(info.si_status)};
    }
}

void Reap(SESSION &session)
{
    siginfo_t info = {};
    int rc;
    do
        rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(session.pidfd), &info,
                    WEXITED | WNOHANG);
    while (rc == -1 && errno == EINTR);
    if (rc == 0 && info.si_pid == 0)
        return;  // not ended after all
    // -1: reaped by other code that waits for any child; its status is lost.
    session.result = rc == 0 ? ResultOf(info) : RESULTCODES{TC_EXIT, 0};
    close(session.pidfd);
    session.pidfd = -1;
}

void ForgetOldestEnded(SESSIONS &s)
{
    size_t ended = 0;
    for (const SESSION &session : s.list)
        ended += session.pidfd == -1;
    for (auto it = s.list.begin(); ended > MAX_UNCOLLECTED && it != s.list.end();) {
        if (it->pidfd == -1) {
            it = s.list.erase(it);
            --ended;
        } else {
            ++it;
        }
    }
}

[[noreturn]] void ReapSessions()
{
    SESSIONS &s = Sessions();
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign(1, pollfd{s.wake, POLLIN, 0});
        {
            std::lock_guard<std::mutex> hold(s.lock);
            for (const SESSION &session : s.list)
                if (session.pidfd != -1)
                    fds.push_back({session.pidfd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) <= 0)
            continue;
        // A wake-up only says the list changed: it is drained, and the list read again.
        uint64_t count;
        if (fds[0].revents && read(s.wake, &count, sizeof count) != sizeof count)
            count = 0;
        std::lock_guard<std::mutex> hold(s.lock);
        bool any = false;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            for (SESSION &session : s.list)
                if (session.pidfd == fds[i].fd) {
                    Reap(session);
                    any = true;
                }
        }
        if (any) {
            ForgetOldestEnded(s);
            s.ended.notify_all();
        }
    }
}

// False when the program could not be watched (no pidfd): it is then left
// to the system, as with any child nobody waits for.
bool WatchSession(pid_t pid)
{
    SESSIONS &s = Sessions();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.reaperStarted) {
        s.wake = eventfd(0, EFD_CLOEXEC);
        if (s.wake == -1)
            return false;
        try {
            std::thread(ReapSessions).detach();
        } catch (...) {
            return false;
        }
        s.reaperStarted = true;
    }
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd == -1)
        return false;
    if (pidfd < 3) {
        int moved = fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
        close(pidfd);
        pidfd = moved;
    } else {
        fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    }
    if (pidfd == -1)
        return false;
    s.list.push_back({pid, pidfd, {}});
    const uint64_t one = 1;
    if (write(s.wake, &one, sizeof one) < 0) {
    }
    return true;
}

}  // namespace

APIRET APIENTRY DosWaitChild(ULONG action, ULONG option, PRESULTCODES pres, PPID ppid, PID pid)
{
    if (action != DCWA_PROCESS || !pres || pid == 0)
        return ERROR_INVALID_PARAMETER;
    SESSIONS &s = Sessions();
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        auto it = std::find_if(s.list.begin(), s.list.end(), [pid](const SESSION &session) {
            return static_cast<PID>(session.pid) == pid;
        });
        if (it == s.list.end())
            return ERROR_WAIT_NO_CHILDREN;
        if (it->pidfd == -1) {
            *pres = it->result;
            if (ppid)
                *ppid = pid;
            s.list.erase(it);
            return NO_ERROR;
        }
        if (option == DCWW_NOWAIT)
            return ERROR_CHILD_NOT_COMPLETE;
        s.ended.wait(hold);
    }
}

// A session is its program's process group: stopping it ends the program and
// whatever it started that stayed in the group.
APIRET APIENTRY DosStopSession(ULONG scope, ULONG idSession)
{
    if (scope != STOP_SESSION_SPECIFIED || idSession == 0 || idSession > INT_MAX)
        return ERROR_INVALID_PARAMETER;
    if (kill(-static_cast<pid_t>(idSession), SIGKILL) == -1)
        return errno == ESRCH ? ERROR_SMG_SESSION_NOT_FOUND : ERROR_ACCESS_DENIED;
    return NO_ERROR;
}

// Ends every session still running; for a program that must end now.
void DospStopAllSessions()
{
    SESSIONS &s = Sessions();
    std::lock_guard<std::mutex> hold(s.lock);
    for (const SESSION &session : s.list)
        if (session.pidfd != -1)
            kill(-session.pid, SIGKILL);
}

static bool IsProgramFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

APIRET APIENTRY DosQueryModuleName(HMODULE hmod, ULONG cbName, PCH pch)
{
    if (hmod != NULLHANDLE || !pch || cbName == 0)
        return ERROR_INVALID_PARAMETER;
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ERROR_FILE_NOT_FOUND;
    if (static_cast<ULONG>(n) >= cbName)
        return ERROR_FILENAME_EXCED_RANGE;
    memcpy(pch, path, static_cast<size_t>(n));
    pch[n] = '\0';
    return NO_ERROR;
}

static std::string ExecutableDirectory()
{
    char path[PATH_MAX];
    if (DosQueryModuleName(NULLHANDLE, sizeof path, path) != NO_ERROR)
        return {};
    char *slash = strrchr(path, '/');
    return slash ? std::string(path, slash) : std::string();
}

// A bare name: beside this executable, then in the absolute directories of
// PATH. Empty and relative entries are skipped, so the current directory,
// which anyone may have written to, never supplies a program.
static bool FindBareName(const std::string &name, std::string *found)
{
    std::string beside = ExecutableDirectory();
    if (!beside.empty() && IsProgramFile(beside + '/' + name)) {
        *found = beside + '/' + name;
        return true;
    }
    const char *path = getenv("PATH");
    std::string defaultPath;
    if (!path) {
        size_t n = confstr(_CS_PATH, nullptr, 0);
        defaultPath.resize(n);
        confstr(_CS_PATH, defaultPath.data(), n);
        path = defaultPath.c_str();
    }
    for (const char *entry = path;;) {
        const char *end = strchrnul(entry, ':');
        std::string dir(entry, end);
        if (!dir.empty() && dir[0] == '/' && IsProgramFile(dir + '/' + name)) {
            *found = dir + '/' + name;
            return true;
        }
        if (*end == '\0')
            return false;
        entry = end + 1;
    }
}

static bool FindName(const std::string &name, std::string *found)
{
    if (name.find('/') == std::string::npos)
        return FindBareName(name, found);
    if (!IsProgramFile(name))
        return false;
    *found = name;
    return true;
}

// The argument string splits at blanks and tabs; quotes have no meaning.
static std::vector<std::string> SplitArguments(const char *inputs)
{
    std::vector<std::string> args;
    if (!inputs)
        return args;
    for (const char *p = inputs; *p;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        if (p > start)
            args.emplace_back(start, p);
    }
    return args;
}

// An environment block is "NAME=value" strings, each ended by a zero byte,
// the last followed by one more zero byte.
static std::vector<char *> SplitEnvironment(PBYTE block)
{
    std::vector<char *> envp;
    for (char *entry = reinterpret_cast<char *>(block); *entry; entry += strlen(entry) + 1)
        envp.push_back(entry);
    envp.push_back(nullptr);
    return envp;
}

static void ReportFailingName(PSTARTDATA psd, const char *name)
{
    if (!psd->ObjectBuffer || psd->ObjectBuffLen == 0)
        return;
    size_t n = std::min<size_t>(strlen(name), psd->ObjectBuffLen - 1);
    memcpy(psd->ObjectBuffer, name, n);
    psd->ObjectBuffer[n] = '\0';
}

static APIRET StartError(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// The child starts with no signal blocked and the default action for those a
// desktop program commonly ignores or catches, whatever this process does,
// in a process group of its own: its session.
static bool PrepareSignals(posix_spawnattr_t *attr)
{
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, sig);
    return posix_spawnattr_init(attr) == 0 &&
        posix_spawnattr_setflags(
            attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0 &&
        posix_spawnattr_setpgroup(attr, 0) == 0 && posix_spawnattr_setsigmask(attr, &none) == 0 &&
        posix_spawnattr_setsigdefault(attr, &defaults) == 0;
}

// The layer's own descriptors are close-on-exec; this also keeps back those
// that other code or this process's parent left inheritable.
static void CloseAllButStandardHandles(posix_spawn_file_actions_t *actions)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(actions, 3);
#else
    (void)actions;
#endif
}

APIRET APIENTRY DosStartSession(PSTARTDATA psd, PULONG pidSession, PULONG ppid)
{
    if (!psd || !psd->PgmName || !*psd->PgmName)
        return ERROR_INVALID_PARAMETER;

    std::string program;
    if (!FindName(psd->PgmName, &program)) {
        ReportFailingName(psd, psd->PgmName);
        return ERROR_FILE_NOT_FOUND;
    }
    std::vector<std::string> args = SplitArguments(reinterpret_cast<const char *>(psd->PgmInputs));
    std::vector<char *> argv;
    argv.push_back(program.data());
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    if (psd->Environment)
        envp = SplitEnvironment(psd->Environment);

    posix_spawnattr_t attr;
    if (!PrepareSignals(&attr))
        return ERROR_NOT_ENOUGH_MEMORY;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    CloseAllButStandardHandles(&actions);
    pid_t pid;
    int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(),
                          psd->Environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        ReportFailingName(psd, program.c_str());
        return StartError(err);
    }
    WatchSession(pid);
    if (pidSession)
        *pidSession = static_cast<ULONG>(pid);
    if (ppid)
        *ppid = static_cast<ULONG>(pid);
    return NO_ERROR;
}
