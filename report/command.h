// The command that runs a report: rmview here, or ssh running it on another
// machine, as a program and its argument string.
#pragma once
#include "reports.h"

#include <string>

#define COMMAND_TEXT_MAX 4096

// The session service splits the argument string at blanks, so every word is
// checked for blanks as it is added: a command that holds one is refused
// before anything runs.
struct REPORTCOMMAND {
    char destination[REPORT_HOST_MAX];  // empty: this machine
    char program[COMMAND_TEXT_MAX];
    char inputs[COMMAND_TEXT_MAX];  // the arguments, separated by one blank
    char sshCommand[COMMAND_TEXT_MAX];  // ssh and the user's own options, before Gantrel's
};

// rmview SWITCH here, or ssh in batch mode, reusing one connection per
// destination, running it there. FALSE with the reason in error when the
// destination is refused, a word holds a blank or the connection folder is
// unsafe; nothing is run.
BOOL BuildReportCommand(PCSZ destination, PCSZ reportSwitch, REPORTCOMMAND *command, PSZ error,
                        ULONG cbError);
// The same with rmview writing the report as data (--json), for comparing
// and keeping.
BOOL BuildDataCommand(PCSZ destination, PCSZ reportSwitch, REPORTCOMMAND *command, PSZ error,
                      ULONG cbError);
// rmview here comparing saved data: rmview --diff FILE...
BOOL BuildDiffCommand(const PCSZ *files, ULONG count, REPORTCOMMAND *command, PSZ error,
                      ULONG cbError);
// The configuration file ssh reads for reports: the one GANTREL_SSH_COMMAND
// names with -F, or the user's own.
std::string QuerySshConfigPath();
// The same ssh options asking the destination's shared connection to end.
BOOL BuildCloseCommand(PCSZ destination, REPORTCOMMAND *command, PSZ error, ULONG cbError);
