// Fetching report data from several sources at once, each into a file of a
// private folder, with a watcher thread that sees each fetch end.
#include "fetch.h"
#include "reports.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#define DATA_FOLDER "gantrel-data"
#define WATCH_MS 5  // how soon an ended fetch is seen
#define COPY_SIZE (64 * 1024)

// Used without a lock, because only window-thread code touches it; the watcher just posts the
// serial. Looking a set up by serial instead of by pointer lets a message that arrives after the
// set was freed find nothing.
static std::map<ULONG, FETCHSET *> Sets;  // the live sets, by serial
static ULONG LastSerial;

// Writing makes the file or empties an existing one, while reading fails when there is no file, so
// a reader never leaves an empty file behind.
static APIRET OpenFile(const std::string &path, HFILE *file, BOOL writing)
{
    ULONG action = 0;
    return writing ? DosOpen(path.c_str(), file, &action, 0, FILE_NORMAL,
                             OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                             OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr)
                   : DosOpen(path.c_str(), file, &action, 0, FILE_NORMAL,
                             OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                             OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
}

// The caller owns the returned set and gives it back through EndFetchSet. Nothing runs yet:
// fetches are added first, then StartFetches is called.
FETCHSET *CreateFetchSet(HWND hwnd, PFNFETCHED fetched, PSZ error, ULONG cbError)
{
    char base[CCHMAXPATH];
    if (DosCreatePrivateDir(DATA_FOLDER, base, sizeof base) != NO_ERROR) {
        snprintf(error, cbError,
                 "The folder for report data, %s, cannot be made or is not a private folder of "
                 "yours.",
                 base);
        return nullptr;
    }
    auto *set = new FETCHSET;
    set->hwnd = hwnd;
    set->fetched = fetched;
    set->serial = ++LastSerial;
    // A name of its own, even beside another Gantrel's: making a folder that
    // exists fails.
    for (ULONG attempt = 0; attempt < 1000 && set->folder.empty(); ++attempt) {
        char folder[CCHMAXPATH + 64];
        snprintf(folder, sizeof folder, "%s/%lx-%lu-%lu", base, (unsigned long)time(nullptr),
                 (unsigned long)set->serial, (unsigned long)attempt);
        if (DosCreateDir(folder, nullptr) == NO_ERROR)
            set->folder = folder;
    }
    // Still empty after 1000 attempts. A plain delete is enough here, as the set is not yet in
    // Sets and has neither watcher nor files.
    if (set->folder.empty()) {
        snprintf(error, cbError, "No folder for report data can be made in %s.", base);
        delete set;
        return nullptr;
    }
    Sets[set->serial] = set;
    return set;
}

// Only queues the fetch; it runs at the next StartWaitingFetches that has a place for it. Fetches
// are not removed before the set ends, so an index stays valid, and each FETCH lives on the heap,
// so pointers to it survive growth of the vector. Index 0 gets the files 1.json and 1.err.
static ULONG AddFetch(FETCHSET *set, std::unique_ptr<FETCH> fetch)
{
    std::lock_guard<std::mutex> hold(set->lock);
    const ULONG index = (ULONG)set->fetches.size();
    char name[32];
    snprintf(name, sizeof name, "/%lu", (unsigned long)index + 1);
    fetch->file = set->folder + name + ".json";
    fetch->errorsFile = set->folder + name + ".err";
    set->fetches.push_back(std::move(fetch));
    return index;
}

ULONG AddDataFetch(FETCHSET *set, PCSZ destination, PCSZ reportSwitch)
{
    auto fetch = std::make_unique<FETCH>();
    char error[REPORT_MESSAGE_MAX];
    fetch->source = destination ? destination : "";
    // A refused command is still added, so the caller gets an index and the refusal is reported
    // through the same message as any other end.
    if (!BuildDataCommand(destination, reportSwitch, &fetch->command, error, sizeof error)) {
        fetch->refused = TRUE;
        fetch->refusal = error;
    }
    return AddFetch(set, std::move(fetch));
}

ULONG AddSavedFetch(FETCHSET *set, PCSZ path)
{
    auto fetch = std::make_unique<FETCH>();
    fetch->source = path;
    fetch->saved = TRUE;
    return AddFetch(set, std::move(fetch));
}

ULONG AddDiffFetch(FETCHSET *set, const std::vector<ULONG> &compared, HWND hwndView,
                   const std::string &leading)
{
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> hold(set->lock);
        for (ULONG index : compared)
            files.push_back(set->fetches[index]->file);
    }
    // The pointers are taken only once files has stopped growing, since growth could move the
    // strings they point into.
    std::vector<PCSZ> words;
    for (const std::string &file : files)
        words.push_back(file.c_str());
    auto fetch = std::make_unique<FETCH>();
    char error[REPORT_MESSAGE_MAX];
    if (!BuildDiffCommand(words.data(), (ULONG)words.size(), &fetch->command, error,
                          sizeof error)) {
        fetch->refused = TRUE;
        fetch->refusal = error;
    }
    fetch->load = MleCreateLoad(hwndView);
    fetch->leading = leading;
    const ULONG index = AddFetch(set, std::move(fetch));
    // AddFetch has released the lock by now, and it must be taken afresh, as this mutex cannot be
    // locked twice by one thread. Only the data file is renamed: a diff added at index 2 writes
    // result.txt but keeps 3.err for its errors.
    std::lock_guard<std::mutex> hold(set->lock);
    set->fetches[index]->file = set->folder + "/result.txt";
    return index;
}

