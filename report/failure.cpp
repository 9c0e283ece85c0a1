// What a failed report means to a person: why the tool did not start, how it
// or ssh ended, and the last lines it wrote on its standard error.
#include "failure.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#define TAIL_LINES 10

typedef enum {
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
    for (const auto &saying : SshSayings)
        if (strstr(errorTail, saying.said))
            return saying.failure;
    return SSH_OTHER;
}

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

// The last telling lines of what was written on standard error, CRs
// dropped: the one tail that every failure box shows.
static void AppendErrorTail(TEXTBUFFER *buffer, PCSZ errorTail)
{
    PCSZ lines[TAIL_LINES];
    ULONG lengths[TAIL_LINES];
    ULONG count = 0;
    for (PCSZ line = errorTail; *line;) {
        PCSZ end = strchrnul(line, '\n');
        if (IsTellingLine(line, (ULONG)(end - line))) {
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
    if (count == 0)
        return;
    Append(buffer, "\n\nThe message was:");
    for (ULONG i = 0; i < count; ++i) {
        Append(buffer, "\n");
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
    message[0] = '\0';
    if (exitStatus == 0 || exitStatus == 3)
        return FALSE;
    if (!errorTail)
        errorTail = "";
    TEXTBUFFER buffer = {message, cbMessage, 0};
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
    AppendErrorTail(&buffer, errorTail);
    return TRUE;
}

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
    LONG status = static_cast<LONG>(result->codeResult);
    return result->codeTerminate == TC_EXIT ? status : -status;
}

BOOL DescribeReportFailure(const REPORTCOMMAND *command, const REPORTEND *end, PSZ text,
                           ULONG cbText)
{
    const ULONG size = cbText;
    const RESULTCODES &result = end->result;
    if (end->startRc != NO_ERROR && command->destination[0])
        snprintf(text, size, "Cannot start \"%s\" to reach %s: %s.", command->program,
                 command->destination, StartFailureReason(end->startRc));
    else if (end->startRc != NO_ERROR)
        snprintf(text, size, "Cannot start the report tool \"%s\": %s.", command->program,
                 StartFailureReason(end->startRc));
    else if (!end->resultKnown)
        return FALSE;
    else if (command->destination[0])
        return DescribeRemoteFailure(command->destination, RemoteStatus(&result), end->errorTail,
                                     text, size);
    else if (result.codeTerminate == TC_EXIT && (result.codeResult == 0 || result.codeResult == 3))
        return FALSE;
    else if (result.codeTerminate == TC_EXIT)
        snprintf(text, size, "The report tool \"%s\" failed with exit status %u.", command->program,
                 static_cast<unsigned>(result.codeResult));
    else
        snprintf(text, size, "The report tool \"%s\" was ended by signal %u (%s).",
                 command->program, static_cast<unsigned>(result.codeResult),
                 strsignal(static_cast<int>(result.codeResult)));
    if (end->startRc == NO_ERROR) {
        TEXTBUFFER buffer = {text, size, (ULONG)strlen(text)};
        AppendErrorTail(&buffer, end->errorTail);
    }
    return TRUE;
}
