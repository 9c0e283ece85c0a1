// Commands -> Report from another machine, and --host: which machine the
// reports come from. An empty choice is this machine.
#include "gantrel.h"

#include <cstdio>
#include <cstring>

#define TITLE "Gantrel"
#define HOST_CAPTION "Report from another machine"

// The chosen destination; empty while reports come from this machine.
static char RemoteHost[REPORT_HOST_MAX];

PCSZ QueryRemoteHost()
{
    return RemoteHost[0] ? RemoteHost : nullptr;
}

// Refuses what ssh must not be given; an empty destination is this machine.
PCSZ SetRemoteHost(PCSZ destination)
{
    if (destination && *destination)
        if (PCSZ refusal = CheckRemoteHost(destination))
            return refusal;
    snprintf(RemoteHost, sizeof RemoteHost, "%s", destination ? destination : "");
    return nullptr;
}

// The title names the machine of the report in the view, and says when it is
// incomplete; with no report shown, the machine the next one comes from.
void ShowSourceInTitle(HWND hwndFrame)
{
    char source[REPORT_HOST_MAX];
    BOOL incomplete = FALSE;
    if (!QueryShownReport(source, sizeof source, &incomplete))
        snprintf(source, sizeof source, "%s", RemoteHost);
    char title[sizeof TITLE + 3 + REPORT_HOST_MAX + 16];
    snprintf(title, sizeof title, "%s%s%s%s", TITLE, source[0] ? " - " : "", source,
             incomplete ? " (incomplete)" : "");
    WinSetWindowText(hwndFrame, title);
}

// "--host DEST"; FALSE, with one line on standard error, for a refused one.
BOOL ReadCommandLine(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--host") != 0)
            continue;
        PCSZ refusal = i + 1 < argc ? SetRemoteHost(argv[++i]) : "--host needs a machine.";
        if (!refusal && !RemoteHost[0])
            refusal = "No machine is named.";
        if (refusal) {
            char line[REPORT_MESSAGE_MAX];
            int n = snprintf(line, sizeof line, "gantrel: --host: %s\n", refusal);
            ULONG written = 0;
            DosWrite(2, line, (ULONG)n, &written);
            return FALSE;
        }
    }
    return TRUE;
}

static BOOL InitHostDialog(HWND hwnd)
{
    WinSendDlgItemMsg(hwnd, IDC_HOSTNAME, EM_SETTEXTLIMIT, MPFROMSHORT(REPORT_HOST_MAX - 1),
                      MPVOID);
    WinSetDlgItemText(hwnd, IDC_HOSTNAME, RemoteHost);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, IDC_HOSTNAME));
    return TRUE;
}

// A refused destination keeps the dialog open, so it can be corrected.
static void ConfirmHost(HWND hwnd)
{
    char destination[REPORT_HOST_MAX];
    WinQueryDlgItemText(hwnd, IDC_HOSTNAME, sizeof destination, destination);
    if (PCSZ refusal = SetRemoteHost(destination)) {
        WinMessageBox(HWND_DESKTOP, hwnd, refusal, HOST_CAPTION, 0, MB_OK | MB_ERROR | MB_MOVEABLE);
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, IDC_HOSTNAME));
        return;
    }
    WinDismissDlg(hwnd, DID_OK);
}

MRESULT EXPENTRY HostDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG: return MRFROMSHORT(InitHostDialog(hwnd));
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK: ConfirmHost(hwnd); return 0;
        case DID_CANCEL: WinDismissDlg(hwnd, DID_CANCEL); return 0;
        }
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void ChooseHost(HWND hwnd)
{
    if (WinDlgBox(HWND_DESKTOP, hwnd, HostDlgProc, NULLHANDLE, IDD_HOST, nullptr) == DID_OK)
        ShowSourceInTitle(WinQueryWindow(hwnd, QW_PARENT));
}
