// Reports from another machine, run by the system's ssh client with the
// user's own configuration.
#include "remote.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds the ssh command line that runs or closes a remote report, and turns the exit status and
// error text of such a run into a message for the user. Both builders go through StartSshCommand,
// which refuses a bad destination before any word is added, and collect words in a WORDLIST whose
// recorded problem stops further adding until FinishCommand reports it. A report command that
// builds leaves its destination in UsedHosts, and CloseRemoteConnections later walks that table to
// start closing commands.
#define SSH_COMMAND_VARIABLE "GANTREL_SSH_COMMAND"
#define CONNECT_TIMEOUT "ConnectTimeout=10"
#define CONNECTION_KEPT "ControlPersist=60"
#define CONNECTION_FOLDER "gantrel-ssh"
#define REMOTE_TOOL "rmview"
#define USED_HOSTS_MAX 16
#define TAIL_LINES 6

// Characters a shell treats specially: ssh hands the destination's parts to
// configured commands (ProxyCommand, Match exec), so none may come from here.
static const char ShellSpecials[] = "'\"`$\\;&|<>(){}*?!";

// Destinations that have a shared connection to end when the program ends.
static char UsedHosts[USED_HOSTS_MAX][REMOTE_HOST_MAX];

// The machine itself, past "ssh://" and "user@".
static PCSZ HostPart(PCSZ destination)
{
    if (strncmp(destination, "ssh://", 6) == 0)
        destination += 6;
    PCSZ at = strrchr(destination, '@');
    return at ? at + 1 : destination;
}

