// A report's reading thread: it reads the tool's output and standard error
// until both end, and hands the text to the window thread in pieces.
#include "read.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#define QUEUE_LIMIT (1024 * 1024)  // text read and not yet shown, before the reader waits
// A report shorter than this is painted once, when complete, and never shows
// the busy pointer; a longer one is painted as it arrives.
#define BUSY_DELAY_MS 200
#define GRACE_MS 500  // the tool has ended: what it started may hold the output this long
#define POLL_MS 100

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

static void KeepErrors(REPORTEND *end, const char *bytes, ULONG length)
{
    const size_t room = REPORT_ERRORS_KEPT - end->errors.size();
    const size_t from = end->errors.size();
    end->errors.append(bytes, std::min<size_t>(room, length));
    end->errorsCut = end->errorsCut || length > room;
    // A NUL would cut the details short.
    std::replace(end->errors.begin() + from, end->errors.end(), '\0', ' ');
}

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
    run->end.lines += static_cast<ULONG>(std::count(text, text + length, '\n'));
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
    KeepErrors(&run->end, buffer, got);
    return TRUE;
}

// The reading thread: reads the tool's output and error until both end, the
// run is stopped, or the tool has ended and its grace is over.
void APIENTRY ReadReport(PVOID parameter)
{
    auto *run = static_cast<REPORTRUN *>(parameter);
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto toolEnded = started, lastOutput = started;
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
        if (handles[ready] == run->output) {
            outputOpen = ReadOutput(run, buffer, &heldCr);
            if (outputOpen)
                lastOutput = Clock::now();
        } else
            errorsOpen = ReadErrors(run, buffer);
    }
    // A stopped tool is killed, so this wait is short.
    if (!ended)
        known =
            DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &run->end.result, nullptr, run->pid) == NO_ERROR;
    run->end.resultKnown = known;
    run->end.quietSeconds = static_cast<ULONG>(std::chrono::duration_cast<std::chrono::seconds>(
                                                   (ended ? toolEnded : Clock::now()) - lastOutput)
                                                   .count());
    EndGathering(run);  // if the output never ended: what the tool started held it
    WinPostMsg(run->hwnd, WM_REPORTEND, MPFROMLONG(run->serial), MPVOID);
}
