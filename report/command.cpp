// The command that runs a report: rmview here, or the system's ssh client,
// with the user's own configuration, running it on another machine.
#include "command.h"
#include "askpass.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define SSH_COMMAND_VARIABLE "GANTREL_SSH_COMMAND"
#define REMOTE_TOOL_VARIABLE "GANTREL_REMOTE_RMVIEW"
#define CONNECT_TIMEOUT "ConnectTimeout=10"
// A machine that stops answering is given up after three unanswered
// keep-alives five seconds apart.
#define ALIVE_INTERVAL "ServerAliveInterval=5"
#define ALIVE_COUNT "ServerAliveCountMax=3"
#define CONNECTION_KEPT "ControlPersist=60"
#define CONNECTION_FOLDER "gantrel-ssh"
#define REPORT_TOOL "rmview"
// ssh makes the socket under a temporary name 17 characters longer than
// "FOLDER/%C" (40 characters of hash), and a socket's path holds at most 107.
#define CONNECTION_FOLDER_MAX (107 - 17 - 41)

// The remote side, as its login shell reads it: sh runs the tool found on the
// PATH or in ~/.local/bin, where a per-user install puts it. A watcher ends
// every process of the session when the standard input that Gantrel holds
// open ends, since sshd sends no signal to a command without a terminal. A
// refused switch or option adds the tool's version to its standard error.
// The words are joined by single blanks, as ssh joins them.
static const char RemoteScript[] =
    "PATH=$PATH:$HOME/.local/bin; exec 3<&0 </dev/null; (read x <&3; kill -TERM 0) & w=$!; "
    "exec 3<&-; \"$0\" \"$@\"; s=$?; kill $w 2>/dev/null; "
    "[ $s = 2 ] && \"$0\" --version >&2; exit $s";

// Characters a shell treats specially: ssh hands the destination's parts to
// configured commands (ProxyCommand, Match exec), so none may come from here.
static const char ShellSpecials[] = "'\"`$\\;&|<>(){}*?!";

// Destinations that have a shared connection to end when the program ends.
static std::vector<std::string> UsedHosts;

// "host:22": one colon and digits after it, not an IPv6 address.
static BOOL HasPortSuffix(PCSZ host)
{
    PCSZ colon = strchr(host, ':');
    if (!colon || strchr(colon + 1, ':') || !colon[1])
        return FALSE;
    for (PCSZ p = colon + 1; *p; ++p)
        if (!isdigit((unsigned char)*p))
            return FALSE;
    return TRUE;
}

// The machine itself, past "ssh://" and "user@".
static PCSZ HostPart(PCSZ destination)
{
    if (strncmp(destination, "ssh://", 6) == 0)
        destination += 6;
    PCSZ at = strrchr(destination, '@');
    return at ? at + 1 : destination;
}

PCSZ CheckRemoteHost(PCSZ destination)
{
    if (!destination || !*destination)
        return "No machine is named.";
    if (*destination == '-')
        return "A machine's name cannot begin with \"-\": ssh would take it for an option.";
    if (strlen(destination) >= REPORT_HOST_MAX)
        return "The machine's name is too long.";
    for (const unsigned char *p = (const unsigned char *)destination; *p; ++p) {
        if (*p <= ' ' || *p == 0x7F)
            return "A machine's name cannot hold blanks or control characters.";
        if (strchr(ShellSpecials, *p))
            return "A machine's name cannot hold quotes or characters that a shell treats "
                   "specially.";
    }
    PCSZ host = HostPart(destination);
    if (*host == '\0' || *host == ':')
        return "The destination names no machine.";
    if (*host == '-')
        return "A machine's name cannot begin with \"-\": ssh would take it for an option.";
    if (strncmp(destination, "ssh://", 6) != 0 && HasPortSuffix(host))
        return "ssh does not read a port after a colon here: write ssh://user@host:port.";
    return nullptr;
}

