// The client window procedure: the one dispatcher of the program.
#include "gantrel.h"

// Creates the main window and routes its messages to the handlers in the other modules.
// StartGantrel sets up the anchor block, queue and window class, after which MainWndProc gets the
// messages and passes commands, view notifications and menu openings to Command, Control and
// InitMenu. Handlers that may change which report is shown are wrapped here, so that the frame's
// title is refreshed after them. ReportView, set during WM_CREATE, is the view they work on.
HAB AnchorBlock;
HMQ MessageQueue;

// The view is created with no size, so WM_SIZE is what makes it fill the client window; mp2
// carries the new width and height.
static void SizeReportView(MPARAM mp2)
{
    WinSetWindowPos(ReportView, HWND_TOP, 0, 0, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2),
                    SWP_SIZE | SWP_MOVE);
    WinSetFocus(HWND_DESKTOP, ReportView);
}

// hwnd is the client window, while the title belongs to the frame, its parent.
static void UpdateTitle(HWND hwnd)
{
    ShowSourceInTitle(WinQueryWindow(hwnd, QW_PARENT));
}

static void ShowTextBack(HWND hwnd)
{
    // The title is refreshed after this call, so that it reflects what the call changed about the
    // shown report; the wrappers below keep the same order.
    NoteTextBack(ReportView);
    UpdateTitle(hwnd);
}

static void StartReport(HWND hwnd, PCSZ reportSwitch)
{
    // A null host from QueryRemoteHost stands for this machine.
    RunReport(hwnd, ReportView, QueryRemoteHost(), reportSwitch);
    UpdateTitle(hwnd);
}

static void RunAgain(HWND hwnd)
{
    RunShownReportAgain(hwnd, ReportView);
    UpdateTitle(hwnd);
}

static void FinishReport(HWND hwnd, MPARAM mp1)
{
    EndReport(hwnd, mp1);
    UpdateTitle(hwnd);
}

static void Compare(HWND hwnd)
{
    // Returns also when the user cancels; refreshing the title then does no more than set it
    // again.
    CompareWith(hwnd);
    UpdateTitle(hwnd);
}

static void NoteFetched(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    NoteFetchEnded(hwnd, mp1, mp2);
    UpdateTitle(hwnd);
}

static void ClearText(HWND hwnd)
{
    // While a report runs the command does nothing, so the view is not emptied in the middle of
    // it.
    if (ReportRunning())
        return;
    ClearReportView(ReportView);
    UpdateTitle(hwnd);
}

static void SaveText(HWND hwnd)
{
    char proposed[CCHMAXPATH];
    QueryReportFileName(proposed, sizeof proposed);
    SaveBufferAs(hwnd, ReportView, proposed);
}

