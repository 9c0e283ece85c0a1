// The multi-line entry field (WC_MLE): an editable text view that keeps the
// bytes it is given.
#pragma once
#include "os2def.h"

// Styles.
#define MLS_WORDWRAP 0x00000001UL
#define MLS_BORDER 0x00000002UL
#define MLS_VSCROLL 0x00000004UL
#define MLS_HSCROLL 0x00000008UL
#define MLS_READONLY 0x00000010UL
#define MLS_IGNORETAB 0x00000020UL

// Messages.
#define MLM_SETREADONLY 0x01B9  // mp1 = TRUE or FALSE; returns the previous state
#define MLM_SETCHANGED 0x01BB
#define MLM_QUERYCHANGED 0x01BC
#define MLM_SETTEXTLIMIT 0x01BD  // mp1 = limit in bytes; returns TRUE, FALSE if the text is longer
#define MLM_QUERYTEXTLIMIT 0x01BE
#define MLM_QUERYTEXTLENGTH 0x01C0
#define MLM_FORMAT 0x01C1
#define MLM_SETIMPORTEXPORT 0x01C2
#define MLM_IMPORT 0x01C3  // mp1 = PIPT where (moved behind), mp2 = byte count; the bytes as given
#define MLM_EXPORT 0x01C4
#define MLM_QUERYFORMATTEXTLENGTH 0x01C8
#define MLM_INSERT 0x01C9
#define MLM_SETSEL 0x01CA
#define MLM_QUERYSEL 0x01CB
#define MLM_QUERYUNDO 0x01CD
#define MLM_UNDO 0x01CE
#define MLM_RESETUNDO 0x01CF
#define MLM_CUT 0x01D8
#define MLM_COPY 0x01D9
#define MLM_PASTE 0x01DA
#define MLM_CLEAR 0x01DB
#define MLM_ENABLEREFRESH 0x01DC
#define MLM_DISABLEREFRESH 0x01DD
#define MLM_SEARCH 0x01DE
#define MLM_LOAD 0x01DF  // mp1 = HMLELOAD that MleEndLoad made; returns the length shown, 0 if none
// The owner's word for the text shown (mp1): a clear of the whole text starts
// a new text with 0, and undoing the clear brings the old word back.
#define MLM_SETTAG 0x01E0
#define MLM_QUERYTAG 0x01E1

// Notifications, sent to the owner as WM_CONTROL (id, code) with the view in mp2.
#define MLN_OVERFLOW 0x0001
#define MLN_MEMERROR 0x000C  // an edit failed for want of memory; the text is as it was
#define MLN_TEXTBACK 0x0100  // undoing a clear brought the cleared text (and its tag) back

// Import and export formats.
#define MLFIE_CFTEXT 0  // line breaks are CR LF outside the control
#define MLFIE_NOTRANS 1  // bytes as they stand

// MLM_QUERYSEL.
#define MLFQS_MINMAXSEL 0
#define MLFQS_MINSEL 1
#define MLFQS_MAXSEL 2
#define MLFQS_ANCHORSEL 3
#define MLFQS_CURSORSEL 4

// MLM_SEARCH.
#define MLFSEARCH_CASESENSITIVE 0x00000001UL
#define MLFSEARCH_SELECTMATCH 0x00000002UL
#define MLFSEARCH_CHANGEALL 0x00000004UL

typedef struct _MLE_SEARCHDATA {
    USHORT cb;
    PCH pchFind;
    PCH pchReplace;
    SHORT cchFind;
    SHORT cchReplace;
    IPT iptStart;  // -1: from the cursor
    IPT iptStop;  // -1: to the end of the text
    USHORT cchFound;
} MLE_SEARCHDATA, *PMLE_SEARCHDATA;

// The text limit a view starts with: 128 MiB.
#define MLE_DEFAULT_TEXTLIMIT (128UL * 1024 * 1024)

// A text gathered away from the window thread and then shown by a view at
// once (MLM_LOAD), so that building a large text costs the window thread
// nothing. MleCreateLoad runs on the window thread; MleAddLoad and
// MleEndLoad on any one thread; MleFreeLoad once, on any thread, when the
// other calls are done.
//
// The text obeys the view's text limit as it stood at MleCreateLoad: a
// piece that would pass it is refused whole, and so is everything after it.
// MLM_LOAD puts the loaded text in place of the view's, which is dropped
// (it is not an undo step); the loaded text starts with no history of its
// own. The owner then hears MLN_OVERFLOW if pieces were refused for the
// limit, or MLN_MEMERROR, with the view unchanged, if the text could not
// get its memory.
typedef struct MLELOAD *HMLELOAD;
HMLELOAD APIENTRY MleCreateLoad(HWND hwndMle);
BOOL APIENTRY MleAddLoad(HMLELOAD hload, const char *text, ULONG length);  // FALSE: refused
BOOL APIENTRY MleEndLoad(HMLELOAD hload);  // FALSE: the text could not get its memory
void APIENTRY MleFreeLoad(HMLELOAD hload);
