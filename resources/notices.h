// The notices every part of the program shows: the error box and the wait
// pointer around long operations.
#pragma once
#include "os2.h"

// A modal error box owned by hwnd.
void ShowError(HWND hwnd, PCSZ text);
void SetBusyPointer();
void RestorePointer();
