// Running the report tool and showing what it writes.
//
// The tool runs in a session of its own with its standard output and error
// on two pipes. A reading thread reads both and posts the client window
// WM_REPORTTEXT as text arrives; the window procedure moves the text into
// the view, so the window answers the user all along. WM_REPORTEND says the
// tool has ended and its output is read. The first part of a long output
// is shown as it arrives; all of it is also gathered into a text the view
// shows at once at the end, so the window thread never grows a large text
// itself. Escape ends the tool and the run then ends as any other; another
// report or the end of the program abandon the run at once.
#include "gantrel.h"
#include "report.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#define READ_SIZE (64 * 1024)
#define QUEUE_LIMIT (1024 * 1024)  // text read and not yet shown, before the reader waits
// A report shorter than this is painted once, when complete, and never shows
// the busy pointer; a longer one is painted as it arrives.
#define BUSY_DELAY_MS 200
#define GRACE_MS 500  // the tool has ended: what it started may hold the output this long
#define POLL_MS 100
#define SHOW_BUDGET (256 * 1024)  // text moved into the view per message
#define LIVE_TEXT (256 * 1024)  // shown as it arrives; the rest when the tool has ended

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

// One run: shared by the window thread and the reading thread. Messages
// about it carry its serial number, so one about an earlier run is ignored.
struct REPORTRUN {
    HWND hwnd;
    ULONG serial;
    REPORTCOMMAND command;
    HFILE output = NEW_HANDLE, errors = NEW_HANDLE;
    HFILE wakeRead = NEW_HANDLE, wakeWrite = NEW_HANDLE;  // a byte here stops the reader
    ULONG session = 0;
    PID pid = 0;
    TID reader = 0;
    HMLELOAD load = nullptr;  // the whole output, gathered by the reader
    ULONG live = 0;  // the reader's: text sent to the view as it arrived
    BOOL gathered = FALSE;  // the reader's: the view did not get all, the load is shown
    BOOL stoppedByUser = FALSE;  // the window thread's
    std::mutex lock;  // guards what follows
    std::condition_variable room;
    std::deque<std::string> pieces;
    ULONG queued = 0;
    BOOL textPosted = FALSE;
    BOOL stopping = FALSE;
    BOOL overflowed = FALSE;
    REPORTEND end = {};
};

static REPORTRUN *Running;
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
    return Running != nullptr;
}

// Only a CR directly followed by an LF is removed. Most reports have no CR
// at all, so the walk starts at the first one.
ULONG StripCarriageReturns(char *text, ULONG length, BOOL *heldCr)
{
    if (*heldCr && (length == 0 || text[0] != '\n')) {
        memmove(text + 1, text, length++);
        text[0] = '\r';
    }
    *heldCr = FALSE;
    if (length > 0 && text[length - 1] == '\r') {
        *heldCr = TRUE;
        --length;
    }
    char *from = static_cast<char *>(memchr(text, '\r', length));
    if (!from)
        return length;
    char *end = text + length;
    char *to = from;
    while (from < end) {
        if (from[0] == '\r' && from + 1 < end && from[1] == '\n')
            ++from;
        *to++ = *from++;
    }
    return static_cast<ULONG>(to - text);
}

// The one place that says what runs a report: rmview here, or ssh running it
// on the destination. FALSE, with the reason in error, when nothing may run.
BOOL BuildReportCommand(PCSZ destination, PCSZ reportSwitch, REPORTCOMMAND *command, char *error,
                        ULONG size)
{
    REMOTECOMMAND remote;
    snprintf(command->destination, sizeof command->destination, "%s",
             destination ? destination : "");
    if (!command->destination[0]) {
        snprintf(command->program, sizeof command->program, "%s", "rmview");
        snprintf(command->inputs, sizeof command->inputs, "%s", reportSwitch);
        return TRUE;
    }
    if (!BuildRemoteCommand(destination, reportSwitch, &remote, error, size))
        return FALSE;
    snprintf(command->program, sizeof command->program, "%s", remote.argv[0]);
    snprintf(command->inputs, sizeof command->inputs, "%s", remote.inputs);
    return TRUE;
}

static PCSZ StartFailureReason(APIRET rc)
{
    switch (rc) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no executable file of that name was found beside gantrel or on PATH";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_BAD_EXE_FORMAT: return "it is not a program this system can run";
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    default: return "the system could not start it";
    }
}

// The last lines of what the tool wrote to its standard error, at most ten.
static void AppendErrorTail(PCSZ tail, char *text, ULONG size)
{
    size_t length = strlen(tail);
    while (length > 0 && (tail[length - 1] == '\n' || tail[length - 1] == '\r'))
        --length;
    if (length == 0)
        return;
    size_t start = length;
    for (int lines = 0; start > 0; --start)
        if (tail[start - 1] == '\n' && ++lines == 10)
            break;
    size_t used = strlen(text);
    snprintf(text + used, size - used, "\n\n%.*s", static_cast<int>(length - start), tail + start);
}