static MRESULT Command(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    USHORT command = SHORT1FROMMP(mp1);
    switch (command) {
    case IDM_SAVEAS: SaveText(hwnd); return 0;
    case IDM_SAVEDATA: SaveData(hwnd); return 0;
    // Default handling of WM_CLOSE posts WM_QUIT, which ends the loop in main; the window is
    // destroyed there, after the loop.
    case IDM_EXIT: WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID); return 0;
    case IDM_UNDO: WinSendMsg(ReportView, MLM_UNDO, MPVOID, MPVOID); return 0;
    case IDM_CUT: WinSendMsg(ReportView, MLM_CUT, MPVOID, MPVOID); return 0;
    case IDM_COPY: WinSendMsg(ReportView, MLM_COPY, MPVOID, MPVOID); return 0;
    case IDM_PASTE: WinSendMsg(ReportView, MLM_PASTE, MPVOID, MPVOID); return 0;
    case IDM_CLEAR: ClearText(hwnd); return 0;
    case IDM_FIND: FindText(hwnd, ReportView); return 0;
    case IDM_FINDNEXT: FindNextText(hwnd, ReportView); return 0;
    case IDM_RERUN: RunAgain(hwnd); return 0;
    case IDM_SELECTALL: SelectAllText(hwnd); return 0;
    case IDM_ABOUT: ShowAboutBox(hwnd); return 0;
    case IDM_STOPREPORT: StopReport(hwnd); return 0;
    case IDM_CHOOSE_HOST: ChooseHost(hwnd); return 0;
    case IDM_COMPARE: Compare(hwnd); return 0;
    }
    // Commands not listed above may be reports: ReportSwitch gives the switch to run, or null for
    // a command that is none, which goes to default handling.
    if (PCSZ reportSwitch = ReportSwitch(command)) {
        StartReport(hwnd, reportSwitch);
        return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

static MRESULT Control(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The low half of mp1 is the control's id and the high half its notification code; other
    // controls and codes get default handling.
    if (SHORT1FROMMP(mp1) == ReportViewId) {
        switch (SHORT2FROMMP(mp1)) {
        case MLN_OVERFLOW: ShowViewOverflow(hwnd); return 0;
        case MLN_MEMERROR: ShowError(hwnd, "Cannot allocate memory."); return 0;
        case MLN_TEXTBACK: ShowTextBack(hwnd); return 0;
        }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The menu bar's drop-downs and the view's context menu alike.
static void InitMenu(MPARAM mp1, MPARAM mp2)
{
    // Item states are worked out each time a menu opens, so code that changes the state behind
    // them need not update the menus.
    switch (SHORT1FROMMP(mp1)) {
    case IDM_FILE: InitFileMenu(HWNDFROMMP(mp2)); break;
    case IDM_COMMANDS: InitCommandsMenu(HWNDFROMMP(mp2)); break;
    case IDM_EDIT: InitEditMenu(HWNDFROMMP(mp2)); break;
    }
}

MRESULT EXPENTRY MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_CREATE: CreateReportView(hwnd); return 0;
    case WM_DESTROY: DestroyReportView(hwnd); return 0;
    case WM_SIZE: SizeReportView(mp2); return 0;
    case WM_COMMAND: return Command(hwnd, msg, mp1, mp2);
    case WM_CONTROL: return Control(hwnd, msg, mp1, mp2);
    case WM_INITMENU: InitMenu(mp1, mp2); return 0;
    case WM_CONTEXTMENU: return MRFROMSHORT(ShowEditPopup(hwnd, mp1));
    // Text, busy and password messages go straight to their handlers; the end of a report or a
    // fetch goes through a wrapper that also refreshes the title.
    case WM_REPORTTEXT: ShowReportText(hwnd, mp1); return 0;
    case WM_REPORTBUSY: ShowReportBusy(hwnd, mp1); return 0;
    case WM_REPORTEND: FinishReport(hwnd, mp1); return 0;
    case WM_REPORTASKPASS: AskPassword(hwnd, mp1); return 0;
    case WM_REPORTFETCHED: NoteFetched(hwnd, mp1, mp2); return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The anchor block, the message queue and the window class are made once;
// each call makes a main window.
HWND StartGantrel(PHWND phwndClient)
{
    ULONG flCreate = FCF_STANDARD;

    if (!AnchorBlock) {
        AnchorBlock = WinInitialize(0);
        // AnchorBlock stays null on failure, so a later call tries again from the start.
        if (AnchorBlock == NULLHANDLE)
            return NULLHANDLE;
        // The queue must exist before a window is created, and the class be registered before it
        // is named below.
        MessageQueue = WinCreateMsgQueue(AnchorBlock, 0);
        WinRegisterClass(AnchorBlock, "Gantrel", MainWndProc, CS_SIZEREDRAW, 0);
    }
    // WM_CREATE is handled within this call, so ReportView is set by the time the frame is
    // returned.
    return WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flCreate, "Gantrel", "Gantrel", 0,
                              NULLHANDLE, ID_MAINWND, phwndClient);
}
