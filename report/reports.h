// Reports as the window procedure sees them: choosing one, running it, and
// the messages its reading thread posts to the client window.
#pragma once
#include "os2.h"

#include <string>
#include <vector>

#define REPORT_HOST_MAX 256  // longest destination accepted, with its zero
#define REPORT_MESSAGE_MAX 4096  // longest refusal of a destination

// Posted to the client window while a report runs; mp1 is the run.
#define WM_REPORTTEXT (WM_USER + 1)  // more text has arrived
#define WM_REPORTBUSY (WM_USER + 2)  // the run has gone on for a while
#define WM_REPORTEND (WM_USER + 3)  // the tool has ended and its output is read
// ssh asks for a password or passphrase; mp1 is the question's number.
#define WM_REPORTASKPASS (WM_USER + 4)
// One source of report data has answered or failed: mp1 the fetch set, mp2
// the source.
#define WM_REPORTFETCHED (WM_USER + 5)

/* run.cpp */
// The switch of the report that a Commands menu item runs; null for others.
PCSZ ReportSwitch(USHORT command);
// Clears the view and runs the report in it, from the destination (null or
// empty: this machine); a refused destination or a tool that cannot start
// is told in a box owned by hwnd.
void RunReport(HWND hwnd, HWND hwndView, PCSZ destination, PCSZ reportSwitch);
// The report in the view once more, from the machine it came from; nothing
// while one runs or when none is shown.
void RunShownReportAgain(HWND hwnd, HWND hwndView);
void StopReport(HWND hwnd);
void AbandonReport(HWND hwnd);
BOOL ReportRunning();
void ShowReportText(HWND hwnd, MPARAM mp1);
void ShowReportBusy(HWND hwnd, MPARAM mp1);
void EndReport(HWND hwnd, MPARAM mp1);
// The view refused text: told once for a running report, every time for an edit.
void ShowViewOverflow(HWND hwnd);
// Empties the view; the emptied text stays the undo step.
void ClearReportView(HWND hwndView);
// Where the report in the view came from (empty: this machine) and whether
// it is incomplete (stopped, cut short or failed); FALSE when the view
// holds no report.
BOOL QueryShownReport(PSZ source, ULONG cbSource, BOOL *incomplete);
// The machine (empty: this one) and switch of the report in the view; FALSE
// when none is shown or the view shows a comparison.
BOOL QueryShownMachine(PSZ source, ULONG cbSource, PSZ reportSwitch, ULONG cbSwitch);
// The view now shows a comparison of the report, with this title.
void NoteShownComparison(HWND hwndView, PCSZ reportSwitch, PCSZ title);
void NoteShownIncomplete();
// Undoing a clear brought an earlier text back (MLN_TEXTBACK): the shown
// report is again the one that text came from.
void NoteTextBack(HWND hwndView);
// A file name for the report in the view, of its machine, its report and
// the day it ran ("server-irq-2026-12-17.txt"); empty when none is shown.
void QueryReportFileName(PSZ name, ULONG cbName);
// The same for the report's data ("server-irq-2026-12-17.json").
void QueryReportDataFileName(PSZ name, ULONG cbName);

/* compare.cpp */
#define COMPARE_SOURCES_MAX 64
// Compares the report in the view, fetched again from its machine, with the
// sources: "" is this machine, a path starting with '/' a saved file of
// rmview --json, anything else a destination. The sources answer in
// parallel; the view tells which have answered, then shows the differences
// as a report, naming the sources that could not answer and why.
void CompareShownReport(HWND hwnd, HWND hwndView, const PCSZ *sources, ULONG count);
BOOL CompareRunning();
void StopCompare(HWND hwnd);
void AbandonCompare(HWND hwnd);

/* savedata.cpp */
// Saves rmview --json of the report in the view, run again on its machine,
// as the file path; a failure is told in a box. Escape stops it.
void SaveReportData(HWND hwnd, PCSZ path);
BOOL SavingReportData();
void StopSavingReportData(HWND hwnd);
// Ends it at once, the file untouched; for the program's end.
void AbandonSavingReportData(HWND hwnd);

/* destinations.cpp */
// The Host names of the ssh configuration reports use (GANTREL_SSH_COMMAND's
// -F file, else ~/.ssh/config) and the files it includes, in the order
// found, without patterns.
std::vector<std::string> QuerySshHostNames();
// The destinations compared with lately, the latest first.
std::vector<std::string> QueryRecentDestinations();
// Puts these destinations first among the recent ones, kept in the user's
// state folder.
void RememberDestinations(const std::vector<std::string> &used);

/* fetch.cpp */
void NoteFetchEnded(HWND hwnd, MPARAM mp1, MPARAM mp2);

/* askpass.cpp */
// Asks the user ssh's question in a dialog; Cancel stops the report.
void AskPassword(HWND hwnd, MPARAM mp1);

/* command.cpp */
// Why ssh must not be given this destination, or a null pointer when it may.
PCSZ CheckRemoteHost(PCSZ destination);
// The machine a destination names, without "ssh://", user or port.
void QueryDestinationHost(PCSZ destination, PSZ host, ULONG cbHost);
// Ends the shared connection of every destination a report command was built
// for in this process, and stops answering ssh's questions; for the
// program's end.
void CloseRemoteConnections();
