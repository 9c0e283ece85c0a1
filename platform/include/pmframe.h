// Standard frame windows, menus and accelerators.
#pragma once
#include "os2def.h"
#include "pmres.h"

// Frame creation flags.
#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MENU 0x00000004UL
#define FCF_SIZEBORDER 0x00000008UL
#define FCF_MINBUTTON 0x00000010UL
#define FCF_MAXBUTTON 0x00000020UL
#define FCF_SHELLPOSITION 0x00000400UL
#define FCF_ICON 0x00004000UL
#define FCF_ACCELTABLE 0x00008000UL
#define FCF_STANDARD 0x0000CC3FUL

// Frame styles.
#define FS_NOBYTEALIGN 0x00000010UL
#define FS_DLGBORDER 0x00000080UL

// Frame control ids.
#define FID_MENU 0x8005
#define FID_CLIENT 0x8008

// Frame messages.
#define WM_QUERYICON 0x0044  // returns the frame's HPOINTER icon, 0 if none

HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags,
                                 PCSZ pszClientClass, PCSZ pszTitle, ULONG styleClient,
                                 HMODULE hmod, ULONG idResources, PHWND phwndClient);

// Menu styles: a menu bar, or (without MS_ACTIONBAR) a pop-up menu.
#define MS_ACTIONBAR 0x00000001UL

// Menu item styles and attributes.
#define MIS_TEXT 0x0001
#define MIS_SEPARATOR 0x0004
#define MIS_SUBMENU 0x0010
#define MIA_CHECKED 0x2000
#define MIA_DISABLED 0x4000

// Menu messages, sent to the menu bar (FID_MENU).
// MM_SETITEMATTR: mp1 = (id, search submenus), mp2 = (mask, value).
// MM_QUERYITEMATTR: mp1 = (id, search submenus), mp2 = mask; returns the attributes.
// MM_QUERYITEMTEXT: mp1 = (id, buffer size), mp2 = buffer; returns the length.
// MM_QUERYITEMCOUNT: returns the number of top-level items.
// MM_ITEMIDFROMPOSITION: mp1 = position; returns the id of the top-level item there.
// MM_SELECTITEM: mp1 = (id, search submenus), opens that drop-down or chooses that item.
#define MM_QUERYITEMCOUNT 0x0184
#define MM_QUERYITEMTEXT 0x018A
#define MM_SETITEMATTR 0x0192
#define MM_QUERYITEMATTR 0x0193
#define MM_SELECTITEM 0x0194
#define MM_ITEMIDFROMPOSITION 0x0196

// Pop-up menus. WinLoadMenu makes a menu window from an RT_MENU template,
// hidden, a child of hwndFrame and owned by it. WinPopupMenu shows it at
// (x, y) in hwndParent's coordinates: the owner gets WM_INITMENU (the menu's
// id, the menu) first and a WM_COMMAND for the item chosen. PU_POSITIONONITEM
// puts item idItem under the pointer. The menu always stays on the screen and
// takes keyboard and mouse alike.
#define PU_POSITIONONITEM 0x0001
#define PU_HCONSTRAIN 0x0002
#define PU_VCONSTRAIN 0x0004
#define PU_MOUSEBUTTON1 0x0040
#define PU_KEYBOARD 0x0200
HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);
BOOL APIENTRY WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y,
                           LONG idItem, ULONG fs);