// ---- Window thread: starting and stopping --------------------------------------

static void MarkRunning(FETCHSET *set, FETCH *fetch)
{
    // From here the watcher may work on the fetch without the lock, so everything it reads, such
    // as startRc, pid and skipped, has to be set before this call.
    std::lock_guard<std::mutex> hold(set->lock);
    fetch->state = FETCH_RUNNING;
}

// The tool's output goes straight into its file, its errors into another;
// its input is a pipe held open while it runs.
static void StartFetch(FETCHSET *set, FETCH *fetch)
{
    if (fetch->saved || fetch->refused || fetch->skipped) {
        MarkRunning(set, fetch);  // the watcher copies it, or reports it ended
        return;
    }
    // The session's standard input, output and error. When the caller gave an open output, that
    // handle is used and no data file is opened.
    HFILE ends[3] = {NEW_HANDLE, fetch->output, NEW_HANDLE};
    APIRET rc = DosCreatePipe(&ends[0], &fetch->input, 1);
    if (rc == NO_ERROR && fetch->output == NEW_HANDLE)
        rc = OpenFile(fetch->file, &ends[1], TRUE);
    if (rc == NO_ERROR)
        rc = OpenFile(fetch->errorsFile, &ends[2], TRUE);
    if (rc == NO_ERROR)
        rc = StartReportSession(&fetch->command, ends, &fetch->session, &fetch->pid);
    // A failed start is not reported here: the fetch is marked running all the same, and
    // CheckFetch sees the code and ends it on the watcher's next pass.
    fetch->end.startRc = rc;
    // These ends were for the session only. The caller's own output handle is left open, and
    // fetch->input, the writing end of the pipe, stays open until CloseFetchInput.
    for (HFILE end : ends)
        if (end != NEW_HANDLE && end != fetch->output)
            DosClose(end);
    MarkRunning(set, fetch);
}

void StartWaitingFetches(FETCHSET *set)
{
    // Chosen under the lock but started after it is released, because StartFetch takes the same
    // lock in MarkRunning. With 7 running and three waiting, the second of them skipped, the first
    // takes the eighth place, the skipped one goes too, and the third waits on.
    std::vector<FETCH *> due;
    {
        std::lock_guard<std::mutex> hold(set->lock);
        ULONG running = 0;
        for (auto &fetch : set->fetches)
            running += fetch->state == FETCH_RUNNING;
        // A skipped fetch ends at once, so it takes no place.
        for (auto &fetch : set->fetches)
            if (fetch->state == FETCH_WAITING && (fetch->skipped || running < FETCH_AT_ONCE)) {
                due.push_back(fetch.get());
                running += !fetch->skipped;
            }
    }
    for (FETCH *fetch : due)
        StartFetch(set, fetch);
}

// May be called repeatedly: stopping, the end message and the end of the set can each reach the
// same fetch. Resetting the handle keeps a later call from closing a number that has since been
// given to something else.
static void CloseFetchInput(FETCH *fetch)
{
    if (fetch->input != NEW_HANDLE)
        DosClose(fetch->input);
    fetch->input = NEW_HANDLE;
}

// ---- The watcher -------------------------------------------------------------------

