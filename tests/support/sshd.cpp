// A real OpenSSH server on 127.0.0.1 for the tests, and running a command.
#include "sshd.h"
#include "standin.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <crypt.h>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds a complete SSH setup in a temporary folder and runs real sshd processes on the loopback
// address for it. The constructor makes keys, points two environment variables at the setup and
// calls start(), which picks ports, writes both sides' configuration and launches servers through
// startServer(). Failures are left as text in problem. RunCommand() runs the outside tools with a
// time limit, and the process queries read /proc. stop() ends shared client connections first,
// then each server with its descendants; the destructor restores the environment after that.
extern char **environ;

#define SSHD_PROGRAM "/usr/sbin/sshd"
#define PRIVSEP_DIR "/run/sshd"
#define SSHD_PORTS_MAX 16  // sshd's own limit of listening sockets

// The monotonic clock keeps deadlines right when the system's time of day is changed during a
// test.
static double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The pointers lead into args, so args must outlive the result and stay unchanged while it is
// used. The closing null pointer is the end mark the spawn calls need.
static std::vector<char *> Argv(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Splits inputs at white space only: "-a  /x" adds "-a" and "/x". Quotes have no meaning here, so
// an argument containing a blank cannot be passed this way; program itself is kept whole.
std::vector<std::string> SessionWords(const std::string &program, const std::string &inputs)
{
    std::vector<std::string> words = {program};
    std::istringstream split(inputs);
    for (std::string word; split >> word;)
        words.push_back(word);
    return words;
}

// Reads both output streams together, so a command that fills one pipe cannot block while the
// other is being waited on. The limit covers reading and the wait for the end together. If the
// command cannot start or runs out of time, finished is not set, but output read until then is
// kept. args needs at least the program's name.
CommandResult RunCommand(const std::vector<std::string> &args, int seconds)
{
    CommandResult result;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return result;
    // Its input stays open and empty until it has ended, as the program's is.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies at 0, 1 and 2 lose the close-on-exec mark, while the pipes' own descriptors close
    // at exec. The command therefore does not hold the other end of its own input.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid;
    std::vector<char *> argv = Argv(args);
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // These ends belong to the command now. With a write end still open here, the reads below
    // would not see the end of its output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        // posix_spawnp returns the error number itself, so strerror() gets rc and not errno.
        result.err = std::string("cannot start ") + args[0] + ": " + strerror(rc);
        return result;
    }
    double deadline = Now() + seconds;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && Now() < deadline) {
        // The 100 ms cap brings a silent command back to the deadline check.
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, n);
                continue;
            }
            close(fds[i].fd);
            // poll() skips negative descriptors, so a finished stream drops out while the other is
            // still read.
            fds[i].fd = -1;
            --open;
        }
    }
    // Still open only when the deadline passed first, for instance because a background process of
    // the command kept the stream.
    for (pollfd &fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    // Its end is awaited on a process descriptor, not in sleeps, so a timing
    // of the run sees the end when it comes.
    int status = 0;
    pid_t ended = waitpid(pid, &status, WNOHANG);
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    while (ended == 0 && Now() < deadline) {
        if (pidfd >= 0) {
            pollfd end = {pidfd, POLLIN, 0};
            // The added millisecond rounds up: with 0.4 ms left the product is cut to 0, and
            // poll() would return at once again and again until the deadline.
            poll(&end, 1, static_cast<int>((deadline - Now()) * 1000) + 1);
        } else {
            // For a kernel that has no pidfd_open.
            usleep(10 * 1000);
        }
        ended = waitpid(pid, &status, WNOHANG);
    }
    if (pidfd >= 0)
        close(pidfd);
    close(in[1]);
    if (ended != pid) {
        // The process has not been reaped, so its number cannot have passed to another one. The
        // signal goes to the command alone, not to processes it started.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    result.finished = true;
    // An exit code is kept as it is and a signal becomes negative: exit 3 gives 3, an end by
    // SIGTERM gives -15.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

// Binding to port 0 lets the kernel choose, and getsockname() tells which one it chose. The socket
// closes before returning, so nothing reserves the port afterwards. Returns 0 on failure.
static int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, (sockaddr *)&address, sizeof address) == 0 &&
        getsockname(fd, (sockaddr *)&address, &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Makes a real connection and drops it before any login, so a probe does not add to
// acceptedLogins().
bool LocalPortOpen(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (sockaddr *)&address, sizeof address) == 0;
    close(fd);
    return ok;
}

// Keeps the key type and the key and drops the comment after them. That pair fits both an
// authorized_keys line and, behind a host name, a known_hosts line.
static std::string PublicKey(const std::string &keyFile)
{
    std::istringstream line(ReadFile(keyFile + ".pub"));
    std::string type, key;
    line >> type >> key;
    return type + " " + key;
}

// Writes the private key to path and the public one to path.pub, where PublicKey() looks for it.
// problem is touched only on failure.
static bool MakeKey(const std::string &path, std::string *problem,
                    const std::string &passphrase = "")
{
    CommandResult made = RunCommand(
        {"ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-C", "gantrel-test", "-f", path});
    if (made.finished && made.status == 0)
        return true;
    *problem = "ssh-keygen failed: " + made.err;
    return false;
}

// had tells an unset variable from one set to nothing, so RestoreEnv() can bring back either
// state. The value is copied because a later setenv() may invalidate what getenv() returned.
static void SaveEnv(const char *name, std::string *old, bool *had)
{
    const char *value = getenv(name);
    *had = value != nullptr;
    *old = value ? value : "";
}

static void RestoreEnv(const char *name, const std::string &old, bool had)
{
    if (had)
        setenv(name, old.c_str(), 1);
    else
        unsetenv(name);
}

// A made-up word no file or process holds by chance.
static std::string MadeUpSecret()
{
    std::random_device random;
    // The word takes 2 + 8 + 1 + 8 = 19 characters and a closing zero, which fits in 32.
    char word[32];
    snprintf(word, sizeof word, "Se%08x-%08x", random(), random());
    return word;
}

// A copy of /etc/shadow in which root's password is the secret.
bool LocalSshServer::makeShadow()
{
    std::istringstream shadow(ReadFile("/etc/shadow"));
    std::string copy;
    bool rootSeen = false;
    const char *hash = crypt(secret.c_str(), "$6$gantreltest$");
    for (std::string line; std::getline(shadow, line);) {
        // Without a hash no line is replaced, and the function returns false just as it does when
        // there is no root line.
        if (line.rfind("root:", 0) == 0 && hash) {
            // The search starts behind "root:", so it finds the colon that ends the password
            // field. "root:*:19000:0" has it at 6 and becomes "root:", the hash and ":19000:0";
            // the remaining fields are kept.
            size_t fieldEnd = line.find(':', 5);
            line = "root:" + std::string(hash) +
                (fieldEnd == std::string::npos ? ":" : line.substr(fieldEnd));
            rootSeen = true;
        }
        copy += line + "\n";
    }
    std::ofstream(dir + "/shadow") << copy;
    chmod((dir + "/shadow").c_str(), 0600);
    return rootSeen;
}

// Makes the keys first and returns with problem set if one fails, before any server is started.
// Password logins are an extra: when they cannot be offered, passwordProblem says why and the
// server still starts for key logins.
LocalSshServer::LocalSshServer(SshLogins loginsTaken, std::vector<std::string> machineNames)
    : dir(MakeTempDir()), logins(loginsTaken), machines(std::move(machineNames))
{
    passwd *me = getpwuid(geteuid());
    user = me ? me->pw_name : "";
    remoteBin = dir + "/remote-bin";
    runtimeDir = dir + "/runtime";
    clientConfig = dir + "/ssh_config";
    std::filesystem::create_directory(remoteBin);
    std::filesystem::create_directory(dir + "/home");
    // A runtime folder must be open to its owner only, which the XDG rules ask of XDG_RUNTIME_DIR.
    mkdir(runtimeDir.c_str(), 0700);
    if (!MakeKey(dir + "/host_key", &problem) || !MakeKey(dir + "/other_host_key", &problem) ||
        !MakeKey(dir + "/client_key", &problem) || !MakeKey(dir + "/other_client_key", &problem))
        return;
    if (logins == SSH_ASKS) {
        secret = MadeUpSecret();
        if (!MakeKey(dir + "/passphrase_key", &problem, secret))
            return;
        // Three conditions in turn: root, a shadow copy with a new root line, and a trial of the
        // mount namespace that startServer() will need. The trial matters because a container can
        // refuse it even to root.
        if (geteuid() != 0)
            passwordProblem = "a password login needs the test to run as root";
        else if (!makeShadow())
            passwordProblem = "/etc/shadow has no root line";
        else if (CommandResult tried = RunCommand({"unshare", "--mount", "true"});
                 !tried.finished || tried.status != 0)
            passwordProblem = "no mount namespace here: " + tried.err;
        passwordsWork = passwordProblem.empty();
    }
    // With SSH_ASKS only the key behind the passphrase is accepted, so the ordinary client key
    // cannot log in unnoticed in place of a prompt.
    std::ofstream(dir + "/authorized_keys")
        << PublicKey(dir + (logins == SSH_ASKS ? "/passphrase_key" : "/client_key")) << "\n";
    // Leaves an empty file behind, so the alias that uses it meets a server whose key is unknown.
    std::ofstream(dir + "/known_hosts_empty");

    SaveEnv("GANTREL_SSH_COMMAND", &oldSshCommand, &hadSshCommand);
    SaveEnv("XDG_RUNTIME_DIR", &oldRuntimeDir, &hadRuntimeDir);
    // Set before start(), so processes launched from here on inherit both values.
    setenv("GANTREL_SSH_COMMAND", sshCommand().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    // A port picked here may be taken before the server binds it: try again.
    for (int attempt = 0; attempt < 3 && !start(); ++attempt)
        ;
}

// The environment is restored only once the servers are gone. If two of these objects overlap, the
// newer must end first: it saved the older one's values and would otherwise put them back last.
LocalSshServer::~LocalSshServer()
{
    stop();
    RestoreEnv("GANTREL_SSH_COMMAND", oldSshCommand, hadSshCommand);
    RestoreEnv("XDG_RUNTIME_DIR", oldRuntimeDir, hadRuntimeDir);
}

// Makes one attempt with fresh ports and newly written files. True means that trying again would
// not help, which covers lasting failures such as a missing sshd as well as success; problem is
// empty only after success.
bool LocalSshServer::start()
{
    port = FreePort();
    // No server is started on this port, so a connection to it should be refused.
    int closedPort = FreePort();
    // known_hosts writes a host on a port other than 22 as [host]:port.
    std::string hostEntry = "[127.0.0.1]:" + std::to_string(port) + " ";
    std::ofstream(dir + "/known_hosts") << hostEntry << PublicKey(dir + "/host_key") << "\n";
    // Names the same host and port as known_hosts but with the second host key, so to a client
    // using this file the server seems to have changed its key.
    std::ofstream(dir + "/known_hosts_changed")
        << hostEntry << PublicKey(dir + "/other_host_key") << "\n";
    // The remote HOME is a folder of the test's own, so this machine's shell
    // start-up files (bash reads ~/.bashrc under sshd) neither slow nor change
    // a session. Root logs in with a key only; a missing or wrong key file mode must not
    // pass for a login failure, so ownership checks of the test folder are off.
    std::ostringstream settings;
    // remoteBin comes first in the session's PATH, so the rmview placed there is found ahead of an
    // installed one.
    settings << "ListenAddress 127.0.0.1\nHostKey " << dir << "/host_key\n"
             << "PidFile none\nAuthorizedKeysFile " << dir << "/authorized_keys\n"
             << "StrictModes no\nUsePAM no\nKbdInteractiveAuthentication no\n"
             << (passwordsWork ? "PasswordAuthentication yes\nPermitRootLogin yes\n"
                               : "PasswordAuthentication no\nPermitRootLogin prohibit-password\n")
             << "SetEnv PATH=" << remoteBin << ":/usr/bin:/bin HOME=" << dir << "/home\n"
             << "LogLevel INFO\n";
    // The main port is first, and machine i has machinePorts[i], which is also ports[i + 1].
    std::vector<int> ports = {port}, machinePorts;
    for (size_t i = 0; i < machines.size(); ++i) {
        machinePorts.push_back(FreePort());
        ports.push_back(machinePorts.back());
    }
    // Match blocks last: what follows a Match belongs to it.
    for (size_t i = 0; i < machines.size(); ++i)
        settings << "Match LocalPort " << machinePorts[i] << "\n  SetEnv PATH=" << remoteBin
                 << ":/usr/bin:/bin HOME=" << dir << "/home GANTREL_TEST_MACHINE=" << machines[i]
                 << "\n";
    // Builds one Host block and leaves it open: indented lines streamed right after it still
    // belong to that host.
    auto host = [&](const char *alias, int hostPort, const char *key, const char *knownHosts) {
        return "Host " + std::string(alias) + "\n  HostName 127.0.0.1\n  Port " +
            std::to_string(hostPort) + "\n  User " + user + "\n  IdentityFile " + dir + "/" + key +
            "\n  UserKnownHostsFile " + dir + "/" + knownHosts + "\n";
    };
    // ssh keeps the first value it finds for an option, so the aliases come before "Host *" and
    // their own known-hosts files win over the general one. Each failing alias differs from the
    // working one in the one thing it is meant to get wrong, such as the port, the key or the
    // known-hosts file.
    std::ofstream(clientConfig)
        << host(SSH_ALIAS, port, "client_key", "known_hosts")
        << host(SSH_ALIAS_CLOSED_PORT, closedPort, "client_key", "known_hosts")
        << host(SSH_ALIAS_UNKNOWN_KEY, port, "client_key", "known_hosts_empty")
        << host(SSH_ALIAS_CHANGED_KEY, port, "client_key", "known_hosts_changed")
        << host(SSH_ALIAS_WRONG_KEY, port, "other_client_key", "known_hosts")
        << host(SSH_ALIAS_PASSPHRASE, port, "passphrase_key", "known_hosts")
        << "  PreferredAuthentications publickey\n"
        << host(SSH_ALIAS_PASSWORD, port, "client_key", "known_hosts")
        << "  PubkeyAuthentication no\n"
        <<
        [&] {
            // known_hosts lists only the main port. HostKeyAlias makes ssh look up each machine's
            // key under that entry, which fits because all the servers share one host key.
            std::string aliases;
            for (size_t i = 0; i < machines.size(); ++i)
                aliases += host(machines[i].c_str(), machinePorts[i], "client_key", "known_hosts") +
                    "  HostKeyAlias [127.0.0.1]:" + std::to_string(port) + "\n";
            return aliases;
        }()
        << "Host 127.0.0.1\n  IdentityFile " << dir << "/client_key\n"
        << "Host *\n  UserKnownHostsFile " << dir << "/known_hosts\n"
        << "  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n"
        << "  IdentitiesOnly yes\n  IdentityAgent none\n  UpdateHostKeys no\n";

    struct stat st;
    if (!std::filesystem::exists(SSHD_PROGRAM)) {
        problem = SSHD_PROGRAM " is missing: scripts/deps installs openssh-server";
        return true;
    }
    // The server checks for its privilege-separation folder when run as root.
    if (geteuid() == 0 && stat(PRIVSEP_DIR, &st) != 0)
        mkdir(PRIVSEP_DIR, 0755);
    // One server listens on at most SSHD_PORTS_MAX ports: the first takes the
    // main one and the first machines', one more server each further batch.
    for (size_t first = 0; first < ports.size(); first += SSHD_PORTS_MAX) {
        const std::string config =
            dir + "/sshd_config" + (first == 0 ? "" : "-" + std::to_string(first / SSHD_PORTS_MAX));
        std::ofstream written(config);
        // ListenAddress names no port, so sshd listens at each Port line of its file. They go
        // ahead of the shared settings because those can end in Match blocks, where a Port line is
        // not allowed.
        for (size_t i = first; i < std::min(ports.size(), first + SSHD_PORTS_MAX); ++i)
            written << "Port " << ports[i] << "\n";
        written << settings.str();
        written.close();
        int started = 0;
        const bool done = startServer(config, ports[first], &started);
        if (started <= 0) {
            // Servers of earlier batches are already running; they are ended so that the next
            // attempt begins with none.
            stop();
            return done;
        }
        if (first == 0)
            pid = started;
        else
            morePids.push_back(started);
    }
    // An earlier attempt may have left its message here.
    problem.clear();
    return true;
}

// Starts one sshd and waits until it listens; true unless trying again with
// other ports may help.
bool LocalSshServer::startServer(const std::string &config, int listenPort, int *started)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string log = dir + "/sshd.log";
    // Opened for appending because all servers and all attempts share this log. Output 1 has to be
    // open before it is copied to 2.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 gives the server a process group named after its own process number, which
    // EndServer() signals as a whole.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // With -D sshd stays in the foreground, so the spawned process is the server itself and can be
    // waited for; -e sends its log to standard error, and so into the file above.
    std::vector<std::string> args = {SSHD_PROGRAM, "-D", "-e", "-f", config};
    // The server, and only it, reads the test's shadow file for /etc/shadow.
    if (passwordsWork)
        args = {"/usr/bin/unshare",
                "--mount",
                "--propagation",
                "private",
                "/bin/sh",
                "-c",
                "mount --bind \"$0\" /etc/shadow && exec \"$@\"",
                dir + "/shadow",
                SSHD_PROGRAM,
                "-D",
                "-e",
                "-f",
                config};
    // Built after args has its final form, since it points into it. In the longer form unshare and
    // the shell each replace themselves by exec, so spawned still ends up as sshd. There $0 is the
    // shadow copy and $@ the sshd command line.
    std::vector<char *> argv = Argv(args);
    pid_t spawned;
    int rc = posix_spawn(&spawned, args[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Other ports would not cure a failed spawn, so this asks for no further attempt; started
    // stays 0.
    if (rc != 0) {
        problem = std::string("cannot start sshd: ") + strerror(rc);
        return true;
    }
    for (double deadline = Now() + 10; Now() < deadline; usleep(20 * 1000)) {
        int status;
        // Looked at before the port, because another process that took the port would answer the
        // probe too.
        if (waitpid(spawned, &status, WNOHANG) == spawned) {
            problem = "sshd ended at once: " + ReadFile(log);
            return false;
        }
        if (LocalPortOpen(listenPort)) {
            *started = spawned;
            return true;
        }
    }
    // The caller has not been given this process yet, so stop() would not find it; it is ended and
    // reaped here.
    kill(spawned, SIGKILL);
    waitpid(spawned, nullptr, 0);
    problem = "sshd did not listen within 10 s: " + ReadFile(log);
    return false;
}

// script is the text of a shell script, not a path; the first line is added here. A second call
// replaces the tool, and sessions started later run the new one.
void LocalSshServer::putRemoteTool(const std::string &script)
{
    std::string tool = remoteBin + "/rmview";
    std::ofstream(tool) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
}

// Does nothing if the tool is already gone. Sessions then search on in /usr/bin and /bin.
void LocalSshServer::removeRemoteTool()
{
    std::filesystem::remove(remoteBin + "/rmview");
}

// Counts the log lines that report a login, at most one each. The log runs on over the object's
// life, so a test of one step compares the counts before and after. A session over a shared
// connection adds none, which shows whether a connection was reused.
int LocalSshServer::acceptedLogins() const
{
    std::istringstream log(ReadFile(dir + "/sshd.log"));
    int accepted = 0;
    for (std::string line; std::getline(log, line);)
        accepted += line.find("Accepted ") != std::string::npos;
    return accepted;
}

// The error code turns a folder that does not exist yet into an empty list instead of an
// exception.
std::vector<std::string> LocalSshServer::controlSockets() const
{
    std::vector<std::string> sockets;
    std::error_code error;
    // Only ssh's: Gantrel's own named pipe lives beside them.
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(runtimeDir + "/gantrel-ssh", error))
        if (entry.is_socket())
            sockets.push_back(entry.path().string());
    return sockets;
}

// Every process below the given one, found through /proc.
static std::vector<pid_t> Descendants(pid_t root)
{
    // One pass over /proc notes each process under its parent, and the tree is then walked from
    // root. It is a snapshot: a process started during the pass may be missed.
    std::multimap<pid_t, pid_t> children;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string line = ReadFile(entry.path().string() + "/stat");
        // The name in parentheses may itself hold blanks or parentheses, so the fields are read
        // after the last one: "12 (a) b) S 7" gives state S and parent 7.
        size_t close = line.rfind(')');
        int ppid = 0;
        char state;
        if (close != std::string::npos &&
            sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            children.emplace(ppid, atoi(entry.path().filename().c_str()));
    }
    std::vector<pid_t> found = {root};
    // found is both queue and result. It grows during the loop, so it is walked by index; an
    // iterator could be invalidated by push_back().
    for (size_t i = 0; i < found.size(); ++i) {
        auto [from, to] = children.equal_range(found[i]);
        for (auto it = from; it != to; ++it)
            found.push_back(it->second);
    }
    // root was only the starting point, and callers deal with it themselves.
    found.erase(found.begin());
    return found;
}

// Compares only the start of the name, because some OpenSSH releases run a connection in a program
// called sshd-session.
static bool IsSshd(pid_t process)
{
    std::string name = ReadFile("/proc/" + std::to_string(process) + "/comm");
    return name.rfind("sshd", 0) == 0;
}

// The main server comes first. After stop() the list is empty, as pid is 0 and morePids is
// cleared.
std::vector<int> LocalSshServer::listeners() const
{
    std::vector<int> found = morePids;
    if (pid > 0)
        found.insert(found.begin(), pid);
    return found;
}

// Leaves out the shells and commands that sessions run. One connection can have more than one sshd
// process, so the length is not a count of connections.
std::vector<int> LocalSshServer::connectionProcesses() const
{
    std::vector<int> found;
    for (int server : listeners())
        for (pid_t below : Descendants(server))
            if (IsSshd(below))
                found.push_back(below);
    return found;
}

std::vector<int> LocalSshServer::serverProcesses() const
{
    std::vector<int> found = listeners(), connections = connectionProcesses();
    found.insert(found.end(), connections.begin(), connections.end());
    return found;
}

// Creates the folder, parents included, when asked for it. A session sees it as $HOME/relative,
// because start() sets HOME to this home folder.
std::string LocalSshServer::remoteHomeFolder(const std::string &relative) const
{
    std::string folder = dir + "/home/" + relative;
    std::filesystem::create_directories(folder);
    return folder;
}

// The descendants are looked up and killed first: once the listener is gone they get another
// parent and could no longer be found through it. The listener then has 5 seconds to end on
// SIGTERM before SIGKILL. server must be a child of this process, or waitpid() could not reap it.
static void EndServer(pid_t server)
{
    // Connections and the sessions they run left the server's process group.
    for (pid_t below : Descendants(server))
        kill(below, SIGKILL);
    kill(-server, SIGTERM);
    int status;
    for (double deadline = Now() + 5; Now() < deadline; usleep(10 * 1000))
        if (waitpid(server, &status, WNOHANG) == server)
            return;
    kill(-server, SIGKILL);
    waitpid(server, &status, 0);
}

// ControlPath picks the connection to end; the alias is there because ssh wants a host name. Each
// request has 10 seconds, so a master that hangs cannot hold up the end of the servers.
void LocalSshServer::stop()
{
    // Shared connections first, so their masters end by themselves.
    for (const std::string &socket : controlSockets())
        RunCommand({"ssh", "-F", clientConfig, "-o", "ControlPath=" + socket, "-o",
                    "LogLevel=QUIET", "-O", "exit", SSH_ALIAS},
                   10);
    for (int server : listeners())
        EndServer(server);
    // Forgetting the processes makes a second call harmless, as when start() has already stopped
    // after a failure and the destructor comes later; the old numbers may by then belong to
    // others.
    pid = 0;
    morePids.clear();
}

// This process's children that are ssh clients still running; the shared
// connection's master has left for a session of its own.
std::vector<int> SshChildren()
{
    std::vector<int> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that are not processes have no readable stat line. Both parentheses are part of
        // the match, so sshd and ssh-agent are not taken for ssh.
        if (!std::getline(stat, line) || line.find("(ssh)") == std::string::npos)
            continue;
        // Skips the closing parenthesis and the blank after it, so the state is read first and the
        // parent second.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        // State Z is a process that has ended but is not yet reaped, so it no longer counts as
        // running.
        if (parent == getpid() && state != 'Z')
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}