void QueryDestinationHost(PCSZ destination, PSZ host, ULONG cbHost)
{
    PCSZ start = HostPart(destination);
    size_t length = strlen(start);
    if (*start == '[') {  // ssh://[::1]:22
        PCSZ close = strchr(start, ']');
        ++start;
        length = close ? (size_t)(close - start) : strlen(start);
    } else if (strncmp(destination, "ssh://", 6) == 0 && strchr(start, ':')) {
        length = (size_t)(strchr(start, ':') - start);
    }
    snprintf(host, cbHost, "%.*s", (int)length, start);
}

// Why the remote program's name may not be given to the remote shell, or a
// null pointer when it may.
static PCSZ CheckRemoteTool(PCSZ name)
{
    if (!*name || *name == '-')
        return "GANTREL_REMOTE_RMVIEW must name a program: a name on the remote PATH or a path.";
    for (const unsigned char *p = (const unsigned char *)name; *p; ++p)
        if (*p <= ' ' || *p == 0x7F || strchr(ShellSpecials, *p) || *p == '~')
            return "GANTREL_REMOTE_RMVIEW cannot hold blanks, quotes or characters that a shell "
                   "treats specially.";
    return nullptr;
}

// ---- Building a command -------------------------------------------------------

// The one place a command's words are written: each is checked here, so the
// argument string splits back into exactly these words.
typedef struct _WORDLIST {
    REPORTCOMMAND *command;
    ULONG count;  // words added, the program included
    PCSZ problem;
} WORDLIST;

static void AddWord(WORDLIST *words, PCSZ word, ULONG length)
{
    REPORTCOMMAND *command = words->command;
    if (words->problem)
        return;
    for (ULONG i = 0; i < length; ++i)
        if ((unsigned char)word[i] <= ' ')
            words->problem = "A word of the command holds a blank or a control character.";
    PSZ to = words->count == 0 ? command->program : command->inputs;
    size_t used = strlen(to);
    size_t separator = words->count > 1 ? 1 : 0;
    if (length == 0 || used + separator + length + 1 > COMMAND_TEXT_MAX)
        words->problem =
            length == 0 ? "A word of the command is empty." : "The command is too long.";
    if (words->problem)
        return;
    if (separator)
        to[used++] = ' ';
    memcpy(to + used, word, length);
    to[used + length] = '\0';
    ++words->count;
}

static void Add(WORDLIST *words, PCSZ word)
{
    AddWord(words, word, (ULONG)strlen(word));
}

static void StartCommand(WORDLIST *words, REPORTCOMMAND *command, PCSZ destination)
{
    memset(command, 0, sizeof *command);
    snprintf(command->destination, sizeof command->destination, "%s",
             destination ? destination : "");
    words->command = command;
    words->count = 0;
    words->problem = nullptr;
}

static BOOL FinishCommand(WORDLIST *words, PSZ error, ULONG cbError)
{
    if (!words->problem)
        return TRUE;
    snprintf(error, cbError, "%s", words->problem);
    return FALSE;
}

// GANTREL_SSH_COMMAND's words: split at blanks, no shell, so nothing in it
// is expanded or run.
static std::vector<std::string> SshCommandWords()
{
    PCSZ replacement = getenv(SSH_COMMAND_VARIABLE);
    std::vector<std::string> found;
    for (PCSZ p = replacement ? replacement : ""; *p;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        PCSZ start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        if (p > start)
            found.emplace_back(start, p);
    }
    return found;
}

std::string QuerySshConfigPath()
{
    const std::vector<std::string> words = SshCommandWords();
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "-F" && i + 1 < words.size())
            return words[i + 1];
        if (words[i].compare(0, 2, "-F") == 0 && words[i].size() > 2)
            return words[i].substr(2);
    }
    PCSZ home = getenv("HOME");
    return std::string(home ? home : "") + "/.ssh/config";
}

