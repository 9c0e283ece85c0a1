// File routines of Save: 0 on success or a negative code.
#pragma once
#include "os2.h"

#define FILEIO_ERR_WRITE (-2)
#define FILEIO_ERR_NOMEM (-4)

int AllocBuffer(ULONG size, PVOID *buffer);
int WriteBufferToFile(PCSZ fileName, ULONG size, const void *buffer);
