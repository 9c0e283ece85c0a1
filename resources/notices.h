// The notices every part of the program shows: the error box, the words for
// a file error, and the wait pointer around long operations.
#pragma once
#include "os2.h"

// A modal error box owned by hwnd.
void ShowError(HWND hwnd, PCSZ text);
// The same with details the user can open: all of what a tool wrote, say.
void ShowErrorDetails(HWND hwnd, PCSZ text, PCSZ details);
void SetBusyPointer();
void RestorePointer();
// Why a file could not be written, in the words the system's own tools use.
PCSZ DescribeFileError(APIRET rc);
