// What a failed report means to a person: the text of the box that tells of it.
#pragma once
#include "command.h"

// How a run that was not stopped ended: whether the tool started, and how it
// ended, with the first line and the last bytes it wrote to its standard
// error, how many lines of report came, for how long nothing came before
// the end, and whether a password was given.
#define REPORT_ERROR_TAIL 2048
#define REPORT_ERROR_HEAD 256
struct REPORTEND {
    APIRET startRc;
    BOOL resultKnown;
    RESULTCODES result;
    char errorHead[REPORT_ERROR_HEAD];
    char errorTail[REPORT_ERROR_TAIL + 1];
    ULONG lines;
    ULONG quietSeconds;
    BOOL passwordGiven;  // the user answered ssh's question during the run
};

// The text of the box that tells of a failed run; FALSE when the run did
// not fail (it completed or gave a partial report).
BOOL DescribeReportFailure(const REPORTCOMMAND *command, const REPORTEND *end, PSZ text,
                           ULONG cbText);
// What a person is told when a report from the command's destination ended
// with this exit status (ssh's own, or the remote command's; minus a signal),
// with what ssh wrote on its standard error. FALSE, and no message, for 0
// and 3 (a complete report and a partial one that says why).
BOOL DescribeRemoteFailure(const REPORTCOMMAND *command, LONG exitStatus, const REPORTEND *end,
                           PSZ message, ULONG cbMessage);
