// Window services: anchor block and queue, classes and window procedures,
// messages, the loop, positioning, focus, update control and presentation
// parameters.
#pragma once
#include "os2def.h"

// ---- Messages ---------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SIZE 0x0007
// Posted for a menu choice with the item's id in the low half of mp1, so the handler runs from the
// message loop, after the menu code has returned.
#define WM_COMMAND 0x0020
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_CONTROL 0x0030
// Sent, not posted, before a menu shows: mp1 holds the id of the drop-down or pop-up, mp2 the menu
// window. The receiver can still set item attributes in its answer and have them seen.
#define WM_INITMENU 0x0031
#define WM_INITDLG 0x003B
// A context menu is asked for: mp1 = the place (x, y) in the receiver's
// coordinates, mp2 = (TRUE when the pointer asked, FALSE for the keyboard).
#define WM_CONTEXTMENU 0x0404
// Messages private to a program start here; the system messages above all lie below it.
#define WM_USER 0x1000

// WM_COMMAND mp2: where the command came from, in the low 16 bits.
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3
#define CMDSRC_OTHER 0

// WinGetMsg and WinPeekMsg fill this record and WinDispatchMsg takes it, so one QMSG can serve a
// whole loop.
typedef struct _QMSG {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    POINTL ptl;
    ULONG reserved;
} QMSG, *PQMSG;

// ---- Well-known windows, styles ---------------------------------------------
#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
// This and HWND_BOTTOM are places in the z-order, given as hwndInsertBehind; they name no window.
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

// The WS_ bits keep to the upper 16 bits and leave the lower ones to each class. A menu bar
// combines both: WS_VISIBLE | MS_ACTIONBAR is 0x80000001.
#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_GROUP 0x00010000UL
#define WS_TABSTOP 0x00020000UL

#define CS_SIZEREDRAW 0x00000004UL

// Built-in window classes.
#define WC_FRAME ((PCSZ) "#frame")
#define WC_STATIC ((PCSZ) "#static")
#define WC_BUTTON ((PCSZ) "#button")
#define WC_ENTRYFIELD ((PCSZ) "#entryfield")
#define WC_MENU ((PCSZ) "#menu")
#define WC_MLE ((PCSZ) "#mle")

// WinSetWindowPos flags.
#define SWP_SIZE 0x0001
// Each flag makes WinSetWindowPos heed the arguments it concerns: without SWP_MOVE, x and y are
// ignored, and without SWP_ZORDER so is hwndInsertBehind.
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_ACTIVATE 0x0080
#define SWP_MINIMIZE 0x0400
#define SWP_MAXIMIZE 0x0800
#define SWP_RESTORE 0x1000

// Mind the order of the fields: cy stands before cx and y before x, so a positional initializer
// written as x, y, cx, cy fills the wrong ones.
typedef struct _SWP {
    ULONG fl;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    HWND hwndInsertBehind;
    HWND hwnd;
} SWP, *PSWP;

// WinQueryWindow relations.
#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
// The owner is the window that hears of events, the parent the one it lies in; they may differ,
// and a menu asks for its owner first.
#define QW_OWNER 4
#define QW_PARENT 5

// WinQueryWindowUShort / WinQueryWindowULong indices.
#define QWS_ID (-1)
#define QWL_STYLE (-2)

// Presentation parameters.
#define PP_FONTNAMESIZE 1

// ---- Anchor block and queue -------------------------------------------------
HAB APIENTRY WinInitialize(ULONG flOptions);
BOOL APIENTRY WinTerminate(HAB hab);
HMQ APIENTRY WinCreateMsgQueue(HAB hab, LONG cmsg);
// Taken down in the reverse order of setting up: windows first, then the queue, then WinTerminate
// for the anchor block.
BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq);

// ---- Classes and windows ----------------------------------------------------
BOOL APIENTRY WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                               ULONG cbWindowData);
HWND APIENTRY WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x,
                              LONG y, LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind,
                              ULONG id, PVOID pCtlData, PVOID pPresParams);
BOOL APIENTRY WinDestroyWindow(HWND hwnd);
BOOL APIENTRY WinIsWindow(HAB hab, HWND hwnd);
HWND APIENTRY WinQueryWindow(HWND hwnd, LONG cmd);
HWND APIENTRY WinWindowFromID(HWND hwndParent, ULONG id);
USHORT APIENTRY WinQueryWindowUShort(HWND hwnd, LONG index);
ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index);
BOOL APIENTRY WinSetWindowText(HWND hwnd, PCSZ pszText);
LONG APIENTRY WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer);
// The terminating zero is not counted, so a buffer for WinQueryWindowText needs one more than
// this.
LONG APIENTRY WinQueryWindowTextLength(HWND hwnd);

// ---- Messages and the loop --------------------------------------------------
MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Returns once the message is queued, while WinSendMsg returns only when the window procedure has
// answered. Pointers in mp1 or mp2 must therefore outlive the call.
BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Waits for a message and returns FALSE for WM_QUIT, which ends the usual loop; WinPeekMsg does
// not wait.
BOOL APIENTRY WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst,
                        ULONG msgFilterLast);
BOOL APIENTRY WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst,
                         ULONG msgFilterLast, ULONG fl);
MRESULT APIENTRY WinDispatchMsg(HAB hab, PQMSG pqmsg);
MRESULT APIENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
#define PM_REMOVE 0x0001
#define PM_NOREMOVE 0x0000

// ---- Position, visibility, focus, painting ----------------------------------
BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy,
                              ULONG fl);
BOOL APIENTRY WinQueryWindowPos(HWND hwnd, PSWP pswp);
BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow);
BOOL APIENTRY WinIsWindowVisible(HWND hwnd);
BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL APIENTRY WinIsWindowEnabled(HWND hwnd);
BOOL APIENTRY WinSetFocus(HWND hwndDesktop, HWND hwndSetFocus);
HWND APIENTRY WinQueryFocus(HWND hwndDesktop);
BOOL APIENTRY WinEnableWindowUpdate(HWND hwnd, BOOL fEnable);
// A null prcl stands for the whole window.
BOOL APIENTRY WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren);
BOOL APIENTRY WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
ULONG APIENTRY WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf,
                                 PVOID pbBuf, ULONG fs);

// ---- Clipboard ----------------------------------------------------------------
#define CF_TEXT 1
#define CFI_POINTER 0x0400
// TRUE when the clipboard holds data of format fmt (CF_TEXT: text).
BOOL APIENTRY WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, PULONG prgfFmtInfo);
