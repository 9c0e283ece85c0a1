// File -> Save Buffer as: writes the view's whole text, lines ending in
// CR LF, to a file chosen in the Save As dialog.
#include "gantrel.h"
#include "fileio.h"

#include <cstring>

static BOOL AskFileName(HWND hwnd, char *path)
{
    FILEDLG fd;
    memset(&fd, 0, sizeof fd);
    fd.cbSize = sizeof fd;
    fd.fl = FDS_SAVEAS_DIALOG | FDS_CENTER;
    if (!WinFileDlg(HWND_DESKTOP, hwnd, &fd) || fd.lReturn != DID_OK)
        return FALSE;
    memcpy(path, fd.szFullFile, sizeof fd.szFullFile);
    return TRUE;
}

static void ExportReportView(PVOID buffer, ULONG size)
{
    IPT start = 0;
    ULONG count = size;
    WinSendMsg(ReportView, MLM_SETIMPORTEXPORT, MPFROMP(buffer), MPFROMLONG(size));
    WinSendMsg(ReportView, MLM_EXPORT, MPFROMP(&start), MPFROMP(&count));
}

// A buffer that cannot be had is reported and the program goes on: the
// view's text stays, and the user may free memory and save again.
void SaveReportView(HWND hwnd, PCSZ path)
{
    PVOID buffer = nullptr;
    ULONG size = LONGFROMMR(
        WinSendMsg(ReportView, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)));
    if (AllocBuffer(size, &buffer) == FILEIO_ERR_NOMEM) {
        ShowError(hwnd, "Cannot allocate memory.");
        return;
    }
    SetBusyPointer();
    ExportReportView(buffer, size);
    if (WriteBufferToFile(path, size, buffer) == FILEIO_ERR_WRITE)
        ShowError(hwnd, "Unable to write to file.");
    DosFreeMem(buffer);
    WinSendMsg(ReportView, MLM_RESETUNDO, MPVOID, MPVOID);
    RestorePointer();
}

void SaveBufferAs(HWND hwnd)
{
    char path[CCHMAXPATH];

    if (AskFileName(hwnd, path))
        SaveReportView(hwnd, path);
}
