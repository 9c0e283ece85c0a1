// File routines of Save: a buffer, a safe open, whole writes, a checked close.
#include "fileio.h"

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

    if (DosOpen(fileName, file, &action, 0, FILE_NORMAL,
                OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE |
                    OPEN_ACCESS_WRITEONLY | OPEN_FLAGS_REPLACE_SAFELY,
                nullptr) != NO_ERROR)
        return FILEIO_ERR_WRITE;
    if (action != FILE_CREATED && action != FILE_TRUNCATED) {
        DosClose(*file);
        return FILEIO_ERR_WRITE;
    }
    return 0;
}

int WriteBuffer(HFILE file, ULONG size, const void *buffer)
{
    ULONG written = 0;

    if (DosWrite(file, buffer, size, &written) != NO_ERROR || written != size)
        return FILEIO_ERR_WRITE;
    return 0;
}

int CloseSavedFile(HFILE file, BOOL whole)
{
    int result = whole ? 0 : FILEIO_ERR_WRITE;
    if (whole && DosCommitFile(file) != NO_ERROR)
        result = FILEIO_ERR_WRITE;
    if (DosClose(file) != NO_ERROR)
        result = FILEIO_ERR_WRITE;
    return result;
}
