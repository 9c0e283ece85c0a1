// Choosing and running a report, window side: starting the tool and showing
// what it writes.
//
// The tool runs in a session of its own with its standard output and error
// on two pipes. Its reading thread (read.cpp) posts the client window
// WM_REPORTTEXT as text arrives; the window procedure moves the text into
// the view, so the window answers the user all along. WM_REPORTEND says the
// tool has ended and its output is read. The first part of a long output
// is shown as it arrives; all of it is also gathered into a text the view
// shows at once at the end, so the window thread never grows a large text
// itself. Escape ends the tool and the run then ends as any other; another
// report or the end of the program abandon the run at once.
#include "read.h"
#include "askpass.h"
#include "fetch.h"
#include "commands.h"
#include "notices.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#define SHOW_BUDGET (256 * 1024)  // text moved into the view per message

// clang-format off
static const struct {
    USHORT command;
    PCSZ reportSwitch;
} Reports[] = {
    {IDM_PHYSICAL, "/P"},
    {IDM_PHYSICAL_PLANAR, "/P1"},
    {IDM_DRIVER, "/D"},
    {IDM_DRIVER_SNOOPERS, "/DA"},
    {IDM_DRIVER_PLANAR, "/D1"},
    {IDM_DETECTED_CURRENT, "/DC"},
    {IDM_DETECTED_PREVIOUS, "/DP"},
    {IDM_LOGICAL, "/L"},
    {IDM_CLAIMED_IRQ, "/IRQ"},
    {IDM_CLAIMED_IO, "/IO"},
    {IDM_CLAIMED_IO_ALL, "/IOA"},
    {IDM_CLAIMED_DMA, "/DMA"},
    {IDM_CLAIMED_MEM, "/MEM"},
    {IDM_HW_TREE, "/HW"},
};
// clang-format on

// The report the view shows: where it came from, which report, when it was
// run, and whether it is whole. The title and Save As follow it, not the
// machine chosen for the next report.
struct SHOWNREPORT {
    BOOL shown;
    ULONG tag;  // the view's word for its text
    char source[REPORT_HOST_MAX];  // empty: this machine
    char reportSwitch[16];
    time_t started;
    BOOL incomplete;
    BOOL comparison;  // source then names the report and the sources compared
};
static SHOWNREPORT Shown;
// Reports whose text a clear set aside, by tag: an undo may bring one back.
// The oldest are forgotten; their text then counts as no report's.
#define CLEARED_KEPT 256
static std::map<ULONG, SHOWNREPORT> ClearedReports;
static ULONG LastTag;

static REPORTRUN *Running;
static HWND View;  // the view the running report goes into
static ULONG LastSerial;
static IPT ReportEndsAt;  // where the next piece goes in the view
static BOOL BusyShown;
static BOOL RefreshHeld;

PCSZ ReportSwitch(USHORT command)
{
    for (const auto &report : Reports)
        if (report.command == command)
            return report.reportSwitch;
    return nullptr;
}

BOOL ReportRunning()
{
    return Running != nullptr || CompareRunning();
}

