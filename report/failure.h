// What a failed report means to a person: the text of the box that tells of it.
#pragma once
#include "command.h"

// How a run that was not stopped ended: whether the tool started, and how it
// ended, with the last bytes it wrote to its standard error.
#define REPORT_ERROR_TAIL 2048
struct REPORTEND {
    APIRET startRc;
    BOOL resultKnown;
    RESULTCODES result;
    char errorTail[REPORT_ERROR_TAIL + 1];
};

// The text of the box that tells of a failed run; FALSE when the run did
// not fail (it completed or gave a partial report).
BOOL DescribeReportFailure(const REPORTCOMMAND *command, const REPORTEND *end, PSZ text,
                           ULONG cbText);
// What a person is told when a report from the destination ended with this
// exit status (ssh's own, or the remote command's), with the last lines ssh
// wrote on its standard error. FALSE, and no message, for 0 and 3 (a
// complete report and a partial one that says why).
BOOL DescribeRemoteFailure(PCSZ destination, LONG exitStatus, PCSZ errorTail, PSZ message,
                           ULONG cbMessage);
