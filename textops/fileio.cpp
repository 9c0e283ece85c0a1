// File routines of Save: a buffer, a safe open, whole writes, a checked close.
#include "fileio.h"

// The system's code of the last call that failed, for the user's message.
static APIRET LastError;

APIRET QueryFileError()
{
    return LastError;
}

static BOOL Failed(APIRET rc)
{
    if (rc != NO_ERROR)
        LastError = rc;
    return rc != NO_ERROR;
}

int AllocBuffer(ULONG size, PVOID *buffer)
{
    if (DosAllocMem(buffer, size, PAG_COMMIT | PAG_READ | PAG_WRITE) != NO_ERROR)
        return FILEIO_ERR_NOMEM;
    return 0;
}

// The text goes to a new file that takes the old one's place only once it is
// whole and on the disk (CloseSavedFile with whole set); closed without that,
// the old file is untouched.
int OpenFileForSave(PCSZ fileName, HFILE *file)
{
    ULONG action = 0;

    if (Failed(DosOpen(fileName, file, &action, 0, FILE_NORMAL,
                       OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                       OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE |
                           OPEN_ACCESS_WRITEONLY | OPEN_FLAGS_REPLACE_SAFELY,
                       nullptr)))
        return FILEIO_ERR_WRITE;
    if (action != FILE_CREATED && action != FILE_TRUNCATED) {
        DosClose(*file);
        LastError = ERROR_OPEN_FAILED;
        return FILEIO_ERR_WRITE;
    }
    return 0;
}

int WriteBuffer(HFILE file, ULONG size, const void *buffer)
{
    ULONG written = 0;

    if (Failed(DosWrite(file, buffer, size, &written)))
        return FILEIO_ERR_WRITE;
    if (written != size) {
        LastError = ERROR_WRITE_FAULT;
        return FILEIO_ERR_WRITE;
    }
    return 0;
}

int CloseSavedFile(HFILE file, BOOL whole)
{
    int result = whole ? 0 : FILEIO_ERR_WRITE;
    if (whole && Failed(DosCommitFile(file)))
        result = FILEIO_ERR_WRITE;
    if (DosClose(file) != NO_ERROR && result == 0) {
        LastError = ERROR_WRITE_FAULT;
        result = FILEIO_ERR_WRITE;
    }
    return result;
}
