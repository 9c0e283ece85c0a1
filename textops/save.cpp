// File -> Save Buffer as: writes the view's whole text, lines ending in
// CR LF, to a file chosen in the Save As dialog.
#include "textops.h"
#include "fileio.h"
#include "notices.h"

#include <cstdio>
#include <cstring>

// The folder of the last file saved, offered again for the rest of the
// session and kept nowhere else.
static char SaveFolder[CCHMAXPATH];

static void RememberFolder(PCSZ path)
{
    PCSZ slash = strrchr(path, '/');
    if (slash)
        snprintf(SaveFolder, sizeof SaveFolder, "%.*s", (int)(slash - path + 1), path);
}

BOOL AskSaveAsName(HWND hwnd, PCSZ proposedName, PSZ path)
{
    FILEDLG fd;
    memset(&fd, 0, sizeof fd);
    fd.cbSize = sizeof fd;
    fd.fl = FDS_SAVEAS_DIALOG | FDS_CENTER;
    snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s%s", SaveFolder,
             proposedName ? proposedName : "");
    if (!WinFileDlg(HWND_DESKTOP, hwnd, &fd) || fd.lReturn != DID_OK)
        return FALSE;
    memcpy(path, fd.szFullFile, sizeof fd.szFullFile);
    return TRUE;
}

// The text leaves the view a piece at a time through one small buffer, which
// stays in the processor's cache from export to write; a copy of the whole
// text would cost its size in memory and more time than the disk takes.
#define SAVE_PIECE_SIZE 65536

static int WriteReportView(HWND hwndView, HFILE file, PVOID buffer)
{
    IPT start = 0;
    ULONG left =
        LONGFROMMR(WinSendMsg(hwndView, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)));
    WinSendMsg(hwndView, MLM_SETIMPORTEXPORT, MPFROMP(buffer), MPFROMLONG(SAVE_PIECE_SIZE));
    while (left > 0) {
        ULONG piece = LONGFROMMR(WinSendMsg(hwndView, MLM_EXPORT, MPFROMP(&start), MPFROMP(&left)));
        if (piece == 0 || WriteBuffer(file, piece, buffer) != 0)
            return FILEIO_ERR_WRITE;
    }
    return 0;
}

// The first line stays what it always was; the file and the reason follow.
static void ShowSaveError(HWND hwnd, PCSZ path)
{
    char text[CCHMAXPATH + 128];
    snprintf(text, sizeof text, "Unable to write to file.\n\n%s: %s.", path,
             DescribeFileError(QueryFileError()));
    ShowError(hwnd, text);
}

// A buffer that cannot be had is reported and the program goes on: the
// view's text stays, and the user may free memory and save again.
void SaveReportView(HWND hwnd, HWND hwndView, PCSZ path)
{
    PVOID buffer = nullptr;
    HFILE file;
    if (AllocBuffer(SAVE_PIECE_SIZE, &buffer) == FILEIO_ERR_NOMEM) {
        ShowError(hwnd, "Cannot allocate memory.");
        return;
    }
    SetBusyPointer();
    if (OpenFileForSave(path, &file) != 0 ||
        CloseSavedFile(file, WriteReportView(hwndView, file, buffer) == 0) != 0)
        ShowSaveError(hwnd, path);
    else
        RememberFolder(path);
    DosFreeMem(buffer);
    WinSendMsg(hwndView, MLM_RESETUNDO, MPVOID, MPVOID);
    RestorePointer();
}

void SaveBufferAs(HWND hwnd, HWND hwndView, PCSZ proposedName)
{
    char path[CCHMAXPATH];

    if (AskSaveAsName(hwnd, proposedName, path))
        SaveReportView(hwnd, hwndView, path);
}