// How ssh ended: its exit status (the remote command's, or 255 for a failure
// of its own), or minus the signal that ended it.
static LONG RemoteStatus(const RESULTCODES *result)
{
    LONG status = static_cast<LONG>(result->codeResult);
    return result->codeTerminate == TC_EXIT ? status : -status;
}

BOOL DescribeReportFailure(const REPORTCOMMAND *command, const REPORTEND *end, char *text,
                           ULONG size)
{
    const RESULTCODES &result = end->result;
    if (end->startRc != NO_ERROR && command->destination[0])
        snprintf(text, size, "Cannot start \"%s\" to reach %s: %s.", command->program,
                 command->destination, StartFailureReason(end->startRc));
    else if (end->startRc != NO_ERROR)
        snprintf(text, size, "Cannot start the report tool \"%s\": %s.", command->program,
                 StartFailureReason(end->startRc));
    else if (!end->resultKnown)
        return FALSE;
    else if (command->destination[0])
        return DescribeRemoteFailure(command->destination, RemoteStatus(&result), end->errorTail,
                                     text, size);
    else if (result.codeTerminate == TC_EXIT && (result.codeResult == 0 || result.codeResult == 3))
        return FALSE;
    else if (result.codeTerminate == TC_EXIT)
        snprintf(text, size, "The report tool \"%s\" failed with exit status %u.", command->program,
                 static_cast<unsigned>(result.codeResult));
    else
        snprintf(text, size, "The report tool \"%s\" was ended by signal %u (%s).",
                 command->program, static_cast<unsigned>(result.codeResult),
                 strsignal(static_cast<int>(result.codeResult)));
    if (end->startRc == NO_ERROR)
        AppendErrorTail(end->errorTail, text, size);
    return TRUE;
}

// ---- The reading thread -------------------------------------------------------

static void KeepErrorTail(REPORTEND *end, const char *bytes, ULONG length)
{
    char *tail = end->errorTail;
    size_t kept = strlen(tail);
    if (length >= REPORT_ERROR_TAIL) {
        bytes += length - REPORT_ERROR_TAIL;
        length = REPORT_ERROR_TAIL;
        kept = 0;
    } else if (kept + length > REPORT_ERROR_TAIL) {
        size_t drop = kept + length - REPORT_ERROR_TAIL;
        memmove(tail, tail + drop, kept - drop);
        kept -= drop;
    }
    memcpy(tail + kept, bytes, length);
    tail[kept + length] = '\0';
    // A NUL would cut the box's text short.
    for (size_t i = kept; i < kept + length; ++i)
        if (tail[i] == '\0')
            tail[i] = ' ';
}

// Hands a piece to the window thread, waiting while too much is still unshown.
// False when the run is being stopped.
static BOOL QueuePiece(REPORTRUN *run, const char *text, ULONG length)
{
    std::unique_lock<std::mutex> hold(run->lock);
    while (run->queued >= QUEUE_LIMIT && !run->stopping)
        run->room.wait_for(hold, std::chrono::milliseconds(POLL_MS));
    if (run->stopping)
        return FALSE;
    if (run->overflowed)
        return TRUE;  // read on to the end; nothing more is shown
    run->pieces.emplace_back(text, length);
    run->queued += length;
    if (!run->textPosted)
        run->textPosted = WinPostMsg(run->hwnd, WM_REPORTTEXT, MPFROMLONG(run->serial), MPVOID);
    return TRUE;
}

static BOOL Stopping(REPORTRUN *run)
{
    std::lock_guard<std::mutex> hold(run->lock);
    return run->stopping;
}

// Every piece is gathered; the first ones also go to the view as they come,
// before they are gathered. A refused piece is the view's to tell of when
// the load is shown.
static void TakeOutput(REPORTRUN *run, const char *text, ULONG length)
{
    if (!run->load || run->live < LIVE_TEXT) {
        QueuePiece(run, text, length);
        run->live += length;
    } else {
        run->gathered = TRUE;
    }
    if (run->load)
        MleAddLoad(run->load, text, length);
}

// The gathered text is made ready to show once nothing more can come: as
// soon as the output ends, while the tool itself may still be ending. An
// abandoned run shows nothing more. A load is ended once; a failure is the
// view's to tell when it is shown.
static void EndGathering(REPORTRUN *run)
{
    if (run->gathered && !Stopping(run))
        MleEndLoad(run->load);
}

