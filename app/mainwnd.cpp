// The client window procedure: the one dispatcher of the program.
#include "gantrel.h"

HAB AnchorBlock;

void ShowError(HWND hwnd, PCSZ text)
{
    WinMessageBox(HWND_DESKTOP, hwnd, text, "Error", 0, MB_OK | MB_ERROR | MB_MOVEABLE);
}

static void SizeReportView(MPARAM mp2)
{
    WinSetWindowPos(ReportView, HWND_TOP, 0, 0, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2),
                    SWP_SIZE | SWP_MOVE);
    WinSetFocus(HWND_DESKTOP, ReportView);
}

static MRESULT Command(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    USHORT command = SHORT1FROMMP(mp1);
    switch (command) {
    case IDM_SAVEAS: SaveBufferAs(hwnd); return 0;
    case IDM_EXIT: WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID); return 0;
    case IDM_UNDO: WinSendMsg(ReportView, MLM_UNDO, MPVOID, MPVOID); return 0;
    case IDM_CUT: WinSendMsg(ReportView, MLM_CUT, MPVOID, MPVOID); return 0;
    case IDM_COPY: WinSendMsg(ReportView, MLM_COPY, MPVOID, MPVOID); return 0;
    case IDM_PASTE: WinSendMsg(ReportView, MLM_PASTE, MPVOID, MPVOID); return 0;
    case IDM_CLEAR: ClearReportView(); return 0;
    case IDM_FIND: FindText(hwnd); return 0;
    case IDM_SELECTALL: SelectAllText(hwnd); return 0;
    case IDM_ABOUT: ShowAboutBox(hwnd); return 0;
    }
    if (PCSZ reportSwitch = ReportSwitch(command)) {
        RunReport(hwnd, reportSwitch);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

static MRESULT Control(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (SHORT1FROMMP(mp1) == ReportViewId) {
        switch (SHORT2FROMMP(mp1)) {
        case MLN_OVERFLOW: ShowError(hwnd, "File too large."); return 0;
        case MLN_MEMERROR: ShowError(hwnd, "Cannot allocate memory."); return 0;
        }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The menu bar's drop-downs and the view's context menu alike.
static void InitMenu(MPARAM mp1, MPARAM mp2)
{
    switch (SHORT1FROMMP(mp1)) {
    case IDM_FILE: InitFileMenu(HWNDFROMMP(mp2)); break;
    case IDM_EDIT: InitEditMenu(HWNDFROMMP(mp2)); break;
    }
}

MRESULT EXPENTRY MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE: CreateReportView(hwnd); return 0;
    case WM_DESTROY: WinDestroyWindow(ReportView); return 0;
    case WM_SIZE: SizeReportView(mp2); return 0;
    case WM_COMMAND: return Command(hwnd, msg, mp1, mp2);
    case WM_CONTROL: return Control(hwnd, msg, mp1, mp2);
    case WM_INITMENU: InitMenu(mp1, mp2); return 0;
    case WM_CONTEXTMENU: return MRFROMSHORT(ShowEditPopup(hwnd, mp1));
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
