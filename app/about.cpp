// The About box.
#include "gantrel.h"

// Runs the About box as a modal dialog owned by the given window; OK and Cancel both close it, and
// its result goes unread.
void ShowAboutBox(HWND hwnd)
{
    WinDlgBox(HWND_DESKTOP, hwnd, AboutDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
}

MRESULT EXPENTRY AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
        case DID_CANCEL: WinDismissDlg(hwnd, TRUE); return 0;
        }
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