// GANTREL_SSH_COMMAND, when it holds a word, replaces "ssh".
static void AddSshProgram(WORDLIST *words)
{
    ULONG before = words->count;
    for (const std::string &word : SshCommandWords())
        AddWord(words, word.data(), (ULONG)word.size());
    if (words->count == before)
        Add(words, "ssh");
    // The user's own ssh command, for advice on what to run in a terminal.
    std::string user = words->command->program;
    if (words->command->inputs[0])
        user = user + " " + words->command->inputs;
    snprintf(words->command->sshCommand, sizeof words->command->sshCommand, "%s", user.c_str());
}

// No terminal, a bounded wait for the machine, keep-alives, and
// one shared connection per destination, kept a minute after its last use,
// its socket in a folder that only the user can open. Whatever the user's
// configuration says, host keys are checked strictly and never written, and
// nothing is forwarded: a report needs neither.
static BOOL AddSshOptions(WORDLIST *words, PSZ error, ULONG cbError)
{
    char folder[CONNECTION_FOLDER_MAX + 1];
    APIRET rc = DosCreatePrivateDir(CONNECTION_FOLDER, folder, sizeof folder);
    if (rc == ERROR_FILENAME_EXCED_RANGE) {
        snprintf(error, cbError,
                 "The folder for ssh connections would have a path too long for a socket. "
                 "Set XDG_RUNTIME_DIR to a folder of yours with a shorter path (at most %d "
                 "characters with \"/%s\").",
                 CONNECTION_FOLDER_MAX, CONNECTION_FOLDER);
        return FALSE;
    }
    if (rc != NO_ERROR) {
        snprintf(error, cbError,
                 rc == ERROR_ACCESS_DENIED
                     ? "The folder for ssh connections, %s, is not a private folder of yours, so "
                       "Gantrel will not use it. If it is yours, make it private (chmod 700); if "
                       "it is not, set XDG_RUNTIME_DIR to a folder of your own."
                     : "The folder for ssh connections, %s, cannot be made.",
                 folder);
        return FALSE;
    }
    char controlPath[sizeof folder + 32];
    snprintf(controlPath, sizeof controlPath, "ControlPath=%s/%%C", folder);
    PCSZ options[] = {"-T",
                      "-o",
                      CONNECT_TIMEOUT,
                      "-o",
                      ALIVE_INTERVAL,
                      "-o",
                      ALIVE_COUNT,
                      "-o",
                      "StrictHostKeyChecking=yes",
                      "-o",
                      "UpdateHostKeys=no",
                      "-o",
                      "ForwardAgent=no",
                      "-o",
                      "ForwardX11=no",
                      "-o",
                      "ClearAllForwardings=yes",
                      "-o",
                      "PermitLocalCommand=no",
                      "-o",
                      "ControlMaster=auto",
                      "-o",
                      CONNECTION_KEPT,
                      "-o",
                      controlPath};
    for (PCSZ option : options)
        Add(words, option);
    return TRUE;
}

static BOOL StartSshCommand(WORDLIST *words, REPORTCOMMAND *command, PCSZ destination, PSZ error,
                            ULONG cbError)
{
    StartCommand(words, command, destination);
    if (PCSZ refusal = CheckRemoteHost(destination)) {
        snprintf(error, cbError, "%s", refusal);
        return FALSE;
    }
    AddSshProgram(words);
    return AddSshOptions(words, error, cbError);
}

static void RememberUsedHost(PCSZ destination)
{
    for (const std::string &used : UsedHosts)
        if (used == destination)
            return;
    UsedHosts.emplace_back(destination);
}

// The words between blanks, each checked as any other.
static void AddBlankSeparated(WORDLIST *words, PCSZ text)
{
    for (PCSZ p = text; *p;) {
        PCSZ end = strchrnul(p, ' ');
        AddWord(words, p, (ULONG)(end - p));
        p = *end ? end + 1 : end;
    }
}

