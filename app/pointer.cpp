// The wait pointer around long operations. Without a mouse the pointer is
// hidden by default, so it is shown for the wait pointer to be seen.
#include "gantrel.h"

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
