// File routines of Save: 0 on success or a negative code.
#pragma once
#include "os2.h"

#define FILEIO_ERR_WRITE (-2)
#define FILEIO_ERR_NOMEM (-4)

int AllocBuffer(ULONG size, PVOID *buffer);
int OpenFileForSave(PCSZ fileName, HFILE *file);
int WriteBuffer(HFILE file, ULONG size, const void *buffer);
int CloseSavedFile(HFILE file, BOOL whole);
// The system's code of the last call that failed in the routines above.
APIRET QueryFileError();
