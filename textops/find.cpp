// Edit -> Find: asks for a text and selects its next occurrence after the cursor.
#include "textops.h"
#include "commands.h"
#include "notices.h"

#include <cstring>

// The field counts characters, and one takes up to 4 bytes in UTF-8: the
// remembered text holds the most the field takes, never a part of it.
#define SEARCH_FIELD_LIMIT 50
#define SEARCH_TEXT_SIZE (4 * SEARCH_FIELD_LIMIT + 1)

// The last text confirmed with Find, offered again the next time.
static char SearchText[SEARCH_TEXT_SIZE];

static BOOL InitFindDialog(HWND hwnd)
{
    WinSendDlgItemMsg(hwnd, IDC_FINDTEXT, EM_SETTEXTLIMIT, MPFROMSHORT(SEARCH_FIELD_LIMIT), MPVOID);
    WinSetDlgItemText(hwnd, IDC_FINDTEXT, SearchText);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, IDC_FINDTEXT));
    return TRUE;
}

// An empty field ends the dialog as Cancel does, but is remembered.
static void ConfirmFindText(HWND hwnd)
{
    ULONG length = WinQueryDlgItemText(hwnd, IDC_FINDTEXT, sizeof SearchText, SearchText);
    WinDismissDlg(hwnd, length != 0 ? DID_OK : DID_CANCEL);
}

MRESULT EXPENTRY FindDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG: return MRFROMSHORT(InitFindDialog(hwnd));
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK: ConfirmFindText(hwnd); return 0;
        case DID_CANCEL: WinDismissDlg(hwnd, DID_CANCEL); return 0;
        }
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

static BOOL SearchReportView(HWND hwndView)
{
    MLE_SEARCHDATA search = {};
    search.cb = sizeof search;
    search.pchFind = SearchText;
    search.cchFind = (SHORT)strlen(SearchText);
    search.iptStart = -1;
    search.iptStop = -1;
    MRESULT found =
        WinSendMsg(hwndView, MLM_SEARCH, MPFROMLONG(MLFSEARCH_SELECTMATCH), MPFROMP(&search));
    return SHORT1FROMMR(found) != 0;
}

static void SearchAndTell(HWND hwnd, HWND hwndView)
{
    SetBusyPointer();
    BOOL found = SearchReportView(hwndView);
    RestorePointer();
    if (!found)
        WinMessageBox(HWND_DESKTOP, hwnd, "Search string not found.", "Find", 0,
                      MB_OK | MB_INFORMATION | MB_MOVEABLE);
}

void FindText(HWND hwnd, HWND hwndView)
{
    if (WinDlgBox(HWND_DESKTOP, hwnd, FindDlgProc, NULLHANDLE, IDD_FIND, nullptr) == DID_OK)
        SearchAndTell(hwnd, hwndView);
}

void FindNextText(HWND hwnd, HWND hwndView)
{
    if (!SearchText[0])
        FindText(hwnd, hwndView);
    else
        SearchAndTell(hwnd, hwndView);
}