// rmview and its words, here or on the destination.
static BOOL BuildToolCommand(PCSZ destination, const PCSZ *toolWords, ULONG count,
                             REPORTCOMMAND *command, PSZ error, ULONG cbError)
{
    WORDLIST words;
    if (!destination || !*destination) {
        StartCommand(&words, command, destination);
        Add(&words, REPORT_TOOL);
        for (ULONG i = 0; i < count; ++i)
            Add(&words, toolWords[i]);
        return FinishCommand(&words, error, cbError);
    }
    PCSZ remoteTool = getenv(REMOTE_TOOL_VARIABLE);
    if (!remoteTool || !*remoteTool)
        remoteTool = REPORT_TOOL;
    if (PCSZ refusal = CheckRemoteTool(remoteTool)) {
        StartCommand(&words, command, destination);
        snprintf(error, cbError, "%s", refusal);
        return FALSE;
    }
    if (!StartSshCommand(&words, command, destination, error, cbError))
        return FALSE;
    // A password or passphrase is asked in a dialog, once per connection;
    // without the dialog ssh asks nothing. Host keys are never asked about.
    if (PasswordAnswersReady()) {
        PCSZ asking[] = {"-o", "BatchMode=no", "-o", "NumberOfPasswordPrompts=1"};
        for (PCSZ word : asking)
            Add(&words, word);
    } else {
        PCSZ batch[] = {"-o", "BatchMode=yes"};
        for (PCSZ word : batch)
            Add(&words, word);
    }
    // After "--" the destination is never read as an option.
    Add(&words, "--");
    Add(&words, destination);
    Add(&words, "sh");
    Add(&words, "-c");
    AddBlankSeparated(&words, (std::string("'") + RemoteScript + "'").c_str());
    Add(&words, remoteTool);
    for (ULONG i = 0; i < count; ++i)
        Add(&words, toolWords[i]);
    if (!FinishCommand(&words, error, cbError))
        return FALSE;
    RememberUsedHost(destination);
    return TRUE;
}

BOOL BuildReportCommand(PCSZ destination, PCSZ reportSwitch, REPORTCOMMAND *command, PSZ error,
                        ULONG cbError)
{
    return BuildToolCommand(destination, &reportSwitch, 1, command, error, cbError);
}

BOOL BuildDataCommand(PCSZ destination, PCSZ reportSwitch, REPORTCOMMAND *command, PSZ error,
                      ULONG cbError)
{
    const PCSZ words[] = {"--json", reportSwitch};
    return BuildToolCommand(destination, words, 2, command, error, cbError);
}

BOOL BuildDiffCommand(const PCSZ *files, ULONG count, REPORTCOMMAND *command, PSZ error,
                      ULONG cbError)
{
    std::vector<PCSZ> words = {"--diff"};
    words.insert(words.end(), files, files + count);
    return BuildToolCommand(nullptr, words.data(), (ULONG)words.size(), command, error, cbError);
}

BOOL BuildCloseCommand(PCSZ destination, REPORTCOMMAND *command, PSZ error, ULONG cbError)
{
    WORDLIST words;
    if (!StartSshCommand(&words, command, destination, error, cbError))
        return FALSE;
    // "stop" lets the connection's running reports, also those of another
    // Gantrel, finish; it ends when the last one has. Quiet: "Stop listening
    // request sent." would otherwise land on our standard error.
    PCSZ tail[] = {"-o", "BatchMode=yes", "-o", "LogLevel=QUIET", "-O", "stop", "--", destination};
    for (PCSZ word : tail)
        Add(&words, word);
    return FinishCommand(&words, error, cbError);
}

void CloseRemoteConnections()
{
    REPORTCOMMAND command;
    char error[REPORT_MESSAGE_MAX];
    for (const std::string &used : UsedHosts) {
        if (!BuildCloseCommand(used.c_str(), &command, error, sizeof error))
            continue;
        STARTDATA sd = {};
        sd.Length = sizeof sd;
        sd.Related = SSF_RELATED_CHILD;
        sd.PgmName = command.program;
        sd.PgmInputs = (PBYTE)command.inputs;
        sd.InheritOpt = SSF_INHERTOPT_PARENT;
        ULONG sessionId = 0, processId = 0;
        DosStartSession(&sd, &sessionId, &processId);
    }
    UsedHosts.clear();
    EndPasswordAnswers();
}
