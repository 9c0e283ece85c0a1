// The command that runs a report: rmview here, or the system's ssh client,
// with the user's own configuration, running it on another machine.
#include "command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define SSH_COMMAND_VARIABLE "GANTREL_SSH_COMMAND"
#define CONNECT_TIMEOUT "ConnectTimeout=10"
#define CONNECTION_KEPT "ControlPersist=60"
#define CONNECTION_FOLDER "gantrel-ssh"
#define REPORT_TOOL "rmview"
#define USED_HOSTS_MAX 16

// Characters a shell treats specially: ssh hands the destination's parts to
// configured commands (ProxyCommand, Match exec), so none may come from here.
static const char ShellSpecials[] = "'\"`$\\;&|<>(){}*?!";

// Destinations that have a shared connection to end when the program ends.
static char UsedHosts[USED_HOSTS_MAX][REPORT_HOST_MAX];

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

// GANTREL_SSH_COMMAND, when it holds a word, replaces "ssh": split at blanks,
// no shell, so nothing in it is expanded or run.
static void AddSshProgram(WORDLIST *words)
{
    PCSZ replacement = getenv(SSH_COMMAND_VARIABLE);
    ULONG before = words->count;
    for (PCSZ p = replacement ? replacement : ""; *p;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        PCSZ start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        if (p > start)
            AddWord(words, start, (ULONG)(p - start));
    }
    if (words->count == before)
        Add(words, "ssh");
}

// No terminal, no standard input, no prompt, a bounded wait for the machine,
// and one shared connection per destination, kept a minute after its last
// use, its socket in a folder that only the user can open.
static BOOL AddSshOptions(WORDLIST *words, PSZ error, ULONG cbError)
{
    char folder[CCHMAXPATH];
    APIRET rc = DosCreatePrivateDir(CONNECTION_FOLDER, folder, sizeof folder);
    if (rc != NO_ERROR) {
        snprintf(error, cbError,
                 rc == ERROR_ACCESS_DENIED
                     ? "The folder for ssh connections, %s, belongs to another user or is open "
                       "to others, so Gantrel will not use it. Remove it and try again."
                     : "The folder for ssh connections, %s, cannot be made.",
                 folder);
        return FALSE;
    }
    char controlPath[CCHMAXPATH + 32];
    snprintf(controlPath, sizeof controlPath, "ControlPath=%s/%%C", folder);
    PCSZ options[] = {"-T", "-n",
                      "-o", "BatchMode=yes",
                      "-o", CONNECT_TIMEOUT,
                      "-o", "ControlMaster=auto",
                      "-o", CONNECTION_KEPT,
                      "-o", controlPath};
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
    for (auto &used : UsedHosts) {
        if (strcmp(used, destination) == 0)
            return;
        if (!used[0]) {
            strcpy(used, destination);
            return;
        }
    }
}

BOOL BuildReportCommand(PCSZ destination, PCSZ reportSwitch, REPORTCOMMAND *command, PSZ error,
                        ULONG cbError)
{
    WORDLIST words;
    if (!destination || !*destination) {
        StartCommand(&words, command, destination);
        Add(&words, REPORT_TOOL);
        Add(&words, reportSwitch);
        return FinishCommand(&words, error, cbError);
    }
    if (!StartSshCommand(&words, command, destination, error, cbError))
        return FALSE;
    // After "--" the destination is never read as an option.
    PCSZ tail[] = {"--", destination, REPORT_TOOL, reportSwitch};
    for (PCSZ word : tail)
        Add(&words, word);
    if (!FinishCommand(&words, error, cbError))
        return FALSE;
    RememberUsedHost(destination);
    return TRUE;
}

BOOL BuildCloseCommand(PCSZ destination, REPORTCOMMAND *command, PSZ error, ULONG cbError)
{
    WORDLIST words;
    if (!StartSshCommand(&words, command, destination, error, cbError))
        return FALSE;
    // Quiet: "Exit request sent." would otherwise land on our standard error.
    PCSZ tail[] = {"-o", "LogLevel=QUIET", "-O", "exit", "--", destination};
    for (PCSZ word : tail)
        Add(&words, word);
    return FinishCommand(&words, error, cbError);
}

void CloseRemoteConnections()
{
    REPORTCOMMAND command;
    char error[REPORT_MESSAGE_MAX];
    for (auto &used : UsedHosts) {
        if (!used[0] || !BuildCloseCommand(used, &command, error, sizeof error))
            continue;
        STARTDATA sd = {};
        sd.Length = sizeof sd;
        sd.Related = SSF_RELATED_CHILD;
        sd.PgmName = command.program;
        sd.PgmInputs = (PBYTE)command.inputs;
        sd.InheritOpt = SSF_INHERTOPT_PARENT;
        ULONG sessionId = 0, processId = 0;
        DosStartSession(&sd, &sessionId, &processId);
        used[0] = '\0';
    }
}
