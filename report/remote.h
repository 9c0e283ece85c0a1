// Reports from another machine: which destinations ssh may be given, the ssh
// command that runs rmview there, and what a failed run means to a person.
#pragma once
#include "os2.h"

#define REMOTE_HOST_MAX 256  // longest destination accepted, with its zero
#define REMOTE_ARG_MAX 64  // most words in one ssh command, the program included
#define REMOTE_TEXT_MAX 4096
#define REMOTE_MESSAGE_MAX 4096

// A command ready to start: argv[0] is the program ("ssh" or the first word of
// GANTREL_SSH_COMMAND), argv[argc] is a null pointer. No word holds a blank,
// so inputs (argv[1] onward joined by blanks) is the same command as an
// argument string for DosStartSession.
typedef struct _REMOTECOMMAND {
    ULONG argc;
    PCSZ argv[REMOTE_ARG_MAX + 1];
    char inputs[REMOTE_TEXT_MAX];
    char text[REMOTE_TEXT_MAX];  // the words themselves
} REMOTECOMMAND, *PREMOTECOMMAND;

// Why ssh must not be given this destination, or a null pointer when it may.
PCSZ CheckRemoteHost(PCSZ destination);

// ssh, in batch mode and reusing one connection per destination, running
// "rmview SWITCH" on the destination. FALSE with the reason in error when the
// destination is refused or the connection folder is unsafe; nothing is run.
BOOL BuildRemoteCommand(PCSZ destination, PCSZ reportSwitch, PREMOTECOMMAND command, PSZ error,
                        ULONG cbError);
// The same options asking the destination's shared connection to end.
BOOL BuildCloseCommand(PCSZ destination, PREMOTECOMMAND command, PSZ error, ULONG cbError);
// Ends the shared connection of every destination a report command was built
// for in this process; for the program's end.
void CloseRemoteConnections();

// What a person is told when a report from the destination ended with this
// exit status (ssh's own, or the remote command's), with the last lines ssh
// wrote on its standard error. FALSE, and no message, for 0 and 3 (a
// complete report and a partial one that says why).
BOOL DescribeRemoteFailure(PCSZ destination, LONG exitStatus, PCSZ errorTail, PSZ message,
                           ULONG cbMessage);