// Reads what the tool wrote on its standard output; FALSE at its end.
static BOOL ReadOutput(REPORTRUN *run, char *buffer, BOOL *heldCr)
{
    ULONG got = 0;
    if (DosRead(run->output, buffer, READ_SIZE, &got) != NO_ERROR || got == 0) {
        if (*heldCr)
            TakeOutput(run, "\r", 1);  // a CR at the very end stays
        EndGathering(run);
        return FALSE;
    }
    got = StripCarriageReturns(buffer, got, heldCr);
    if (got > 0)
        TakeOutput(run, buffer, got);
    return TRUE;
}

// Keeps the tail of what the tool wrote on its standard error; FALSE at its end.
static BOOL ReadErrors(REPORTRUN *run, char *buffer)
{
    ULONG got = 0;
    if (DosRead(run->errors, buffer, READ_SIZE, &got) != NO_ERROR || got == 0)
        return FALSE;
    KeepErrorTail(&run->end, buffer, got);
    return TRUE;
}

// The reading thread: reads the tool's output and error until both end, the
// run is stopped, or the tool has ended and its grace is over.
static void APIENTRY ReadReport(PVOID parameter)
{
    auto *run = static_cast<REPORTRUN *>(parameter);
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto toolEnded = started;
    BOOL busyPosted = FALSE, ended = FALSE, known = FALSE, heldCr = FALSE;
    BOOL outputOpen = TRUE, errorsOpen = TRUE;
    char buffer[READ_SIZE + 1];

    while ((outputOpen || errorsOpen) && !Stopping(run)) {
        HFILE handles[3];
        ULONG count = 0, ready = 0;
        handles[count++] = run->wakeRead;
        if (outputOpen)
            handles[count++] = run->output;
        if (errorsOpen)
            handles[count++] = run->errors;
        APIRET rc = DosWaitRead(handles, count, POLL_MS, &ready);
        if (!busyPosted && Clock::now() - started >= std::chrono::milliseconds(BUSY_DELAY_MS))
            busyPosted = WinPostMsg(run->hwnd, WM_REPORTBUSY, MPFROMLONG(run->serial), MPVOID);
        if (!ended) {
            APIRET waited =
                DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &run->end.result, nullptr, run->pid);
            ended = waited != ERROR_CHILD_NOT_COMPLETE;
            known = waited == NO_ERROR;
            toolEnded = Clock::now();
        }
        // What the tool started may hold its output open: once the tool has
        // ended and the grace is over, those go too.
        if (ended && Clock::now() - toolEnded >= std::chrono::milliseconds(GRACE_MS)) {
            DosStopSession(STOP_SESSION_SPECIFIED, run->session);
            break;
        }
        if (rc != NO_ERROR && rc != ERROR_TIMEOUT)
            break;  // the handles are gone: nothing more will come
        if (rc != NO_ERROR || handles[ready] == run->wakeRead)
            continue;
        if (handles[ready] == run->output)
            outputOpen = ReadOutput(run, buffer, &heldCr);
        else
            errorsOpen = ReadErrors(run, buffer);
    }
    // A stopped tool is killed, so this wait is short.
    if (!ended)
        known =
            DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &run->end.result, nullptr, run->pid) == NO_ERROR;
    run->end.resultKnown = known;
    EndGathering(run);  // if the output never ended: what the tool started held it
    WinPostMsg(run->hwnd, WM_REPORTEND, MPFROMLONG(run->serial), MPVOID);
}

// ---- The window thread ----------------------------------------------------------

// Starts the tool with standard output and error on new pipes: both handles
// are pointed at the pipes for the start and restored afterwards.
static APIRET StartReportTool(REPORTRUN *run)
{
    HFILE savedOutput = NEW_HANDLE, savedErrors = NEW_HANDLE;
    HFILE outputWrite = NEW_HANDLE, errorsWrite = NEW_HANDLE;
    HFILE standardOutput = 1, standardError = 2;
    STARTDATA sd = {};

    DosCreatePipe(&run->output, &outputWrite, READ_SIZE);
    DosCreatePipe(&run->errors, &errorsWrite, REPORT_ERROR_TAIL);
    DosCreatePipe(&run->wakeRead, &run->wakeWrite, 1);
    DosDupHandle(standardOutput, &savedOutput);
    DosDupHandle(standardError, &savedErrors);
    DosDupHandle(outputWrite, &standardOutput);
    DosDupHandle(errorsWrite, &standardError);

    sd.Length = sizeof sd;
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_FORE;
    sd.TraceOpt = SSF_TRACEOPT_NONE;
    sd.PgmName = run->command.program;
    sd.PgmInputs = (PBYTE)run->command.inputs;
    sd.InheritOpt = SSF_INHERTOPT_PARENT;
    sd.SessionType = SSF_TYPE_WINDOWABLEVIO;
    sd.PgmControl = SSF_CONTROL_MINIMIZE;
    APIRET rc = DosStartSession(&sd, &run->session, &run->pid);

    DosDupHandle(savedOutput, &standardOutput);
    DosDupHandle(savedErrors, &standardError);
    DosClose(savedOutput);
    DosClose(savedErrors);
    DosClose(outputWrite);
    DosClose(errorsWrite);
    return rc;
}