// What the tool left: the whole of its errors up to a limit, their tail, and
// how many lines of data came.
static void ReadFetchEnd(FETCH *fetch)
{
    HFILE file;
    char buffer[COPY_SIZE];
    ULONG got = 0;
    if (OpenFile(fetch->errorsFile, &file, FALSE) == NO_ERROR) {
        std::string errors;
        while (DosRead(file, buffer, sizeof buffer, &got) == NO_ERROR && got > 0) {
            if (errors.size() < REPORT_ERRORS_KEPT)
                errors.append(buffer, std::min<size_t>(got, REPORT_ERRORS_KEPT - errors.size()));
            else
                fetch->end.errorsCut = TRUE;
            // The tail is the last bytes, wherever the reads end.
            size_t kept = strlen(fetch->end.errorTail);
            std::string tail = std::string(fetch->end.errorTail, kept) + std::string(buffer, got);
            // With 2048 bytes kept and 100 more read, the first 100 of the 2148 are dropped.
            if (tail.size() > REPORT_ERROR_TAIL)
                tail.erase(0, tail.size() - REPORT_ERROR_TAIL);
            // The next round measures the tail with strlen, so a NUL left inside it would lose
            // what follows.
            std::replace(tail.begin(), tail.end(), '\0', ' ');
            memcpy(fetch->end.errorTail, tail.c_str(), tail.size() + 1);
        }
        DosClose(file);
        std::replace(errors.begin(), errors.end(), '\0', ' ');
        fetch->end.errors = errors;
    }
    if (OpenFile(fetch->file, &file, FALSE) == NO_ERROR) {
        // Counts line feeds, so a last line without one is not counted.
        while (DosRead(file, buffer, sizeof buffer, &got) == NO_ERROR && got > 0)
            fetch->end.lines += (ULONG)std::count(buffer, buffer + got, '\n');
        DosClose(file);
    }
}

// A saved file is copied whole into the set's folder.
static void CopySaved(FETCH *fetch)
{
    HFILE from, to;
    char buffer[COPY_SIZE];
    ULONG got = 0, written = 0;
    // For a saved file startRc holds the outcome of the whole copy, not just of the open: a failed
    // read or write ends up here too, and FetchAnswered then says no.
    fetch->end.startRc = OpenFile(fetch->source, &from, FALSE);
    if (fetch->end.startRc != NO_ERROR)
        return;
    fetch->end.startRc = OpenFile(fetch->file, &to, TRUE);
    if (fetch->end.startRc == NO_ERROR) {
        APIRET rc;
        while ((rc = DosRead(from, buffer, sizeof buffer, &got)) == NO_ERROR && got > 0)
            if ((rc = DosWrite(to, buffer, got, &written)) != NO_ERROR)
                break;
        fetch->end.startRc = rc;
        DosClose(to);
    }
    DosClose(from);
}

// The leading text, then the file, into the view's load.
static void FillLoad(FETCH *fetch)
{
    HFILE file;
    char buffer[COPY_SIZE];
    ULONG got = 0;
    // Once the view refuses a piece, reading stops, but the load is still ended below. If the file
    // cannot be opened, the load holds the leading text alone.
    BOOL fits = MleAddLoad(fetch->load, fetch->leading.data(), (ULONG)fetch->leading.size());
    if (OpenFile(fetch->file, &file, FALSE) == NO_ERROR) {
        while (fits && DosRead(file, buffer, sizeof buffer, &got) == NO_ERROR && got > 0)
            fits = MleAddLoad(fetch->load, buffer, got);
        DosClose(file);
    }
    MleEndLoad(fetch->load);
}

// Whether the fetch has ended, and if so everything about its end is read.
static BOOL CheckFetch(FETCH *fetch)
{
    // Runs on the watcher, without the lock. A saved file is copied within this one call; a
    // refused, skipped or unstarted fetch falls through and counts as ended at once; a session is
    // only polled, and FALSE means look again next pass.
    if (fetch->saved && !fetch->skipped)
        CopySaved(fetch);
    else if (!fetch->refused && !fetch->skipped && fetch->end.startRc == NO_ERROR) {
        APIRET rc =
            DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &fetch->end.result, nullptr, fetch->pid);
        if (rc == ERROR_CHILD_NOT_COMPLETE)
            return FALSE;
        // Any other failure of the wait also ends the fetch, but with its result unknown, which
        // FetchAnswered takes as no answer.
        fetch->end.resultKnown = rc == NO_ERROR;
        ReadFetchEnd(fetch);
    }
    if (fetch->load)
        FillLoad(fetch);
    return TRUE;
}

static void APIENTRY WatchFetches(PVOID parameter)
{
    auto *set = static_cast<FETCHSET *>(parameter);
    for (;;) {
        // A snapshot, so that copying and reading files does not hold up the window thread on the
        // lock. The pointers stay good because EndFetchSet waits for this thread before it frees
        // anything.
        std::vector<std::pair<ULONG, FETCH *>> running;
        {
            std::lock_guard<std::mutex> hold(set->lock);
            if (set->ending)
                return;
            for (ULONG i = 0; i < set->fetches.size(); ++i)
                if (set->fetches[i]->state == FETCH_RUNNING)
                    running.emplace_back(i, set->fetches[i].get());
        }
        for (auto &[index, fetch] : running) {
            if (!CheckFetch(fetch))
                continue;
            std::lock_guard<std::mutex> hold(set->lock);
            // The state changes before the message can be handled, since NoteFetchEnded needs this
            // lock too; by then the place counts as free for a waiting fetch.
            fetch->state = FETCH_ENDED;
            WinPostMsg(set->hwnd, WM_REPORTFETCHED, MPFROMLONG(set->serial), MPFROMLONG(index));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(WATCH_MS));
    }
}

