// What a failed report means to a person: the text of the box that tells of it.
#pragma once
#include "command.h"

#include <string>

// How a run that was not stopped ended: whether the tool started, and how it
// ended, with the last bytes it wrote to its standard
// error and the whole of it up to a limit, how many lines of report came,
// for how long nothing came before the end, and whether a password was
// given.
#define REPORT_ERROR_TAIL 2048
#define REPORT_ERROR_HEAD 256  // of its first line, in a box
#define REPORT_ERRORS_KEPT (64 * 1024)  // of standard error, for the box's details
struct REPORTEND {
    APIRET startRc;
    BOOL resultKnown;
    RESULTCODES result;
    char errorTail[REPORT_ERROR_TAIL + 1];
    ULONG lines;
    ULONG quietSeconds;
    BOOL passwordGiven;  // the user answered ssh's question during the run
    std::string errors;  // the first REPORT_ERRORS_KEPT bytes of standard error
    BOOL errorsCut;  // and more came
};

// The text of the box that tells of a failed run; FALSE when the run did
// not fail (it completed or gave a partial report).
BOOL DescribeReportFailure(const REPORTCOMMAND *command, const REPORTEND *end, PSZ text,
                           ULONG cbText);
// The box's details: all of standard error that was kept, and whether more came.
std::string DescribeFailureDetails(const REPORTEND *end);
// What a person is told when a report from the command's destination ended
// with this exit status (ssh's own, or the remote command's; minus a signal),
// with what ssh wrote on its standard error. FALSE, and no message, for 0
// and 3 (a complete report and a partial one that says why).
BOOL DescribeRemoteFailure(const REPORTCOMMAND *command, LONG exitStatus, const REPORTEND *end,
                           PSZ message, ULONG cbMessage);
