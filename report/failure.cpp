// What a failed report means to a person: why the tool did not start, how it
// or ssh ended, and the last lines it wrote on its standard error.
#include "failure.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Turns the way a report run ended into a message for the user. DescribeReportFailure sorts out a
// program that never started, then a tool on this machine, and hands a remote run to
// DescribeRemoteFailure, which goes by exit status; 255 leads on to the texts matched to ssh's own
// words. The sentence comes first and the quoted error lines after it, all cut to the caller's
// buffer. Remote runs are mostly explained from errorTail, local ones from errors. FALSE means
// there is no failure to describe, and no state is kept between calls.
#define TAIL_LINES 10
// ssh gives a machine up after three keep-alives five seconds apart: a run
// quiet this long before ssh failed silently met a machine that stopped.
#define STOPPED_ANSWERING_SECONDS 14

// The values index SshExplanations, so both must keep the same order, and a new value needs its
// text at the same position.
typedef enum {
    SSH_OTHER,
    SSH_UNREACHABLE,
    SSH_LOGIN_REFUSED,
    SSH_KEY_UNKNOWN,
    SSH_KEY_CHANGED,
    SSH_CONNECTION_LOST,
    SSH_NOT_ANSWERING
} SSHFAILURE;

// What ssh writes, first match wins: a changed key is also a failed verification.
static const struct {
    // Searched for anywhere in the error text, with case counting.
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
    {"not responding", SSH_NOT_ANSWERING},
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

// The order of the table decides, not the order in the text: a tail with "Connection closed by"
// followed by "Permission denied" is a refused login, because that row comes earlier.
static SSHFAILURE ClassifySshFailure(PCSZ errorTail)
{
    for (const auto &saying : SshSayings)
        if (strstr(errorTail, saying.said))
            return saying.failure;
    return SSH_OTHER;
}

// AppendSshFailure passes the destination and then the ssh command to each of these formats. A
// text that needs both, or one of them twice, must number all its arguments, as numbered and plain
// ones cannot be mixed in a format. The SSH_CONNECTION_LOST text is also used by
// AppendLostConnection with the destination alone, so it may not ask for a second argument.
static const PCSZ SshExplanations[] = {
    /* SSH_OTHER */ "ssh could not run the report on %s.",
    /* SSH_UNREACHABLE */
    "Gantrel cannot reach %s: the machine did not answer in time, refused the connection, "
    "or its name is not known. Check the name and that the machine is on and runs an SSH "
    "server.",
    /* SSH_LOGIN_REFUSED */
    "%s refused the login: it took none of the keys ssh offered and asked for no password. "
    "Install your public key there (ssh-copy-id) or load your key into your SSH agent "
    "(ssh-add).",
    /* SSH_KEY_UNKNOWN */
    "The host key of %1$s is not known yet, so Gantrel did not connect: it never accepts a "
    "host key by itself. Connect once with \"%2$s %1$s\" in a terminal, check the key's "
    "fingerprint with the machine's administrator, accept it, then choose the report again.",
    /* SSH_KEY_CHANGED */
    "The host key of %1$s has CHANGED since the last connection, so Gantrel did not connect. "
    "Someone may be intercepting the connection, or the machine was set up again. Check with "
    "its administrator first; then connect once with \"%2$s %1$s\" in a terminal and do what "
    "it says.",
    /* SSH_CONNECTION_LOST */
    "The connection to %s was closed before the report could run.",
    /* SSH_NOT_ANSWERING */
    "%s stopped answering, so ssh gave the connection up. Choose the report again when the "
    "machine answers.",
};

// A view of the caller's buffer, which it does not own. size counts the terminating null and used
// does not, so used stays at or below size - 1 and text + used is where the next piece goes.
typedef struct _TEXTBUFFER {
    PSZ text;
    ULONG size;
    ULONG used;
} TEXTBUFFER;

static void Append(TEXTBUFFER *buffer, PCSZ format, ...)
{
    // Full, or of size 0: further pieces are dropped silently. Without this test, size - 1 below
    // would wrap around for a size of 0.
    if (buffer->used + 1 >= buffer->size)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer->text + buffer->used, buffer->size - buffer->used, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what fitted. With size 10, used 6 and a piece of
    // 8 characters, 3 are written and n is 8; the minimum sets used to 9, on the null, and not to
    // 14.
    if (n > 0)
        buffer->used = std::min<ULONG>(buffer->used + n, buffer->size - 1);
}

// A line worth showing: not empty, not a row of ssh's '@' banner.
static BOOL IsTellingLine(PCSZ line, ULONG length)
{
    // One other character is enough, so a banner row with words between its '@' signs still
    // counts.
    for (ULONG i = 0; i < length; ++i)
        if (line[i] != '@' && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            return TRUE;
    return FALSE;
}

// Whether any line of the text is worth showing.
static BOOL IsTelling(PCSZ text)
{
    for (PCSZ line = text; *line;) {
        // strchrnul gives the terminating null when there is no further line break, so a last line
        // without one is handled like the others and the loop then stops.
        PCSZ end = strchrnul(line, '\n');
        if (IsTellingLine(line, (ULONG)(end - line)))
            return TRUE;
        line = *end ? end + 1 : end;
    }
    return FALSE;
}

// Telling lines of what was written on standard error, CRs dropped: the
// first ones of a tool here, which says first what went wrong and may
// follow with its usage, or the last ones of ssh, whose own words come
// after what the remote side wrote.
static void AppendErrorLines(TEXTBUFFER *buffer, PCSZ errors, BOOL first)
{
    // Pointers into errors, not copies: a line runs on to the end of the text, and only its length
    // says where it stops.
    PCSZ lines[TAIL_LINES];
    ULONG lengths[TAIL_LINES];
    ULONG count = 0;
    for (PCSZ line = errors; *line;) {
        PCSZ end = strchrnul(line, '\n');
        if (IsTellingLine(line, (ULONG)(end - line))) {
            if (count == TAIL_LINES && first)
                break;
            // The window moves on by one line, dropping the oldest. Of 12 telling lines, the last
            // ones kept are 3 to 12, while first keeps 1 to 10.
            if (count == TAIL_LINES) {
                memmove(lines, lines + 1, sizeof lines[0] * (TAIL_LINES - 1));
                memmove(lengths, lengths + 1, sizeof lengths[0] * (TAIL_LINES - 1));
                --count;
            }
            lines[count] = line;
            lengths[count++] = (ULONG)(end - line);
        }
        line = *end ? end + 1 : end;
    }
    // Without a telling line the heading is left out too.
    if (count == 0)
        return;
    Append(buffer, "\n\nThe message was:");
    for (ULONG i = 0; i < count; ++i) {
        Append(buffer, "\n");
        // Written one character at a time through "%c", which lets CRs be left out and keeps a '%'
        // in the message from being read as a format.
        for (ULONG c = 0; c < lengths[i]; ++c)
            if (lines[i][c] != '\r')
                Append(buffer, "%c", lines[i][c]);
    }
}

// A line of standard error that begins with prefix, without its line break.
static std::string LineStarting(PCSZ text, PCSZ prefix)
{
    // The first match wins, and the prefix must stand at the very start of a line. An empty result
    // means there was none, which is what the callers test for.
    for (PCSZ line = text; *line;) {
        PCSZ end = strchrnul(line, '\n');
        if (strncmp(line, prefix, strlen(prefix)) == 0) {
            std::string found(line, end);
            if (!found.empty() && found.back() == '\r')
                found.pop_back();
            return found;
        }
        line = *end ? end + 1 : end;
    }
    return "";
}

static void AppendLostConnection(TEXTBUFFER *buffer, PCSZ destination, const REPORTEND *end)
{
    // Lines that arrived are still in the view, so the user is told that they are only part of the
    // report.
    if (end->lines > 0)
        Append(buffer,
               "The connection to %s was lost after %lu lines of the report: what arrived is "
               "kept, and the report is incomplete.",
               destination, (unsigned long)end->lines);
    else
        Append(buffer, SshExplanations[SSH_CONNECTION_LOST], destination);
}

// ssh failed without a word (a shared connection's client says nothing):
// what the run itself shows of why.
static void AppendSilentSshFailure(TEXTBUFFER *buffer, PCSZ destination, const REPORTEND *end)
{
    // Three keep-alives of five seconds make 15, so a count of 14 already passes as a machine that
    // stopped. A shorter silence is described as a lost connection.
    if (end->quietSeconds >= STOPPED_ANSWERING_SECONDS)
        Append(buffer,
               "%s stopped answering: nothing came from it for %lu seconds, so ssh gave the "
               "connection up. Choose the report again when the machine answers.",
               destination, (unsigned long)end->quietSeconds);
    else
        AppendLostConnection(buffer, destination, end);
}

static void AppendSshFailure(TEXTBUFFER *buffer, const REPORTCOMMAND *command, const REPORTEND *end)
{
    PCSZ destination = command->destination;
    const SSHFAILURE failure = ClassifySshFailure(end->errorTail);
    // SSH_OTHER alone is not silence: when ssh wrote something the table does not know, the last
    // branch gives the general sentence and the caller quotes the lines below it.
    if (failure == SSH_OTHER && !IsTelling(end->errorTail))
        AppendSilentSshFailure(buffer, destination, end);
    else if (failure == SSH_CONNECTION_LOST)
        AppendLostConnection(buffer, destination, end);
    else if (failure == SSH_LOGIN_REFUSED && end->passwordGiven)
        Append(buffer,
               "%s refused the login with the password or passphrase given. Choose the report "
               "again to type it once more.",
               destination);
    else
        Append(buffer, SshExplanations[failure], destination, command->sshCommand);
    // ssh prints the fingerprint of a changed key on a line of its own, so the prefix finds it.
    // For other failures it is not shown.
    std::string fingerprint = LineStarting(end->errorTail, "SHA256:");
    if (failure == SSH_KEY_CHANGED && !fingerprint.empty())
        Append(buffer, "\n\nThe key the machine sent now has the fingerprint %s.",
               fingerprint.c_str());
}

// An rmview that refuses a switch is older than this program; the remote
// side adds its version to what it wrote.
static void AppendRefusedSwitch(TEXTBUFFER *buffer, PCSZ destination, const REPORTEND *end)
{
    std::string version = LineStarting(end->errorTail, "rmview ");
    Append(buffer, "rmview on %s does not know this report: it is older than this Gantrel",
           destination);
    if (!version.empty())
        Append(buffer, " (it says \"%s\")", version.c_str());
    Append(buffer, ". Install a newer rmview there.");
    // Only the first line is quoted, as a usage text may follow it. The + 1 keeps its line break,
    // and the test for npos is needed because npos + 1 would wrap to 0 and quote nothing.
    const size_t lineEnd = end->errors.find('\n');
    const std::string firstLine = end->errors.substr(
        0,
        std::min<size_t>(lineEnd == std::string::npos ? end->errors.size() : lineEnd + 1,
                         REPORT_ERROR_HEAD - 1));
    if (!firstLine.empty())
        Append(buffer, "\n\nThe message was:\n%s", firstLine.c_str());
}

// A negative exitStatus is the signal that ended ssh, as RemoteStatus makes it. message is emptied
// before the status is looked at, so after FALSE it holds an empty string, unless cbMessage is 0.
BOOL DescribeRemoteFailure(const REPORTCOMMAND *command, LONG exitStatus, const REPORTEND *end,
                           PSZ message, ULONG cbMessage)
{
    if (cbMessage == 0)
        return FALSE;
    message[0] = '\0';
    // The same two statuses count as no failure for a local tool in DescribeReportFailure; a
    // change here belongs there too.
    if (exitStatus == 0 || exitStatus == 3)
        return FALSE;
    PCSZ destination = command->destination;
    TEXTBUFFER buffer = {message, cbMessage, 0};
    // Returns before AppendErrorLines, because AppendRefusedSwitch quotes the message itself and
    // it would otherwise appear twice.
    if (exitStatus == 2) {
        AppendRefusedSwitch(&buffer, destination, end);
        return TRUE;
    }
    // 255 is ssh's own failure. 127 and 126 are what a shell returns for a command it cannot find
    // or cannot execute, so they come from the remote side.
    if (exitStatus == 255)
        AppendSshFailure(&buffer, command, end);
    else if (exitStatus == 127)
        Append(&buffer,
               "rmview is not installed on %s, neither on the PATH that a login without a "
               "terminal gets there nor in ~/.local/bin. Install rmview on that machine, or "
               "name it with GANTREL_REMOTE_RMVIEW, and choose the report again.",
               destination);
    else if (exitStatus == 126)
        Append(&buffer, "rmview on %s was found but cannot be run there.", destination);
    else if (exitStatus < 0)
        Append(&buffer, "The report from %s was ended by signal %ld.", destination,
               (long)-exitStatus);
    else
        Append(&buffer, "rmview on %s failed with exit status %ld.", destination, (long)exitStatus);
    // ssh's own words come last, hence the last lines. After a silent failure this adds nothing.
    AppendErrorLines(&buffer, end->errorTail, FALSE);
    return TRUE;
}

// The phrases are set after a colon and before a full stop, so they begin in lower case and carry
// no stop of their own.
static PCSZ StartFailureReason(APIRET rc)
{
    switch (rc) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no executable file of that name was found beside gantrel or on PATH";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_BAD_EXE_FORMAT: return "it is not a program this system can run";
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    default: return "the system could not start it";
    }
}

// How ssh ended: its exit status (the remote command's, or 255 for a failure
// of its own), or minus the signal that ended it.
static LONG RemoteStatus(const RESULTCODES *result)
{
    // Exit status 255 stays 255 and signal 9 becomes -9. Exit statuses are not negative, so the
    // sign alone tells the two apart.
    LONG status = static_cast<LONG>(result->codeResult);
    return result->codeTerminate == TC_EXIT ? status : -status;
}

BOOL DescribeReportFailure(const REPORTCOMMAND *command, const REPORTEND *end, PSZ text,
                           ULONG cbText)
{
    const ULONG size = cbText;
    const RESULTCODES &result = end->result;
    // startRc is tested first because a program that never started has no result to read. A
    // non-empty destination means that the program is ssh.
    if (end->startRc != NO_ERROR && command->destination[0])
        snprintf(text, size, "Cannot start \"%s\" to reach %s: %s.", command->program,
                 command->destination, StartFailureReason(end->startRc));
    else if (end->startRc != NO_ERROR)
        snprintf(text, size, "Cannot start the report tool \"%s\": %s.", command->program,
                 StartFailureReason(end->startRc));
    else if (!end->resultKnown)
        return FALSE;
    else if (command->destination[0])
        return DescribeRemoteFailure(command, RemoteStatus(&result), end, text, size);
    else if (result.codeTerminate == TC_EXIT && (result.codeResult == 0 || result.codeResult == 3))
        return FALSE;
    else if (result.codeTerminate == TC_EXIT)
        snprintf(text, size, "The report tool \"%s\" failed with exit status %u.", command->program,
                 static_cast<unsigned>(result.codeResult));
    else
        snprintf(text, size, "The report tool \"%s\" was ended by signal %u (%s).",
                 command->program, static_cast<unsigned>(result.codeResult),
                 strsignal(static_cast<int>(result.codeResult)));
    // A program that did not start wrote nothing to quote. For the others the buffer takes over
    // behind the sentence already in text, so the lines are added to it and cut at the same size.
    if (end->startRc == NO_ERROR) {
        TEXTBUFFER buffer = {text, size, (ULONG)strlen(text)};
        AppendErrorLines(&buffer, end->errors.c_str(), TRUE);
    }
    return TRUE;
}

// Gives the kept errors whole, where the messages above quote ten lines at most. The note about
// the cut is added only when errorsCut is set, and its leading line break keeps it off the last
// line of the text.
std::string DescribeFailureDetails(const REPORTEND *end)
{
    std::string details = end->errors;
    if (end->errorsCut)
        details += "\n[More was written than is kept here.]";
    return details;
}
