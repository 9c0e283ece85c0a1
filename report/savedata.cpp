// File -> Save report data: the report in the view, run again on its machine
// as data (rmview --json), written straight into the chosen file. The file
// takes the old one's place only when the data is whole; a failed run leaves
// the old file as it was.
#include "fetch.h"
#include "askpass.h"
#include "notices.h"

#include <cstdio>

// Runs one save at a time, held in three shared statics: the fetch set, the open output file and
// its path. SaveReportData opens the file, hands its handle to a single fetch and returns.
// NoteDataFetched, given to the set as its callback, later commits or drops the file and tells of
// a failure. Saving is non-null from the set's creation until EndSaving, and that alone marks a
// save as under way.
static FETCHSET *Saving;
static HFILE SavingFile = NEW_HANDLE;
static char SavingPath[CCHMAXPATH];

BOOL SavingReportData()
{
    return Saving != nullptr;
}

static void ShowWriteError(HWND hwnd, APIRET rc)
{
    char text[CCHMAXPATH + 128];
    snprintf(text, sizeof text, "Unable to write to file.\n\n%s: %s.", SavingPath,
             DescribeFileError(rc));
    ShowError(hwnd, text);
}

// Forgets the handle without closing it, so callers must close SavingFile first.
static void EndSaving()
{
    EndFetchSet(Saving);
    Saving = nullptr;
    SavingFile = NEW_HANDLE;
    RestorePointer();
}

static void NoteDataFetched(HWND hwnd, FETCHSET *set, FETCH *fetch)
{
    // A late call for a set already ended must not touch the file of a newer save.
    if (set != Saving)
        return;
    const BOOL answered = FetchAnswered(fetch);
    // Only a full answer is committed; closing without a commit leaves the old file. The first
    // error wins: a failed close counts only when the commit succeeded.
    APIRET rc = answered ? DosCommitFile(SavingFile) : NO_ERROR;
    if (DosClose(SavingFile) != NO_ERROR && rc == NO_ERROR && answered)
        rc = ERROR_WRITE_FAULT;
    const BOOL stopped = set->stoppedByUser;
    // Copied out because EndSaving ends the set these belong to, and the boxes below come after
    // it.
    REPORTCOMMAND command = fetch->command;
    REPORTEND end = fetch->end;
    std::string refusal = fetch->refusal;
    SavingFile = NEW_HANDLE;
    EndSaving();
    if (answered && rc != NO_ERROR)
        ShowWriteError(hwnd, rc);
    if (answered || stopped)
        return;
    char text[REPORT_ERROR_TAIL + REPORT_MESSAGE_MAX];
    if (!refusal.empty())
        ShowError(hwnd, refusal.c_str());
    else if (DescribeReportFailure(&command, &end, text, sizeof text))
        ShowErrorDetails(hwnd, text, DescribeFailureDetails(&end).c_str());
    else
        ShowError(hwnd, "The report data could not be fetched.");
}

void SaveReportData(HWND hwnd, PCSZ path)
{
    char source[REPORT_HOST_MAX], reportSwitch[16], error[REPORT_MESSAGE_MAX];
    if (Saving || !QueryShownMachine(source, sizeof source, reportSwitch, sizeof reportSwitch))
        return;
    // Set before the open, since ShowWriteError names this path even when the open fails.
    snprintf(SavingPath, sizeof SavingPath, "%s", path);
    ULONG action = 0;
    APIRET rc = DosOpen(path, &SavingFile, &action, 0, FILE_NORMAL,
                        OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                        OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE |
                            OPEN_ACCESS_WRITEONLY | OPEN_FLAGS_REPLACE_SAFELY,
                        nullptr);
    if (rc != NO_ERROR) {
        SavingFile = NEW_HANDLE;
        ShowWriteError(hwnd, rc);
        return;
    }
    Saving = CreateFetchSet(hwnd, NoteDataFetched, error, sizeof error);
    if (!Saving) {
        DosClose(SavingFile);
        SavingFile = NEW_HANDLE;
        ShowError(hwnd, error);
        return;
    }
    if (source[0])
        StartPasswordAnswers(hwnd);
    const ULONG index = AddDataFetch(Saving, source, reportSwitch);
    // The fetch needs its output before StartFetches sets it going.
    Saving->fetches[index]->output = SavingFile;
    SetBusyPointer();
    if (!StartFetches(Saving)) {
        DosClose(SavingFile);
        SavingFile = NEW_HANDLE;
        EndSaving();
        ShowError(hwnd, "The report data could not be fetched: no thread could be started.");
    }
}

void StopSavingReportData(HWND)
{
    // The file stays open here; NoteDataFetched closes it and, for a stopped fetch, shows no fetch
    // failure.
    if (Saving && !Saving->stoppedByUser)
        StopFetches(Saving);
}

void AbandonSavingReportData(HWND)
{
    if (!Saving)
        return;
    DosClose(SavingFile);  // never committed: an old file stays as it was
    EndSaving();
}