static void CloseReportRun(REPORTRUN *run)
{
    for (HFILE handle : {run->output, run->errors, run->wakeRead, run->wakeWrite})
        if (handle != NEW_HANDLE)
            DosClose(handle);
    MleFreeLoad(run->load);
    delete run;
}

static void ShowFailure(HWND hwnd, const REPORTCOMMAND *command, const REPORTEND *end)
{
    char text[REPORT_ERROR_TAIL + REMOTE_MESSAGE_MAX];
    if (DescribeReportFailure(command, end, text, sizeof text))
        ShowError(hwnd, text);
}

// The view is the user's again: editable, the cursor and the first line at the top.
static void ReleaseReportView()
{
    if (RefreshHeld)
        WinSendMsg(ReportView, MLM_ENABLEREFRESH, MPVOID, MPVOID);
    RefreshHeld = FALSE;
    WinSendMsg(ReportView, MLM_SETREADONLY, MPFROMSHORT(FALSE), MPVOID);
    WinSendMsg(ReportView, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    if (BusyShown)
        RestorePointer();
    BusyShown = FALSE;
}

// Escape: the tool is ended, and the run ends as any run does, with all the
// tool wrote and no word of how it ended.
void StopReport(HWND)
{
    if (!Running)
        return;
    Running->stoppedByUser = TRUE;
    DosStopSession(STOP_SESSION_SPECIFIED, Running->session);
}

// Ends the running report, if any, at once: the view keeps what it shows.
void AbandonReport(HWND)
{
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
    DosStopSession(STOP_SESSION_SPECIFIED, run->session);
    DosWrite(run->wakeWrite, "", 1, &written);
    DosWaitThread(&run->reader, DCWW_WAIT);
    CloseReportRun(run);
    ReleaseReportView();
}

void RunReport(HWND hwnd, PCSZ reportSwitch)
{
    REPORTCOMMAND command;
    char error[REMOTE_MESSAGE_MAX];
    if (!BuildReportCommand(QueryRemoteHost(), reportSwitch, &command, error, sizeof error)) {
        ShowError(hwnd, error);
        return;
    }
    AbandonReport(hwnd);
    WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(IDM_CLEAR), MPVOID);
    auto *run = new REPORTRUN;
    run->hwnd = hwnd;
    run->load = MleCreateLoad(ReportView);  // without it, all is shown as it arrives
    run->serial = ++LastSerial;
    run->command = command;
    run->end.startRc = StartReportTool(run);
    if (run->end.startRc != NO_ERROR ||
        DosCreateThread(&run->reader, ReadReport, run, CREATE_READY, 0) != NO_ERROR) {
        if (run->end.startRc == NO_ERROR)
            DosStopSession(STOP_SESSION_SPECIFIED, run->session);
        REPORTEND end = run->end;
        REPORTCOMMAND failed = run->command;
        CloseReportRun(run);
        ShowFailure(hwnd, &failed, &end);
        return;
    }
    Running = run;
    ReportEndsAt = 0;
    WinSendMsg(ReportView, MLM_SETREADONLY, MPFROMSHORT(TRUE), MPVOID);
    WinSendMsg(ReportView, MLM_DISABLEREFRESH, MPVOID, MPVOID);
    RefreshHeld = TRUE;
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
        WinSendMsg(ReportView, MLM_SETIMPORTEXPORT, MPFROMP(piece.data()),
                   MPFROMLONG(piece.size()));
        WinSendMsg(ReportView, MLM_IMPORT, MPFROMP(&ReportEndsAt), MPFROMLONG(piece.size()));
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
    WinSendMsg(ReportView, MLM_ENABLEREFRESH, MPVOID, MPVOID);
    RefreshHeld = FALSE;
}

void EndReport(HWND hwnd, MPARAM mp1)
{
    REPORTRUN *run = RunOf(mp1);
    if (!run)
        return;
    ShowPieces(run, 0xFFFFFFFF);  // all that is left
    if (RunOf(mp1) == run && run->gathered)
        WinSendMsg(ReportView, MLM_LOAD, MPFROMP(run->load), MPVOID);
    if (RunOf(mp1) != run)
        return;
    Running = nullptr;
    DosWaitThread(&run->reader, DCWW_WAIT);
    REPORTEND end = run->end;
    REPORTCOMMAND command = run->command;
    const BOOL stoppedByUser = run->stoppedByUser;
    CloseReportRun(run);
    ReleaseReportView();
    if (!stoppedByUser)
        ShowFailure(hwnd, &command, &end);
}

// The view refused a piece: nothing more of this run goes in, and the user
// hears of it once. TRUE when the notice is still to be shown.
BOOL NoteReportOverflow()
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
