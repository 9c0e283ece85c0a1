// The window procedure's own folder: its process-wide statics and the
// handlers of app/ that MainWndProc calls.
#pragma once
#include "os2.h"
#include "commands.h"
#include "notices.h"
#include "reports.h"
#include "textops.h"

extern HAB AnchorBlock;
extern HMQ MessageQueue;
extern HWND ReportView;

MRESULT EXPENTRY MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Starts the program, or another main window of it; returns the frame.
HWND StartGantrel(PHWND phwndClient);

// Report view
void CreateReportView(HWND hwnd);
void DestroyReportView(HWND hwnd);

// Edit commands and menu state
void SelectAllText(HWND hwnd);
void InitFileMenu(HWND hwndMenu);
void InitEditMenu(HWND hwndMenu);
void InitCommandsMenu(HWND hwndMenu);
BOOL ShowEditPopup(HWND hwnd, MPARAM mp1);

// About box
void ShowAboutBox(HWND hwnd);
MRESULT EXPENTRY AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The machine reports come from
PCSZ QueryRemoteHost();
PCSZ SetRemoteHost(PCSZ destination);
void ShowSourceInTitle(HWND hwndFrame);
// FALSE when the program is to end at once with *exitCode.
BOOL ReadCommandLine(int argc, char **argv, int *exitCode);
void ChooseHost(HWND hwnd);
MRESULT EXPENTRY HostDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Comparing with other machines, and keeping the report as data
void CompareWith(HWND hwnd);
MRESULT EXPENTRY CompareDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void SaveData(HWND hwnd);
