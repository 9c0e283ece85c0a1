// The error box and the wait pointer. Without a mouse the pointer is hidden
// by default, so it is shown for the wait pointer to be seen.
#include "notices.h"

void ShowError(HWND hwnd, PCSZ text)
{
    ShowErrorDetails(hwnd, text, nullptr);
}

void ShowErrorDetails(HWND hwnd, PCSZ text, PCSZ details)
{
    WinMessageBoxDetails(HWND_DESKTOP, hwnd, text, "Error", details, 0,
                         MB_OK | MB_ERROR | MB_MOVEABLE);
}

void SetBusyPointer()
{
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    if (WinQuerySysValue(HWND_DESKTOP, SV_MOUSEPRESENT) == 0)
        WinShowPointer(HWND_DESKTOP, TRUE);
}

void RestorePointer()
{
    if (WinQuerySysValue(HWND_DESKTOP, SV_MOUSEPRESENT) == 0)
        WinShowPointer(HWND_DESKTOP, FALSE);
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
}
