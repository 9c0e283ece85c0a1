// Dialogs built from templates, their controls (static text, icon, entry
// field, push button, check box), the modal loop, and message boxes.
#pragma once
#include "os2def.h"
#include "pmres.h"

#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xFFFF

// Static control styles.
#define SS_TEXT 0x0001
#define SS_GROUPBOX 0x0002
#define SS_ICON 0x0003
#define DT_LEFT 0x0000
#define DT_CENTER 0x0100
#define DT_RIGHT 0x0200
#define DT_TOP 0x0000
#define DT_VCENTER 0x0400
#define DT_BOTTOM 0x0800
#define DT_WORDBREAK 0x4000

// Button styles and messages.
#define BS_PUSHBUTTON 0x0000
#define BS_AUTOCHECKBOX 0x0004  // a check box that checks and unchecks itself
#define BS_DEFAULT 0x0400
#define BM_CLICK 0x0120  // presses the button as a click would
#define BM_QUERYCHECK 0x0124  // a check box: 1 checked, 0 not
#define BM_SETCHECK 0x0125  // mp1 = 1 to check, 0 not; returns the old state

// Entry field styles and messages.
#define ES_AUTOSCROLL 0x0004
#define ES_MARGIN 0x0008
#define ES_READONLY 0x0040
#define ES_UNREADABLE 0x0080  // each character shown as a mark: for passwords
#define EM_SETTEXTLIMIT 0x0143  // mp1 = maximum number of characters
#define EM_QUERYTEXTLIMIT 0x0144

// Dialog windows.
ULONG APIENTRY WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod,
                         ULONG idDlg, PVOID pCreateParams);
HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod,
                         ULONG idDlg, PVOID pCreateParams);
ULONG APIENTRY WinProcessDlg(HWND hwndDlg);
BOOL APIENTRY WinDismissDlg(HWND hwndDlg, ULONG usResult);
MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT APIENTRY WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL APIENTRY WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
ULONG APIENTRY WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer);

// Message boxes.
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_CANCEL 0x0006
#define MB_YESNO 0x0004
#define MB_QUERY 0x0010
#define MB_WARNING 0x0020
#define MB_INFORMATION 0x0030
#define MB_ERROR 0x0040
#define MB_MOVEABLE 0x4000

#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_YES 6
#define MBID_NO 7
#define MBID_ERROR 0xFFFF

ULONG APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                             ULONG idWindow, ULONG flStyle);
// The same box with a longer text the user can open under it ("Show
// Details..."): all of what a tool wrote, say. No details: a plain box.
ULONG APIENTRY WinMessageBoxDetails(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                                    PCSZ pszDetails, ULONG idWindow, ULONG flStyle);
