// Find and Save as the window procedure calls them, on the report view.
#pragma once
#include "os2.h"

/* find.cpp */
// Asks for a text and selects its next occurrence after the view's cursor.
void FindText(HWND hwnd, HWND hwndView);
// The next occurrence of the last text found, from the cursor; the dialog
// when nothing was searched for yet.
void FindNextText(HWND hwnd, HWND hwndView);

/* save.cpp */
// The Save As dialog, proposing the name in the folder last saved to; path
// has room for CCHMAXPATH bytes. FALSE when the user chose nothing.
BOOL AskSaveAsName(HWND hwnd, PCSZ proposedName, PSZ path);
// Asks for a file name in the Save As dialog, proposing the given one (none
// when empty), and saves the view's text there.
void SaveBufferAs(HWND hwnd, HWND hwndView, PCSZ proposedName);
// Writes the view's whole text, lines ending in CR LF, to path; a failure is
// told in a box owned by hwnd.
void SaveReportView(HWND hwnd, HWND hwndView, PCSZ path);
