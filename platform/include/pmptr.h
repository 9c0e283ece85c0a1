// Mouse pointers and system values.
#pragma once
#include "os2def.h"

#define SPTR_ARROW 1
#define SPTR_TEXT 2
#define SPTR_WAIT 3

#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_MOUSEPRESENT 32
#define SV_POINTERLEVEL 33  // how many times the pointer is hidden

HPOINTER APIENTRY WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fCopy);
BOOL APIENTRY WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew);
HPOINTER APIENTRY WinQueryPointer(HWND hwndDesktop);
BOOL APIENTRY WinShowPointer(HWND hwndDesktop, BOOL fShow);
LONG APIENTRY WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
