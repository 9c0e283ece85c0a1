// What the program's own sources share: the process-wide statics and the
// command handlers that MainWndProc calls.
#pragma once
#include "os2.h"
#include "commands.h"
#include "remote.h"

extern HAB AnchorBlock;
extern HMQ MessageQueue;
extern HWND ReportView;

MRESULT EXPENTRY MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Starts the program, or another main window of it; returns the frame.
HWND StartGantrel(PHWND phwndClient);

// Report view
void CreateReportView(HWND hwnd);
void ClearReportView();
void DestroyReportView(HWND hwnd);

// Edit commands and menu state
void SelectAllText(HWND hwnd);
void InitFileMenu(HWND hwndMenu);
void InitEditMenu(HWND hwndMenu);
BOOL ShowEditPopup(HWND hwnd, MPARAM mp1);

// Error messages, owned by the client window
void ShowError(HWND hwnd, PCSZ text);

// About box
void ShowAboutBox(HWND hwnd);
MRESULT EXPENTRY AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Pointer shown while the program is busy
void SetBusyPointer();
void RestorePointer();

// Reports, Find and Save
void RunReport(HWND hwnd, PCSZ reportSwitch);
PCSZ ReportSwitch(USHORT command);
void StopReport(HWND hwnd);
void AbandonReport(HWND hwnd);
BOOL ReportRunning();
void ShowReportText(HWND hwnd, MPARAM mp1);
void ShowReportBusy(HWND hwnd, MPARAM mp1);
void EndReport(HWND hwnd, MPARAM mp1);
BOOL NoteReportOverflow();
void FindText(HWND hwnd);
void SaveBufferAs(HWND hwnd);
void SaveReportView(HWND hwnd, PCSZ path);

// The machine reports come from
PCSZ QueryRemoteHost();
PCSZ SetRemoteHost(PCSZ destination);
void ShowHostInTitle(HWND hwndFrame);
BOOL ReadCommandLine(int argc, char **argv);
void ChooseHost(HWND hwnd);
MRESULT EXPENTRY HostDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
