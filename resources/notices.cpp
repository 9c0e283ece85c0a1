// The error box, the words for a file error, and the wait pointer. Without a mouse the pointer is
// hidden by default, so it is shown for the wait pointer to be seen.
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

PCSZ DescribeFileError(APIRET rc)
{
    switch (rc) {
    case ERROR_DISK_FULL: return "No space left on device";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "No such file or directory";
    case ERROR_FILENAME_EXCED_RANGE: return "File name too long";
    case ERROR_FILE_TOO_LARGE: return "File too large";
    case ERROR_TOO_MANY_OPEN_FILES: return "Too many open files";
    case ERROR_NOT_ENOUGH_MEMORY: return "Cannot allocate memory";
    case ERROR_BROKEN_PIPE: return "Broken pipe";
    case ERROR_OPEN_FAILED: return "It cannot be opened for writing";
    default: return "Input/output error";
    }
}
