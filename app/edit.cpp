// Edit commands and the menu state that follows the view.
#include "gantrel.h"

static HWND MenuBar(HWND hwnd)
{
    return WinWindowFromID(WinQueryWindow(hwnd, QW_PARENT), FID_MENU);
}

static void EnableMenuItem(HWND hwnd, USHORT item, BOOL enable)
{
    WinSendMsg(MenuBar(hwnd), MM_SETITEMATTR, MPFROM2SHORT(item, TRUE),
               MPFROM2SHORT(MIA_DISABLED, enable ? 0 : MIA_DISABLED));
}

// Selecting all also empties the undo history.
void SelectAllText(HWND hwnd)
{
    WinEnableWindowUpdate(hwnd, FALSE);
    ULONG length = LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(length));
    WinInvalidateRect(hwnd, nullptr, TRUE);
    WinEnableWindowUpdate(hwnd, TRUE);
    WinSendMsg(ReportView, MLM_RESETUNDO, MPVOID, MPVOID);
}

void InitFileMenu(HWND hwnd)
{
    ULONG length = LONGFROMMR(
        WinSendMsg(ReportView, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)));
    EnableMenuItem(hwnd, IDM_SAVEAS, length != 0);
}

void InitEditMenu(HWND hwnd)
{
    IPT low = LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), MPVOID));
    IPT high = LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID));
    EnableMenuItem(hwnd, IDM_COPY, low != high);
    MRESULT undo = WinSendMsg(ReportView, MLM_QUERYUNDO, MPVOID, MPVOID);
    EnableMenuItem(hwnd, IDM_UNDO, SHORT1FROMMR(undo) != 0);
}
