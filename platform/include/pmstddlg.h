// The standard file dialog.
#pragma once
#include "os2def.h"

#ifndef CCHMAXPATH
#define CCHMAXPATH 260
#endif

#define FDS_CENTER 0x00000001UL
#define FDS_OPEN_DIALOG 0x00000100UL
#define FDS_SAVEAS_DIALOG 0x00000200UL

typedef struct _FILEDLG {
    ULONG cbSize;
    ULONG fl;
    ULONG ulUser;
    LONG lReturn;  // DID_OK when the user confirmed a name
    LONG lSRC;  // 0, or why the dialog could not run
    PSZ pszTitle;  // null: the default title
    PSZ pszOKButton;  // null: the default button text
    PFNWP pfnDlgProc;
    PSZ pszIType;
    PSZ *papszITypeList;
    PSZ pszIDrive;
    PSZ *papszIDriveList;
    HMODULE hMod;
    CHAR szFullFile[CCHMAXPATH];  // in: initial name; out: the chosen fully qualified name
    PSZ *papszFQFilename;
    ULONG ulFQFCount;
    USHORT usDlgId;
    SHORT x;
    SHORT y;
    SHORT sEAType;
} FILEDLG, *PFILEDLG;

// Runs the dialog modally. Returns a non-null handle when it ran. A name that
// does not fit szFullFile is refused in the dialog, which stays open.
HWND APIENTRY WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild);
