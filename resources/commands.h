// Command, dialog and control ids shared by the menu, the window procedure
// and the handlers.
#pragma once

#define ID_MAINWND 1

// File menu
#define IDM_FILE 100
#define IDM_SAVEDATA 101
#define IDM_SAVEAS 102
#define IDM_EXIT 103

// Edit menu
#define IDM_EDIT 200
#define IDM_UNDO 201
#define IDM_CUT 202
#define IDM_COPY 203
#define IDM_PASTE 204
#define IDM_CLEAR 205
#define IDM_FIND 206
#define IDM_SELECTALL 207
#define IDM_FINDNEXT 208

// Help menu
#define IDM_HELP 300
#define IDM_ABOUT 301

// Commands menu: one report each
#define IDM_COMMANDS 400
#define IDM_PHYSICAL 401
#define IDM_PHYSICAL_PLANAR 402
#define IDM_DRIVER 403
#define IDM_DRIVER_SNOOPERS 404
#define IDM_DRIVER_PLANAR 405
#define IDM_DETECTED_CURRENT 406
#define IDM_DETECTED_PREVIOUS 407
#define IDM_LOGICAL 408
#define IDM_CLAIMED_IRQ 409
#define IDM_CLAIMED_IO 410
#define IDM_CLAIMED_IO_ALL 411
#define IDM_CLAIMED_DMA 412
#define IDM_CLAIMED_MEM 413
#define IDM_HW_TREE 414
#define IDM_FIRST_REPORT IDM_PHYSICAL
#define IDM_LAST_REPORT IDM_HW_TREE
// Commands menu, last group: where the reports come from
#define IDM_CHOOSE_HOST 415
// Commands menu: the shown report again, and stopping the running one
#define IDM_RERUN 416
// Commands menu: the shown report beside other machines' and saved data
#define IDM_COMPARE 417
#define IDM_STOPREPORT 420

// Dialogs and their controls
#define IDD_ABOUT 600
#define IDD_FIND 700
#define IDC_FINDTEXT 701
#define IDD_HOST 800
#define IDC_HOSTNAME 801
#define IDD_PASSWORD 900
#define IDC_PASSWORDFOR 901
#define IDC_PASSWORDPROMPT 902
#define IDC_PASSWORD 903
#define IDD_COMPARE 1000
#define IDC_COMPAREWHAT 1001
#define IDC_COMPARELOCAL 1002
#define IDC_COMPAREHOST 1003
#define IDC_COMPAREADD 1004
#define IDC_COMPARESOURCES 1005
#define IDC_COMPAREFILE 1006
#define IDC_COMPAREREMOVE 1007

// The report view's window id
#define ReportViewId 13