void ClearReportView(HWND hwndView)
{
    if (Shown.shown) {
        ClearedReports[Shown.tag] = Shown;
        if (ClearedReports.size() > CLEARED_KEPT)
            ClearedReports.erase(ClearedReports.begin());
    }
    Shown.shown = FALSE;
    WinSendMsg(hwndView, MLM_DISABLEREFRESH, MPVOID, MPVOID);
    ULONG length = LONGFROMMR(WinSendMsg(hwndView, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    WinSendMsg(hwndView, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(length));
    WinSendMsg(hwndView, MLM_CLEAR, MPVOID, MPVOID);
    WinSendMsg(hwndView, MLM_SETCHANGED, MPFROMSHORT(FALSE), MPVOID);
    WinSendMsg(hwndView, MLM_ENABLEREFRESH, MPVOID, MPVOID);
}

// Starts the tool with standard input, output and error on new pipes: the
// three handles are pointed at the pipes for the start and restored
// afterwards. Nothing is written to the input; it stays open while the run
// lasts, and its end tells a remote session to end.
APIRET StartReportSession(const REPORTCOMMAND *command, const HFILE standard[3], PULONG session,
                          PID *pid)
{
    HFILE saved[3] = {NEW_HANDLE, NEW_HANDLE, NEW_HANDLE};
    STARTDATA sd = {};
    for (HFILE handle = 0; handle < 3; ++handle) {
        HFILE target = handle;
        DosDupHandle(handle, &saved[handle]);
        DosDupHandle(standard[handle], &target);
    }

    sd.Length = sizeof sd;
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_FORE;
    sd.TraceOpt = SSF_TRACEOPT_NONE;
    sd.PgmName = (PSZ)command->program;
    sd.PgmInputs = (PBYTE)command->inputs;
    sd.InheritOpt = SSF_INHERTOPT_PARENT;
    if (command->destination[0] && PasswordAnswersReady())
        sd.Environment = QuerySshEnvironment();
    sd.SessionType = SSF_TYPE_WINDOWABLEVIO;
    sd.PgmControl = SSF_CONTROL_MINIMIZE;
    APIRET rc = DosStartSession(&sd, session, pid);

    for (HFILE handle = 0; handle < 3; ++handle) {
        HFILE target = handle;
        DosDupHandle(saved[handle], &target);
        DosClose(saved[handle]);
    }
    return rc;
}

static APIRET StartReportTool(REPORTRUN *run)
{
    HFILE childEnds[3] = {NEW_HANDLE, NEW_HANDLE, NEW_HANDLE};
    DosCreatePipe(&childEnds[0], &run->input, 1);
    DosCreatePipe(&run->output, &childEnds[1], READ_SIZE);
    DosCreatePipe(&run->errors, &childEnds[2], REPORT_ERROR_TAIL);
    DosCreatePipe(&run->wakeRead, &run->wakeWrite, 1);
    APIRET rc = StartReportSession(&run->command, childEnds, &run->session, &run->pid);
    for (HFILE end : childEnds)
        DosClose(end);
    return rc;
}

// The end of the input: a remote session ends all it started.
static void CloseReportInput(REPORTRUN *run)
{
    if (run->input != NEW_HANDLE)
        DosClose(run->input);
    run->input = NEW_HANDLE;
}

static void CloseReportRun(REPORTRUN *run)
{
    CloseReportInput(run);
    for (HFILE handle : {run->output, run->errors, run->wakeRead, run->wakeWrite})
        if (handle != NEW_HANDLE)
            DosClose(handle);
    MleFreeLoad(run->load);
    delete run;
}

static void ShowFailure(HWND hwnd, const REPORTCOMMAND *command, const REPORTEND *end)
{
    char text[REPORT_ERROR_TAIL + REPORT_MESSAGE_MAX];
    if (DescribeReportFailure(command, end, text, sizeof text))
        ShowErrorDetails(hwnd, text, DescribeFailureDetails(end).c_str());
}

// The view is the user's again: editable, the cursor and the first line at the top.
static void ReleaseReportView()
{
    if (RefreshHeld)
        WinSendMsg(View, MLM_ENABLEREFRESH, MPVOID, MPVOID);
    RefreshHeld = FALSE;
    WinSendMsg(View, MLM_SETREADONLY, MPFROMSHORT(FALSE), MPVOID);
    WinSendMsg(View, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    if (BusyShown)
        RestorePointer();
    BusyShown = FALSE;
}

// Escape: the tool is ended, and the run ends as any run does, with all the
// tool wrote and no word of how it ended.
void StopReport(HWND hwnd)
{
    StopCompare(hwnd);
    StopSavingReportData(hwnd);
    if (!Running)
        return;
    Running->stoppedByUser = TRUE;
    CloseReportInput(Running);
    DosStopSession(STOP_SESSION_SPECIFIED, Running->session);
}

// Ends the running report, if any, at once: the view keeps what it shows.
void AbandonReport(HWND hwnd)
{
    AbandonCompare(hwnd);
    REPORTRUN *run = Running;
    if (!run)
        return;
    Running = nullptr;
    {
        std::lock_guard<std::mutex> hold(run->lock);
        run->stopping = TRUE;
        run->room.notify_all();
    }
    ULONG written = 0;
    CloseReportInput(run);
    DosStopSession(STOP_SESSION_SPECIFIED, run->session);
    DosWrite(run->wakeWrite, "", 1, &written);
    DosWaitThread(&run->reader, DCWW_WAIT);
    CloseReportRun(run);
    ReleaseReportView();
}

void RunReport(HWND hwnd, HWND hwndView, PCSZ destination, PCSZ reportSwitch)
{
    REPORTCOMMAND command;
    char error[REPORT_MESSAGE_MAX];
    if (destination && *destination)
        StartPasswordAnswers(hwnd);
    if (!BuildReportCommand(destination, reportSwitch, &command, error, sizeof error)) {
        ShowError(hwnd, error);
        return;
    }
    AbandonReport(hwnd);
    View = hwndView;
    auto *run = new REPORTRUN;
    run->hwnd = hwnd;
    run->load = MleCreateLoad(View);  // without it, all is shown as it arrives
    run->serial = ++LastSerial;
    run->command = command;
    run->passwordsBefore = QueryPasswordsGiven();
    run->end.startRc = StartReportTool(run);
    const BOOL reading = run->end.startRc == NO_ERROR &&
        DosCreateThread(&run->reader, ReadReport, run, CREATE_READY, 0) == NO_ERROR;
    // The old report is set aside while the tool runs, under a held refresh:
    // a short report is then painted once, in the old one's place.
    WinSendMsg(View, MLM_DISABLEREFRESH, MPVOID, MPVOID);
    RefreshHeld = TRUE;
    ClearReportView(View);
    if (!reading) {
        if (run->end.startRc == NO_ERROR)
            DosStopSession(STOP_SESSION_SPECIFIED, run->session);
        REPORTEND end = run->end;
        REPORTCOMMAND failed = run->command;
        CloseReportRun(run);
        ReleaseReportView();
        ShowFailure(hwnd, &failed, &end);
        return;
    }
    Running = run;
    Shown.shown = TRUE;
    Shown.tag = ++LastTag;
    WinSendMsg(View, MLM_SETTAG, MPFROMLONG(Shown.tag), MPVOID);
    snprintf(Shown.source, sizeof Shown.source, "%s", command.destination);
    snprintf(Shown.reportSwitch, sizeof Shown.reportSwitch, "%s", reportSwitch);
    Shown.started = time(nullptr);
    Shown.incomplete = FALSE;
    Shown.comparison = FALSE;
    ReportEndsAt = 0;
    WinSendMsg(View, MLM_SETREADONLY, MPFROMSHORT(TRUE), MPVOID);
}

static REPORTRUN *RunOf(MPARAM mp1)
{
    return Running && Running->serial == LONGFROMMP(mp1) ? Running : nullptr;
}

// Moves what has arrived into the view, in the order it came. The view may
// be full: the overflow notice then comes back to the window, which tells
// the run, and nothing more goes in. A box shown meanwhile runs a loop that
// may end the run, so the run is looked up again before each piece.
static void ShowPieces(REPORTRUN *run, ULONG budget)
{
    const ULONG serial = run->serial;
    std::deque<std::string> pieces;
    {
        std::lock_guard<std::mutex> hold(run->lock);
        for (ULONG taken = 0; taken < budget && !run->pieces.empty(); run->pieces.pop_front()) {
            taken += static_cast<ULONG>(run->pieces.front().size());
            run->queued -= static_cast<ULONG>(run->pieces.front().size());
            pieces.push_back(std::move(run->pieces.front()));
        }
        // The rest waits for its own message, so the window's events come between.
        run->textPosted = !run->pieces.empty() &&
            WinPostMsg(run->hwnd, WM_REPORTTEXT, MPFROMLONG(run->serial), MPVOID);
        run->room.notify_all();
    }
    for (std::string &piece : pieces) {
        run = RunOf(MPFROMLONG(serial));
        if (!run || run->overflowed)
            return;
        WinSendMsg(View, MLM_SETIMPORTEXPORT, MPFROMP(piece.data()), MPFROMLONG(piece.size()));
        WinSendMsg(View, MLM_IMPORT, MPFROMP(&ReportEndsAt), MPFROMLONG(piece.size()));
    }
}

void ShowReportText(HWND, MPARAM mp1)
{
    if (REPORTRUN *run = RunOf(mp1))
        ShowPieces(run, SHOW_BUDGET);
}

void ShowReportBusy(HWND, MPARAM mp1)
{
    if (!RunOf(mp1) || BusyShown)
        return;
    SetBusyPointer();
    BusyShown = TRUE;
    WinSendMsg(View, MLM_ENABLEREFRESH, MPVOID, MPVOID);
    RefreshHeld = FALSE;
}

void EndReport(HWND hwnd, MPARAM mp1)
{
    REPORTRUN *run = RunOf(mp1);
    if (!run)
        return;
    ShowPieces(run, 0xFFFFFFFF);  // all that is left
    if (RunOf(mp1) == run && run->gathered)
        WinSendMsg(View, MLM_LOAD, MPFROMP(run->load), MPVOID);
    if (RunOf(mp1) != run)
        return;
    Running = nullptr;
    DosWaitThread(&run->reader, DCWW_WAIT);
    REPORTEND end = run->end;
    end.passwordGiven = QueryPasswordsGiven() != run->passwordsBefore;
    REPORTCOMMAND command = run->command;
    const BOOL stoppedByUser = run->stoppedByUser;
    Shown.incomplete = stoppedByUser || run->overflowed;
    CloseReportRun(run);
    ReleaseReportView();
    char text[REPORT_ERROR_TAIL + REPORT_MESSAGE_MAX];
    if (stoppedByUser || !DescribeReportFailure(&command, &end, text, sizeof text))
        return;
    Shown.incomplete = TRUE;
    ShowErrorDetails(hwnd, text, DescribeFailureDetails(&end).c_str());
}

void RunShownReportAgain(HWND hwnd, HWND hwndView)
{
    if (ReportRunning() || !Shown.shown || Shown.comparison)
        return;
    char source[sizeof Shown.source], reportSwitch[sizeof Shown.reportSwitch];
    memcpy(source, Shown.source, sizeof source);
    memcpy(reportSwitch, Shown.reportSwitch, sizeof reportSwitch);
    RunReport(hwnd, hwndView, source, reportSwitch);
}

void NoteTextBack(HWND hwndView)
{
    const ULONG tag = LONGFROMMR(WinSendMsg(hwndView, MLM_QUERYTAG, MPVOID, MPVOID));
    auto cleared = ClearedReports.find(tag);
    Shown.shown = FALSE;
    if (tag == 0 || cleared == ClearedReports.end())
        return;
    Shown = cleared->second;
    ClearedReports.erase(cleared);
}

BOOL QueryShownReport(PSZ source, ULONG cbSource, BOOL *incomplete)
{
    if (!Shown.shown)
        return FALSE;
    snprintf(source, cbSource, "%s", Shown.source);
    *incomplete = Shown.incomplete;
    return TRUE;
}

BOOL QueryShownMachine(PSZ source, ULONG cbSource, PSZ reportSwitch, ULONG cbSwitch)
{
    if (!Shown.shown || Shown.comparison)
        return FALSE;
    snprintf(source, cbSource, "%s", Shown.source);
    snprintf(reportSwitch, cbSwitch, "%s", Shown.reportSwitch);
    return TRUE;
}

void NoteShownComparison(HWND hwndView, PCSZ reportSwitch, PCSZ title)
{
    Shown.shown = TRUE;
    Shown.tag = ++LastTag;
    WinSendMsg(hwndView, MLM_SETTAG, MPFROMLONG(Shown.tag), MPVOID);
    snprintf(Shown.source, sizeof Shown.source, "%s", title);
    snprintf(Shown.reportSwitch, sizeof Shown.reportSwitch, "%s", reportSwitch);
    Shown.started = time(nullptr);
    Shown.incomplete = FALSE;
    Shown.comparison = TRUE;
}

void NoteShownIncomplete()
{
    Shown.incomplete = TRUE;
}

// The kernel's name for this machine, read as any file is.
static void QueryThisMachine(PSZ name, ULONG cbName)
{
    HFILE file;
    ULONG action = 0, got = 0;
    name[0] = '\0';
    if (DosOpen("/proc/sys/kernel/hostname", &file, &action, 0, FILE_NORMAL,
                OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
        return;
    if (DosRead(file, name, cbName - 1, &got) != NO_ERROR)
        got = 0;
    DosClose(file);
    name[got] = '\0';
}

// A word for a file name: letters, digits, '.', '_' and '-' kept, the rest '-'.
static void AppendNameWord(std::string *name, PCSZ word)
{
    if (!name->empty())
        *name += '-';
    for (PCSZ p = word; *p && *p != '\n'; ++p)
        *name += isalnum((unsigned char)*p) || strchr("._-", *p) ? *p : '-';
}

static void NameReportFile(PSZ name, ULONG cbName, PCSZ extension)
{
    if (!Shown.shown) {
        snprintf(name, cbName, "%s", "");
        return;
    }
    char machine[REPORT_HOST_MAX];
    if (Shown.comparison)
        snprintf(machine, sizeof machine, "%s", "compare");
    else if (Shown.source[0])
        QueryDestinationHost(Shown.source, machine, sizeof machine);
    else
        QueryThisMachine(machine, sizeof machine);
    std::string file;
    AppendNameWord(&file, machine[0] ? machine : "localhost");
    std::string report;
    for (PCSZ p = Shown.reportSwitch + (Shown.reportSwitch[0] == '/'); *p; ++p)
        report += (char)tolower((unsigned char)*p);
    AppendNameWord(&file, report.c_str());
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d", localtime(&Shown.started));
    AppendNameWord(&file, day);
    snprintf(name, cbName, "%s%s", file.c_str(), extension);
}

void QueryReportFileName(PSZ name, ULONG cbName)
{
    NameReportFile(name, cbName, ".txt");
}

void QueryReportDataFileName(PSZ name, ULONG cbName)
{
    NameReportFile(name, cbName, ".json");
}

// The view refused a piece: nothing more of this run goes in, and the user
// hears of it once. TRUE when the notice is still to be shown.
static BOOL NoteReportOverflow()
{
    REPORTRUN *run = Running;
    if (!run)
        return TRUE;
    std::lock_guard<std::mutex> hold(run->lock);
    if (run->overflowed)
        return FALSE;
    run->overflowed = TRUE;
    run->pieces.clear();
    run->queued = 0;
    run->room.notify_all();
    return TRUE;
}

void ShowViewOverflow(HWND hwnd)
{
    if (NoteReportOverflow())
        ShowError(hwnd, "File too large.");
}
