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

static const char Usage[] =
    "Usage: gantrel [--host DEST]\n"
    "Shows this machine's hardware resources, or another's over SSH, as rmview\n"
    "reports them: pick a report from the Commands menu.\n"
    "\n"
    "  --host DEST     take the reports from DEST over ssh: a Host alias,\n"
    "                  [user@]host or ssh://[user@]host[:port]\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Environment:\n"
    "  GANTREL_SSH_COMMAND    ssh and options of yours to use instead of \"ssh\"\n"
    "  GANTREL_REMOTE_RMVIEW  the rmview program on the other machine\n"
    "  XDG_RUNTIME_DIR        where the shared ssh connections' sockets live\n"
    "  XDG_STATE_HOME         where the destinations compared with lately are kept\n"
    "\n"
    "See gantrel(1) and rmview(1).\n";

static void WriteLine(ULONG handle, PCSZ text)
{
    ULONG written = 0;
    DosWrite(handle, text, (ULONG)strlen(text), &written);
}

// A command line that cannot be followed: one line saying why, the hint.
static BOOL RefuseCommandLine(PCSZ why, PCSZ what)
{
    char line[REPORT_MESSAGE_MAX];
    snprintf(line, sizeof line, "gantrel: %s%s\nTry 'gantrel --help' for more information.\n", why,
             what);
    WriteLine(2, line);
    return FALSE;
}

static BOOL TakeHost(PCSZ destination)
{
    PCSZ refusal = destination ? SetRemoteHost(destination) : "--host needs a machine.";
    if (!refusal && !RemoteHost[0])
        refusal = "No machine is named.";
    if (!refusal)
        return TRUE;
    char line[REPORT_MESSAGE_MAX];
    snprintf(line, sizeof line, "gantrel: --host: %s\n", refusal);
    WriteLine(2, line);
    return FALSE;
}

// --help and --version answer on standard output and end the program with
// 0, before any window; a wrong command line ends it with 2.
BOOL ReadCommandLine(int argc, char **argv, int *exitCode)
{
    *exitCode = 2;
    for (int i = 1; i < argc; ++i) {
        PCSZ arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            WriteLine(1, Usage);
            *exitCode = 0;
            return FALSE;
        }
        if (strcmp(arg, "--version") == 0 || strcmp(arg, "-V") == 0) {
            WriteLine(1, "gantrel " GANTREL_VERSION "\n");
            *exitCode = 0;
            return FALSE;
        }
        BOOL taken = TRUE;
        if (strcmp(arg, "--host") == 0)
            taken = TakeHost(i + 1 < argc ? argv[++i] : nullptr);
        else if (strncmp(arg, "--host=", 7) == 0)
            taken = TakeHost(arg + 7);
        else if (arg[0] == '-')
            return RefuseCommandLine("unknown option ", arg);
        else
            return RefuseCommandLine("unexpected argument ", arg);
        if (!taken)
            return FALSE;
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
