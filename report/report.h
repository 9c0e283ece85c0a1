#pragma once
#include "os2.h"
#include "remote.h"

// Removes the CR of every CR LF pair in text[0, length), in place, wherever
// the pieces of the output happen to end: a CR that ends one piece is held
// back in *heldCr and comes out before the next piece if no LF starts it.
// Returns the new length; text must have room for one byte more than length.
ULONG StripCarriageReturns(char *text, ULONG length, BOOL *heldCr);

// The program and the argument string that run one report, and the machine
// it reports on (empty: this one).
struct REPORTCOMMAND {
    char destination[REMOTE_HOST_MAX];
    char program[REMOTE_TEXT_MAX];
    char inputs[REMOTE_TEXT_MAX];
};
BOOL BuildReportCommand(PCSZ destination, PCSZ reportSwitch, REPORTCOMMAND *command, char *error,
                        ULONG size);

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
BOOL DescribeReportFailure(const REPORTCOMMAND *command, const REPORTEND *end, char *text,
                           ULONG size);
