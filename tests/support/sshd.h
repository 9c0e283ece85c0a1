// A real OpenSSH server on 127.0.0.1 and a free port, started by the test
// itself, with everything in a fresh folder: its host key, one authorized
// client key, a known-hosts file written here (host-key checking stays on), a
// client configuration of the test's own, and a folder on the remote side's
// PATH where the test puts its stand-in rmview.
//
// While it lives, GANTREL_SSH_COMMAND is "ssh -F <its client configuration>"
// and XDG_RUNTIME_DIR is a folder of its own, so shared connections land
// there. Its end closes every shared connection, ends the server with every
// session it started, and gives both variables back.
#pragma once
#include <string>
#include <vector>

// Aliases of the client configuration: each reaches the server, or fails to,
// in one way.
#define SSH_ALIAS "gantrel-test"
#define SSH_ALIAS_CLOSED_PORT "gantrel-closed-port"
#define SSH_ALIAS_UNKNOWN_KEY "gantrel-unknown-key"
#define SSH_ALIAS_CHANGED_KEY "gantrel-changed-key"
#define SSH_ALIAS_WRONG_KEY "gantrel-wrong-key"
// A server that asks (SSH_ASKS) takes only these: a key with a passphrase,
// and root's password (when the test runs as root and may bind a file of its
// own over /etc/shadow in a mount namespace of the server's).
#define SSH_ALIAS_PASSPHRASE "gantrel-passphrase"
#define SSH_ALIAS_PASSWORD "gantrel-password"

enum SshLogins { SSH_KEYS, SSH_ASKS };

class LocalSshServer {
public:
    // Each of machines is also a Host alias of the client configuration: a
    // port of the server's own, whose sessions see GANTREL_TEST_MACHINE set
    // to that name, so one remote rmview can answer as several machines.
    explicit LocalSshServer(SshLogins logins = SSH_KEYS, std::vector<std::string> machines = {});
    ~LocalSshServer();
    bool running() const { return pid > 0; }
    std::string problem;  // why it is not running

    std::string dir;
    int port = 0;
    std::string user;
    std::string clientConfig;
    std::string sshCommand() const { return "ssh -F " + clientConfig; }
    std::string runtimeDir;  // XDG_RUNTIME_DIR while the server lives
    // SSH_ASKS: the passphrase and the password, one made-up word for both,
    // and whether the password login works here (else why not).
    std::string secret;
    bool passwordsWork = false;
    std::string passwordProblem;

    // The remote side's rmview: a /bin/sh script, or none at all.
    void putRemoteTool(const std::string &script);
    void removeRemoteTool();

    // Logins the server accepted so far (a shared connection logs in once).
    int acceptedLogins() const;
    // Every shared-connection socket in ssh's folder under the runtime folder.
    std::vector<std::string> controlSockets() const;
    // The server's own processes: the listener and those serving connections
    // (not the sessions' commands).
    std::vector<int> serverProcesses() const;
    std::vector<int> connectionProcesses() const;
    // A folder in the remote HOME, made when missing.
    std::string remoteHomeFolder(const std::string &relative) const;

private:
    SshLogins logins;
    std::vector<std::string> machines;
    int pid = 0;
    std::vector<int> morePids;  // servers for the ports past the first one's
    std::string remoteBin;
    std::string oldSshCommand, oldRuntimeDir;
    bool hadSshCommand = false, hadRuntimeDir = false;
    bool start();
    bool startServer(const std::string &config, int listenPort, int *started);
    std::vector<int> listeners() const;
    bool makeShadow();
    void stop();
};

struct CommandResult {
    bool finished = false;  // ended within the time given
    int status = -1;  // exit status; -signal when ended by one
    std::string out, err;
};

// Runs a program with its output and error captured and no input; a program
// still running when the time is up is killed.
CommandResult RunCommand(const std::vector<std::string> &argv, int seconds = 30);
// The words a session starts for a program and its argument string: the
// program, then the string split at blanks.
// This process's children that are ssh clients still running; the shared
// connection's master has left for a session of its own.
std::vector<int> SshChildren();
// Whether something listens on the port on 127.0.0.1.
bool LocalPortOpen(int port);
std::vector<std::string> SessionWords(const std::string &program, const std::string &inputs);
