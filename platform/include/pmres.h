// Resources bound into the executable: menus, accelerator tables, dialog
// templates and icons, kept as declarative tables and found by type and id.
#pragma once
#include "os2def.h"

#define RT_POINTER 1
#define RT_MENU 2
#define RT_DIALOG 3
#define RT_ACCELTABLE 4

// Menu: a list of items; an item with a submenu opens a drop-down.
// A tilde marks the mnemonic, a tab separates the accelerator hint.
typedef struct _MENUTEMPLATE MENUTEMPLATE;
typedef struct _MENUITEMDEF {
    USHORT afStyle;  // MIS_*
    USHORT afAttribute;  // MIA_*
    USHORT id;
    PCSZ text;
    const MENUTEMPLATE *submenu;
} MENUITEMDEF;
struct _MENUTEMPLATE {
    USHORT codepage;
    ULONG cItems;
    const MENUITEMDEF *items;
};

// Accelerator table. For AF_CHAR the key is the character produced, for
// AF_VIRTUALKEY a VK_ key.
#define VK_ESC 0x0F
#define VK_F3 0x22
#define VK_F5 0x24
#define AF_CHAR 0x0001
#define AF_VIRTUALKEY 0x0002
#define AF_SHIFT 0x0008
#define AF_CONTROL 0x0010
#define AF_ALT 0x0020
typedef struct _ACCEL {
    USHORT fs;
    USHORT key;
    USHORT cmd;
} ACCEL;
typedef struct _ACCELTABLE {
    USHORT codepage;
    ULONG cAccel;
    const ACCEL *aaccel;
} ACCELTABLE;

// Dialog template in dialog units, origin at the bottom left of the dialog.
// The first item is the dialog frame itself (class WC_FRAME, frame flags in
// flCreateFlags); the others are its controls in creation order. An SS_ICON
// static names its icon resource in its text as "#id".
typedef struct _DLGITEMDEF {
    PCSZ pszClass;
    PCSZ pszText;
    ULONG flStyle;
    SHORT x, y, cx, cy;
    USHORT id;
    ULONG flCreateFlags;
} DLGITEMDEF;
typedef struct _DLGTEMPLATE {
    USHORT codepage;
    ULONG cItems;
    const DLGITEMDEF *items;
} DLGTEMPLATE;

// Icon: an array of images for different displays. Pixels are given row by
// row from the top as characters: '.' transparent, '0'-'9' and 'a'-'f' the
// sixteen standard colours (0 black, f white). Monochrome images use only
// '.', '0' and 'f'. The hot spot is at (xHotspot, yHotspot) from the bottom left.
typedef struct _ICONIMAGE {
    USHORT cx, cy;
    USHORT cBitCount;  // 1 or 4
    USHORT cxDisplay, cyDisplay;  // 0 for any display
    USHORT xHotspot, yHotspot;
    const char *const *rows;
} ICONIMAGE;
typedef struct _ICONTEMPLATE {
    ULONG cImages;
    const ICONIMAGE *images;
} ICONTEMPLATE;

typedef struct _RESOURCEDEF {
    ULONG type;
    ULONG id;
    const void *data;
} RESOURCEDEF;
typedef struct _RESOURCETABLE {
    ULONG cResources;
    const RESOURCEDEF *resources;
} RESOURCETABLE;

// The executable's resources. The program defines this table; the layer
// carries an empty fallback so that a program without resources still links.
extern const RESOURCETABLE ExecutableResources;

// Finds a resource of the executable (hmod NULLHANDLE) by type and id.
APIRET APIENTRY DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, const void **ppb);

template <typename T, ULONG N> constexpr ULONG ResourceCount(const T (&)[N])
{
    return N;
}