// ---- Window thread: the set's life ---------------------------------------------------

BOOL StartFetches(FETCHSET *set)
{
    // On FALSE no fetch has been started, and the set still has to be given to EndFetchSet.
    if (DosCreateThread(&set->watcher, WatchFetches, set, CREATE_READY, 0) != NO_ERROR)
        return FALSE;
    StartWaitingFetches(set);
    return TRUE;
}

void StopFetches(FETCHSET *set)
{
    set->stoppedByUser = TRUE;
    std::vector<FETCH *> running;
    {
        std::lock_guard<std::mutex> hold(set->lock);
        for (auto &fetch : set->fetches) {
            if (fetch->state == FETCH_WAITING)
                fetch->skipped = TRUE;
            if (fetch->state == FETCH_RUNNING)
                running.push_back(fetch.get());
        }
    }
    // Nothing is freed here: each end still arrives through the watcher as a message. A saved file
    // or a refused command has session 0 and nothing to stop.
    for (FETCH *fetch : running) {
        CloseFetchInput(fetch);
        if (fetch->session)
            DosStopSession(STOP_SESSION_SPECIFIED, fetch->session);
    }
    StartWaitingFetches(set);  // the skipped ones end at once
}

ULONG FetchesLeft(FETCHSET *set)
{
    std::lock_guard<std::mutex> hold(set->lock);
    ULONG left = 0;
    // Counts by reported, not by state, so a fetch whose message is still on its way is included.
    // The one being handled is already marked when its callback runs, so 0 there means it was the
    // last.
    for (auto &fetch : set->fetches)
        left += !fetch->reported;
    return left;
}

BOOL FetchAnswered(const FETCH *fetch)
{
    // Meaningful only after the fetch has ended, because until then the watcher may still be
    // writing end.
    if (fetch->refused || fetch->skipped || fetch->end.startRc != NO_ERROR)
        return FALSE;
    if (fetch->saved)
        return TRUE;
    return fetch->end.resultKnown && fetch->end.result.codeTerminate == TC_EXIT &&
        (fetch->end.result.codeResult == 0 || fetch->end.result.codeResult == 3);
}

void EndFetchSet(FETCHSET *set)
{
    if (!set)
        return;
    {
        std::lock_guard<std::mutex> hold(set->lock);
        // The watcher looks at this once per pass, so the wait below can last as long as a copy or
        // read in progress. After it no other thread uses the set, and the loop needs no lock.
        set->ending = TRUE;
    }
    if (set->watcher)
        DosWaitThread(&set->watcher, DCWW_WAIT);
    for (auto &fetch : set->fetches) {
        CloseFetchInput(fetch.get());
        // Only a fetch still marked running can have a child nobody has waited for; the watcher
        // already collected those that ended. Waiting here lets the tool finish before its files
        // are deleted.
        if (fetch->state == FETCH_RUNNING && fetch->pid && fetch->end.startRc == NO_ERROR) {
            DosStopSession(STOP_SESSION_SPECIFIED, fetch->session);
            RESULTCODES result;
            DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &result, nullptr, fetch->pid);
        }
        if (fetch->load)
            MleFreeLoad(fetch->load);
        // For a saved fetch this is the copy in the set's folder; the user's own file is in source
        // and is left alone. The folder goes last, as it must be empty to be deleted.
        DosDelete(fetch->file.c_str());
        DosDelete(fetch->errorsFile.c_str());
    }
    DosDeleteDir(set->folder.c_str());
    Sets.erase(set->serial);
    delete set;
}

void NoteFetchEnded(HWND hwnd, MPARAM mp1, MPARAM mp2)
{
    auto found = Sets.find(LONGFROMMP(mp1));
    if (found == Sets.end())
        return;
    FETCHSET *set = found->second;
    FETCH *fetch;
    {
        std::lock_guard<std::mutex> hold(set->lock);
        if (LONGFROMMP(mp2) >= set->fetches.size())
            return;
        fetch = set->fetches[LONGFROMMP(mp2)].get();
    }
    // Each end is handled once, even if its message should come again.
    if (fetch->reported)
        return;
    fetch->reported = TRUE;
    CloseFetchInput(fetch);
    // Done before the callback because the callback may free the set. For the same reason neither
    // set nor fetch may be used after it, and a fetch added by the callback needs its own call to
    // StartWaitingFetches.
    StartWaitingFetches(set);
    set->fetched(hwnd, set, fetch);  // may end the set
}
