// Fetching report data from several sources at once, each into a file of a
// private folder: rmview --json here or over ssh, or a copy of a saved file.
// Sessions start on the window thread (they borrow its standard handles);
// one watcher thread per set sees them end, reads what they left and posts
// WM_REPORTFETCHED to the window for each.
#pragma once
#include "failure.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define FETCH_AT_ONCE 8  // sessions running at one time

typedef enum { FETCH_WAITING, FETCH_RUNNING, FETCH_ENDED } FETCHSTATE;

struct FETCH {
    std::string source;  // a destination, empty for this machine; or a saved file's path
    BOOL saved = FALSE;  // a saved file, copied by the watcher
    std::string file;  // where the data goes, in the set's folder
    HFILE output = NEW_HANDLE;  // or the caller's open file, when it gives one
    std::string errorsFile;
    REPORTCOMMAND command = {};
    BOOL refused = FALSE;  // no command could be made: refusal says why
    std::string refusal;
    BOOL skipped = FALSE;  // stopped before it started
    HFILE input = NEW_HANDLE;  // held open while it runs; its end ends a remote session
    ULONG session = 0;
    PID pid = 0;
    FETCHSTATE state = FETCH_WAITING;  // under the set's lock
    BOOL reported = FALSE;  // the window thread's: its end was handled
    REPORTEND end = {};  // the watcher's, until the fetch has ended
    // The result of a set: the watcher puts leading text, the file and
    // trailing text into this load when the fetch ends.
    HMLELOAD load = nullptr;
    std::string leading;
};

struct FETCHSET;
typedef void (*PFNFETCHED)(HWND hwnd, FETCHSET *set, FETCH *fetch);

struct FETCHSET {
    HWND hwnd = NULLHANDLE;
    ULONG serial = 0;
    PFNFETCHED fetched = nullptr;  // called on the window thread as each ends
    std::string folder;
    std::vector<std::unique_ptr<FETCH>> fetches;  // added under the lock
    TID watcher = 0;
    BOOL stoppedByUser = FALSE;  // the window thread's
    std::mutex lock;  // guards the states and what follows
    BOOL ending = FALSE;
};

/* fetch.cpp */
// A set with a private folder of its own; null with the reason in error.
FETCHSET *CreateFetchSet(HWND hwnd, PFNFETCHED fetched, PSZ error, ULONG cbError);
// Adds rmview --json SWITCH from a destination (empty: this machine), or a
// saved file; returns the fetch's index.
ULONG AddDataFetch(FETCHSET *set, PCSZ destination, PCSZ reportSwitch);
ULONG AddSavedFetch(FETCHSET *set, PCSZ path);
// rmview --diff over the files of the given fetches, its output put into a
// load of the view after the leading text.
ULONG AddDiffFetch(FETCHSET *set, const std::vector<ULONG> &compared, HWND hwndView,
                   const std::string &leading);
// Starts the watcher and as many waiting fetches as may run; FALSE when the
// watcher cannot start.
BOOL StartFetches(FETCHSET *set);
// Starts waiting fetches while fewer than FETCH_AT_ONCE run.
void StartWaitingFetches(FETCHSET *set);
// Escape: every running session ends, the waiting ones never start; each is
// reported ended as it goes.
void StopFetches(FETCHSET *set);
// Ends the set at once: the sessions, the watcher, the folder and its files.
void EndFetchSet(FETCHSET *set);
// Fetches whose end the window has not yet handled.
ULONG FetchesLeft(FETCHSET *set);
// Whether a fetch ended with data: a saved file copied, or rmview --json
// ending with status 0 or 3 (a partial report).
BOOL FetchAnswered(const FETCH *fetch);
// WM_REPORTFETCHED: mp1 is the set's serial, mp2 the fetch's index.
void NoteFetchEnded(HWND hwnd, MPARAM mp1, MPARAM mp2);

/* run.cpp */
// Starts the command as a session with the three handles as its standard
// input, output and error; this process's own are restored afterwards.
APIRET StartReportSession(const REPORTCOMMAND *command, const HFILE standard[3], PULONG session,
                          PID *pid);
