// Edit commands and the menu state that follows the view.
#include "gantrel.h"

// The view's context menu: the Edit menu once more, loaded from the same
// template, made ready by InitEditMenu and choosing the same commands.
static HWND EditPopup;

static void EnableMenuItem(HWND hwndMenu, USHORT item, BOOL enable)
{
    WinSendMsg(hwndMenu, MM_SETITEMATTR, MPFROM2SHORT(item, TRUE),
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

void InitFileMenu(HWND hwndMenu)
{
    ULONG length = LONGFROMMR(
        WinSendMsg(ReportView, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)));
    char source[REPORT_HOST_MAX], reportSwitch[16];
    EnableMenuItem(hwndMenu, IDM_SAVEAS, length != 0);
    EnableMenuItem(hwndMenu, IDM_SAVEDATA,
                   !SavingReportData() &&
                       QueryShownMachine(source, sizeof source, reportSwitch, sizeof reportSwitch));
}

void InitEditMenu(HWND hwndMenu)
{
    ULONG format;
    IPT low = LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), MPVOID));
    IPT high = LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID));
    EnableMenuItem(hwndMenu, IDM_CUT, low != high);
    EnableMenuItem(hwndMenu, IDM_COPY, low != high);
    EnableMenuItem(hwndMenu, IDM_PASTE, WinQueryClipbrdFmtInfo(AnchorBlock, CF_TEXT, &format));
    MRESULT undo = WinSendMsg(ReportView, MLM_QUERYUNDO, MPVOID, MPVOID);
    EnableMenuItem(hwndMenu, IDM_UNDO, SHORT1FROMMR(undo) != 0);
}

// Stop only while a report, a comparison or a save of data runs; Run again
// and Compare once a report of one machine is shown.
void InitCommandsMenu(HWND hwndMenu)
{
    char source[REPORT_HOST_MAX], reportSwitch[16];
    const BOOL machineShown =
        QueryShownMachine(source, sizeof source, reportSwitch, sizeof reportSwitch);
    EnableMenuItem(hwndMenu, IDM_STOPREPORT, ReportRunning() || SavingReportData());
    EnableMenuItem(hwndMenu, IDM_RERUN, !ReportRunning() && machineShown);
    EnableMenuItem(hwndMenu, IDM_COMPARE, !ReportRunning() && machineShown);
}

BOOL ShowEditPopup(HWND hwnd, MPARAM mp1)
{
    if (!WinIsWindow(AnchorBlock, EditPopup))
        EditPopup = WinLoadMenu(hwnd, NULLHANDLE, IDM_EDIT);
    return WinPopupMenu(hwnd, hwnd, EditPopup, (SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1),
                        0, PU_HCONSTRAIN | PU_VCONSTRAIN | PU_KEYBOARD | PU_MOUSEBUTTON1);
}
