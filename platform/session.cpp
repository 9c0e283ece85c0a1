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
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// Programs started and not yet reaped: 0 marks a free slot. Only these are
// waited for; children that other parts of the process started are theirs to
// wait for. The slots are atomic because the SIGCHLD handler reaps as well.
static constexpr int MAX_RUNNING_PROGRAMS = 256;
static std::atomic<pid_t> runningPrograms[MAX_RUNNING_PROGRAMS];
static struct sigaction previousChildHandler;

// Reaps the started programs that have ended, without waiting for the others.
// Safe in a signal handler: only waitpid and atomics.
void DospReapEndedSessions()
{
    const int savedErrno = errno;
    for (auto &slot : runningPrograms) {
        pid_t pid = slot.load();
        if (pid <= 0)
            continue;
        pid_t rc;
        do
            rc = waitpid(pid, nullptr, WNOHANG);
        while (rc == -1 && errno == EINTR);
        // -1 with ECHILD: reaped already, by a racing call or by other code.
        if (rc != 0)
            slot.compare_exchange_strong(pid, 0);
    }
    errno = savedErrno;
}

static void OnChildEnded(int sig, siginfo_t *info, void *context)
{
    DospReapEndedSessions();
    const struct sigaction &previous = previousChildHandler;
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN)
        return;
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(sig, info, context);
    else
        previous.sa_handler(sig);
}

// A program that has ended is reaped at once, so none lingers as a zombie
// until the next start. The handler passes the signal on to whatever handler
// was there before. Where SIGCHLD is ignored the system reaps by itself.
static void ReapOnChildSignal()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction current;
    if (sigaction(SIGCHLD, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
        return;
    struct sigaction reap = {};
    reap.sa_sigaction = OnChildEnded;
    reap.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&reap.sa_mask);
    previousChildHandler = current;
    sigaction(SIGCHLD, &reap, nullptr);
}

static void RememberStartedProgram(pid_t pid)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (auto &slot : runningPrograms) {
            pid_t free = 0;
            if (slot.compare_exchange_strong(free, pid))
                return;
        }
        DospReapEndedSessions();
    }
    // More programs running at once than slots: this one is left unreaped.
}

static bool IsProgramFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

static std::string ExecutableDirectory()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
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

// Programs are named as on the original system ("RMVIEW.EXE"); on Linux the
// same program is "rmview": the last component lower-cased, without ".EXE".
static bool LinuxNameOf(const std::string &name, std::string *linuxName)
{
    size_t base = name.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    if (name.size() - base <= 4 || strcasecmp(name.c_str() + name.size() - 4, ".exe") != 0)
        return false;
    *linuxName = name.substr(0, name.size() - 4);
    std::transform(linuxName->begin() + static_cast<std::ptrdiff_t>(base), linuxName->end(),
                   linuxName->begin() + static_cast<std::ptrdiff_t>(base),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return true;
}

static bool FindProgram(const std::string &name, std::string *found)
{
    std::string linuxName;
    return FindName(name, found) || (LinuxNameOf(name, &linuxName) && FindName(linuxName, found));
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
// desktop program commonly ignores or catches, whatever this process does.
static bool PrepareSignals(posix_spawnattr_t *attr)
{
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, sig);
    return posix_spawnattr_init(attr) == 0 &&
           posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
           posix_spawnattr_setsigmask(attr, &none) == 0 &&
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
    ReapOnChildSignal();
    DospReapEndedSessions();
    if (!psd || !psd->PgmName || !*psd->PgmName)
        return ERROR_INVALID_PARAMETER;

    std::string program;
    if (!FindProgram(psd->PgmName, &program)) {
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
    RememberStartedProgram(pid);
    // It may have ended before it was remembered, with its signal already handled.
    DospReapEndedSessions();
    if (pidSession)
        *pidSession = static_cast<ULONG>(pid);
    if (ppid)
        *ppid = static_cast<ULONG>(pid);
    return NO_ERROR;
}
