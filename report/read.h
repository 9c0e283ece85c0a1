// A report's reading thread: it reads the tool's output and standard error,
// removes the CR of each CR LF, and hands the text to the window thread.
#pragma once
#include "failure.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#define READ_SIZE (64 * 1024)
#define LIVE_TEXT (256 * 1024)  // shown as it arrives; the rest when the tool has ended

// One run: shared by the window thread and the reading thread. Messages
// about it carry its serial number, so one about an earlier run is ignored.
struct REPORTRUN {
    HWND hwnd;
    ULONG serial;
    REPORTCOMMAND command;
    HFILE input = NEW_HANDLE, output = NEW_HANDLE, errors = NEW_HANDLE;
    HFILE wakeRead = NEW_HANDLE, wakeWrite = NEW_HANDLE;  // a byte here stops the reader
    ULONG session = 0;
    PID pid = 0;
    TID reader = 0;
    HMLELOAD load = nullptr;  // the whole output, gathered by the reader
    ULONG live = 0;  // the reader's: text sent to the view as it arrived
    BOOL gathered = FALSE;  // the reader's: the view did not get all, the load is shown
    BOOL stoppedByUser = FALSE;  // the window thread's
    ULONG passwordsBefore = 0;  // the window thread's: answers given before the run
    std::mutex lock;  // guards what follows
    std::condition_variable room;
    std::deque<std::string> pieces;
    ULONG queued = 0;
    BOOL textPosted = FALSE;
    BOOL stopping = FALSE;
    BOOL overflowed = FALSE;
    REPORTEND end = {};
};

// The reading thread of a run, started with the run as its parameter. It
// posts WM_REPORTTEXT, WM_REPORTBUSY and WM_REPORTEND to the run's window.
void APIENTRY ReadReport(PVOID parameter);

// Removes the CR of every CR LF pair in text[0, length), in place, wherever
// the pieces of the output happen to end: a CR that ends one piece is held
// back in *heldCr and comes out before the next piece if no LF starts it.
// Returns the new length; text must have room for one byte more than length.
ULONG StripCarriageReturns(char *text, ULONG length, BOOL *heldCr);