// The answer is a string constant, so nobody frees it. Characters are checked over the whole
// destination, user and port included; the machine part is then checked by itself.
PCSZ CheckRemoteHost(PCSZ destination)
{
    if (!destination || !*destination)
        return "No machine is named.";
    if (*destination == '-')
        return "A machine's name cannot begin with \"-\": ssh would take it for an option.";
    // 255 characters pass and 256 do not, which leaves room for the zero. RememberUsedHost copies
    // into an entry of this size without measuring again.
    if (strlen(destination) >= REMOTE_HOST_MAX)
        return "The machine's name is too long.";
    // Read as unsigned, bytes from 0x80 up stay above the blank; as signed chars they would be
    // negative and be refused as control characters.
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

typedef struct _WORDLIST {
    PREMOTECOMMAND command;
    ULONG used;  // bytes of command->text taken
    // Null while every word so far has fitted. Once set, later words are ignored, so callers can
    // add a whole list and look once at the end.
    PCSZ problem;
} WORDLIST;

// Copies the word into the command's own text and points argv at the copy, so the caller's string
// may go away afterwards. The pointers lead into the same structure: a plain copy of a
// REMOTECOMMAND would still point into the first one.
static void AddWord(WORDLIST *words, PCSZ word, ULONG length)
{
    PREMOTECOMMAND command = words->command;
    if (words->problem)
        return;
    // FinishCommand joins the words with single blanks, so a blank inside a word would make two
    // arguments of it. This also catches a connection folder whose path holds a blank.
    for (ULONG i = 0; i < length; ++i)
        if ((unsigned char)word[i] <= ' ')
            words->problem = "A word of the ssh command holds a blank or a control character.";
    // The extra byte is the word's zero: with 4090 of 4096 bytes used, a word of 5 still fits and
    // one of 6 does not. argv has one slot beyond REMOTE_ARG_MAX for the closing null pointer.
    if (command->argc >= REMOTE_ARG_MAX || words->used + length + 1 > sizeof command->text)
        words->problem = "The ssh command is too long.";
    if (words->problem)
        return;
    char *copy = command->text + words->used;
    memcpy(copy, word, length);
    copy[length] = '\0';
    words->used += length + 1;
    command->argv[command->argc++] = copy;
    command->argv[command->argc] = nullptr;
}

static void Add(WORDLIST *words, PCSZ word)
{
    AddWord(words, word, (ULONG)strlen(word));
}

// GANTREL_SSH_COMMAND, when it holds a word, replaces "ssh": split at blanks,
// no shell, so nothing in it is expanded or run.
static void AddSshProgram(WORDLIST *words)
{
    PCSZ replacement = getenv(SSH_COMMAND_VARIABLE);
    ULONG before = words->command->argc;
    for (PCSZ p = replacement ? replacement : ""; *p;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        PCSZ start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        // Blanks at the end of the value leave an empty stretch here, which must not become an
        // empty word.
        if (p > start)
            AddWord(words, start, (ULONG)(p - start));
    }
    // True for a variable that is unset, empty or all blanks. It is also true when the first word
    // was refused, but then the recorded problem makes this Add do nothing.
    if (words->command->argc == before)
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
        // This failure is written straight to error rather than to words->problem, because its
        // text is composed with the folder's name and the list holds only a pointer.
        return FALSE;
    }
    char controlPath[CCHMAXPATH + 32];
    // "%%C" leaves "%C" for ssh, which replaces it with a hash of the connection's parameters.
    // Each destination so gets its own socket, under a name whose length does not grow with the
    // destination.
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

static void StartCommand(WORDLIST *words, PREMOTECOMMAND command)
{
    // Clearing everything lets one REMOTECOMMAND be built again and again, as
    // CloseRemoteConnections does.
    memset(command, 0, sizeof *command);
    words->command = command;
    words->used = 0;
    words->problem = nullptr;
}

static BOOL FinishCommand(WORDLIST *words, PSZ error, ULONG cbError)
{
    PREMOTECOMMAND command = words->command;
    // Must come before the joining: after a problem argv holds only the words that were added
    // before it.
    if (words->problem) {
        snprintf(error, cbError, "%s", words->problem);
        return FALSE;
    }
    // The program is left out because it is passed separately: "ssh", "-T", "-n" gives "-T -n".
    // Each word takes its length plus one here as it does in text, and both arrays have the same
    // size, so words that fitted there fit here and the pointer stays inside.
    char *to = command->inputs;
    for (ULONG i = 1; i < command->argc; ++i)
        to += snprintf(to, sizeof command->inputs - (to - command->inputs), i > 1 ? " %s" : "%s",
                       command->argv[i]);
    return TRUE;
}

static BOOL StartSshCommand(WORDLIST *words, PREMOTECOMMAND command, PCSZ destination, PSZ error,
                            ULONG cbError)
{
    StartCommand(words, command);
    if (PCSZ refusal = CheckRemoteHost(destination)) {
        snprintf(error, cbError, "%s", refusal);
        return FALSE;
    }
    // The program's words come first since argv[0] is what gets started. Options given in the
    // variable therefore precede the ones added next, and ssh keeps the first value it obtains for
    // an option.
    AddSshProgram(words);
    return AddSshOptions(words, error, cbError);
}

// Entries fill from the front, so the first empty one ends the search. Destinations are compared
// as text: "box" and "ann@box" take two entries. When all 16 are taken a further one is not
// recorded, and its connection ends through ControlPersist instead.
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

BOOL BuildRemoteCommand(PCSZ destination, PCSZ reportSwitch, PREMOTECOMMAND command, PSZ error,
                        ULONG cbError)
{
    WORDLIST words;
    if (!StartSshCommand(&words, command, destination, error, cbError))
        return FALSE;
    // After "--" the destination is never read as an option.
    PCSZ tail[] = {"--", destination, REMOTE_TOOL, reportSwitch};
    for (PCSZ word : tail)
        Add(&words, word);
    if (!FinishCommand(&words, error, cbError))
        return FALSE;
    // Recorded when the command is built, before it is started, so a destination that later proves
    // unreachable has an entry too.
    RememberUsedHost(destination);
    return TRUE;
}

BOOL BuildCloseCommand(PCSZ destination, PREMOTECOMMAND command, PSZ error, ULONG cbError)
{
    WORDLIST words;
    // The closing command needs the same ControlPath as the report command, or ssh would not find
    // the socket; sharing StartSshCommand keeps them equal.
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
    REMOTECOMMAND command;
    char error[REMOTE_MESSAGE_MAX];
    for (auto &used : UsedHosts) {
        if (!used[0] || !BuildCloseCommand(used, &command, error, sizeof error))
            continue;
        STARTDATA sd = {};
        sd.Length = sizeof sd;
        sd.Related = SSF_RELATED_CHILD;
        sd.PgmName = (PSZ)command.argv[0];
        sd.PgmInputs = (PBYTE)command.inputs;
        sd.InheritOpt = SSF_INHERTOPT_PARENT;
        ULONG sessionId = 0, processId = 0;
        DosStartSession(&sd, &sessionId, &processId);
        // Frees the entry, so a second call does not close the same destination again.
        used[0] = '\0';
    }
}

// ---- Failures -------------------------------------------------------------------

typedef enum {
    // These values index SshExplanations, so both must keep the same order.
    SSH_OTHER,
    SSH_UNREACHABLE,
    SSH_LOGIN_REFUSED,
    SSH_KEY_UNKNOWN,
    SSH_KEY_CHANGED,
    SSH_CONNECTION_LOST
} SSHFAILURE;

// What ssh writes, first match wins: a changed key is also a failed verification.
static const struct {
    PCSZ said;
    SSHFAILURE failure;
} SshSayings[] = {
    {"REMOTE HOST IDENTIFICATION HAS CHANGED", SSH_KEY_CHANGED},
    {"has changed and you have requested strict checking", SSH_KEY_CHANGED},
    {"host key is known for", SSH_KEY_UNKNOWN},
    {"Host key verification failed", SSH_KEY_UNKNOWN},
    {"Permission denied", SSH_LOGIN_REFUSED},
    {"Too many authentication failures", SSH_LOGIN_REFUSED},
    {"No more authentication methods", SSH_LOGIN_REFUSED},
    {"Connection refused", SSH_UNREACHABLE},
    {"timed out", SSH_UNREACHABLE},
    {"No route to host", SSH_UNREACHABLE},
    {"Network is unreachable", SSH_UNREACHABLE},
    {"Could not resolve hostname", SSH_UNREACHABLE},
    {"Name or service not known", SSH_UNREACHABLE},
    {"Connection closed by", SSH_CONNECTION_LOST},
    {"Connection reset by", SSH_CONNECTION_LOST},
    {"Broken pipe", SSH_CONNECTION_LOST},
};

static SSHFAILURE ClassifySshFailure(PCSZ errorTail)
{
    // The order of the table decides, not the order in the text: "Connection closed by" followed
    // by "Host key verification failed" gives SSH_KEY_UNKNOWN. Matching is by case.
    for (const auto &saying : SshSayings)
        if (strstr(errorTail, saying.said))
            return saying.failure;
    return SSH_OTHER;
}

// Each text is a printf format given just the destination. Those that name it twice use %1$s
// throughout, as the numbered and plain forms cannot be mixed in one format.
static const PCSZ SshExplanations[] = {
    /* SSH_OTHER */ "ssh could not run the report on %s.",
    /* SSH_UNREACHABLE */
    "Gantrel cannot reach %s: the machine did not answer in time, refused the connection, "
    "or its name is not known. Check the name and that the machine is on and runs an SSH "
    "server.",
    /* SSH_LOGIN_REFUSED */
    "%s refused the login. Gantrel logs in without asking for a password, so it needs a key "
    "that machine accepts: install your public key there (ssh-copy-id) or load your key into "
    "your SSH agent (ssh-add).",
    /* SSH_KEY_UNKNOWN */
    "The host key of %1$s is not known yet, so Gantrel did not connect: it never accepts a "
    "host key by itself. Connect once with \"ssh %1$s\" in a terminal, check the key's "
    "fingerprint with the machine's administrator, accept it, then choose the report again.",
    /* SSH_KEY_CHANGED */
    "The host key of %1$s has CHANGED since the last connection, so Gantrel did not connect. "
    "Someone may be intercepting the connection, or the machine was set up again. Check with "
    "its administrator first; then connect once with \"ssh %1$s\" in a terminal and do what "
    "it says.",
    /* SSH_CONNECTION_LOST */
    "The connection to %s was closed before the report could run.",
};

// used does not count the closing zero and stays below size, so text + used is where the next
// piece begins.
typedef struct _TEXTBUFFER {
    PSZ text;
    ULONG size;
    ULONG used;
} TEXTBUFFER;

static void Append(TEXTBUFFER *buffer, PCSZ format, ...)
{
    if (buffer->used + 1 >= buffer->size)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer->text + buffer->used, buffer->size - buffer->used, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote. With size 10, used 4 and a wanted
    // length of 20, used becomes 9, the place of the zero; text that does not fit is dropped.
    if (n > 0)
        buffer->used = std::min<ULONG>(buffer->used + n, buffer->size - 1);
}

// A line worth showing: not empty, not a row of ssh's '@' banner.
static BOOL IsTellingLine(PCSZ line, ULONG length)
{
    for (ULONG i = 0; i < length; ++i)
        if (line[i] != '@' && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            return TRUE;
    return FALSE;
}

// The last few telling lines of what was written on standard error, CRs dropped.
static void AppendTail(TEXTBUFFER *buffer, PCSZ errorTail)
{
    // These point into errorTail and are not zero-terminated, hence the lengths beside them.
    PCSZ lines[TAIL_LINES];
    ULONG lengths[TAIL_LINES];
    ULONG count = 0;
    for (PCSZ line = errorTail; *line;) {
        PCSZ end = strchrnul(line, '\n');
        if (IsTellingLine(line, (ULONG)(end - line))) {
            // A sliding window: when full, the oldest line is shifted out and the new one takes
            // the last place. Of eight telling lines, the third to the eighth remain.
            if (count == TAIL_LINES) {
                memmove(lines, lines + 1, sizeof lines[0] * (TAIL_LINES - 1));
                memmove(lengths, lengths + 1, sizeof lengths[0] * (TAIL_LINES - 1));
                --count;
            }
            lines[count] = line;
            lengths[count++] = (ULONG)(end - line);
        }
        // The last line may lack a newline; strchrnul then stops at the zero, which must not be
        // stepped over.
        line = *end ? end + 1 : end;
    }
    if (count == 0)
        return;
    Append(buffer, "\n\nThe message was:");
    for (ULONG i = 0; i < count; ++i) {
        Append(buffer, "\n");
        // Going through "%c" keeps a percent sign in the machine's text from being read as a
        // format.
        for (ULONG c = 0; c < lengths[i]; ++c)
            if (lines[i][c] != '\r')
                Append(buffer, "%c", lines[i][c]);
    }
}

BOOL DescribeRemoteFailure(PCSZ destination, LONG exitStatus, PCSZ errorTail, PSZ message,
                           ULONG cbMessage)
{
    if (cbMessage == 0)
        return FALSE;
    // The message is a valid empty string even when the answer is FALSE.
    message[0] = '\0';
    if (exitStatus == 0 || exitStatus == 3)
        return FALSE;
    if (!errorTail)
        errorTail = "";
    TEXTBUFFER buffer = {message, cbMessage, 0};
    // 255 is the status ssh gives for its own failures, so only then is the error text searched
    // for a cause. 127 and 126 are the shell's statuses for a command not found and one that
    // cannot be run. A negative status is a signal with its sign turned: -15 is told as signal 15.
    if (exitStatus == 255)
        Append(&buffer, SshExplanations[ClassifySshFailure(errorTail)], destination);
    else if (exitStatus == 127)
        Append(&buffer,
               "rmview is not installed on %s, or not on the PATH that a login without a "
               "terminal gets there. Install rmview on that machine and choose the report "
               "again.",
               destination);
    else if (exitStatus == 126)
        Append(&buffer, "rmview on %s was found but cannot be run there.", destination);
    else if (exitStatus < 0)
        Append(&buffer, "The report from %s was ended by signal %ld.", destination,
               (long)-exitStatus);
    else
        Append(&buffer, "rmview on %s failed with exit status %ld.", destination, (long)exitStatus);
    // Added last, so in a small buffer the explanation is kept and the quoted lines are cut.
    AppendTail(&buffer, errorTail);
    return TRUE;
}
