// Menu bar, accelerator table and dialog templates, written the way a
// resource script lists them. Texts are code page 437.
#include "os2.h"
#include "commands.h"
#include "resources.h"

// clang-format off
#define SEPARATOR {MIS_SEPARATOR, MIA_DISABLED, 0xFFFF, nullptr, nullptr}
// clang-format on
#define CP437 437

// ---- Menu bar ---------------------------------------------------------------
static const MENUITEMDEF FileItems[] = {
    {MIS_TEXT, 0, IDM_SAVEAS, "Save Buffer ~as...", nullptr},
    {MIS_TEXT, 0, IDM_SAVEDATA, "Save report ~data...", nullptr},
    SEPARATOR,
    {MIS_TEXT, 0, IDM_EXIT, "E~xit", nullptr},
};
// Also the report view's context menu.
static const MENUITEMDEF EditItems[] = {
    {MIS_TEXT, 0, IDM_UNDO, "~Undo", nullptr},
    SEPARATOR,
    {MIS_TEXT, 0, IDM_CUT, "Cu~t", nullptr},
    {MIS_TEXT, 0, IDM_COPY, "~Copy", nullptr},
    {MIS_TEXT, 0, IDM_PASTE, "~Paste", nullptr},
    {MIS_TEXT, 0, IDM_CLEAR, "Cl~ear", nullptr},
    SEPARATOR,
    {MIS_TEXT, 0, IDM_SELECTALL, "Select ~All\tCtrl+A", nullptr},
    SEPARATOR,
    {MIS_TEXT, 0, IDM_FIND, "~Find...\tCtrl+F", nullptr},
    {MIS_TEXT, 0, IDM_FINDNEXT, "Find ~next\tF3", nullptr},
};
// The ids from IDM_PHYSICAL (401) to IDM_HW_TREE (414) run without a gap in this order, and
// IDM_FIRST_REPORT and IDM_LAST_REPORT bound them, so a new report must extend that run rather
// than take an id elsewhere. The text after a tab only shows a key: F5 and Esc work because the
// accelerator table maps them to IDM_RERUN and IDM_STOPREPORT, so label and table have to be
// changed together.
static const MENUITEMDEF CommandItems[] = {
    {MIS_TEXT, 0, IDM_PHYSICAL, "~Physical view", nullptr},
    {MIS_TEXT, 0, IDM_PHYSICAL_PLANAR, "Physical view with planar chipset", nullptr},
    {MIS_TEXT, 0, IDM_DRIVER, "Driver view", nullptr},
    {MIS_TEXT, 0, IDM_DRIVER_SNOOPERS, "Driver view - with snoopers", nullptr},
    {MIS_TEXT, 0, IDM_DRIVER_PLANAR, "Driver view with planar chipset", nullptr},
    {MIS_TEXT, 0, IDM_DETECTED_CURRENT, "Detected view - Current boot tree only", nullptr},
    {MIS_TEXT, 0, IDM_DETECTED_PREVIOUS, "Detected view - Previous boot tree only", nullptr},
    {MIS_TEXT, 0, IDM_LOGICAL, "Logical view", nullptr},
    {MIS_TEXT, 0, IDM_CLAIMED_IRQ, "Claimed Interrupt levels (IRQ)", nullptr},
    {MIS_TEXT, 0, IDM_CLAIMED_IO, "Claimed IO ports above 100 Hex", nullptr},
    {MIS_TEXT, 0, IDM_CLAIMED_IO_ALL, "All claimed IO ports", nullptr},
    {MIS_TEXT, 0, IDM_CLAIMED_DMA, "Claimed DMA channels", nullptr},
    {MIS_TEXT, 0, IDM_CLAIMED_MEM, "Claimed Memory regions", nullptr},
    {MIS_TEXT, 0, IDM_HW_TREE, "Hardware Tree", nullptr},
    SEPARATOR,
    {MIS_TEXT, 0, IDM_RERUN, "~Run again\tF5", nullptr},
    {MIS_TEXT, 0, IDM_STOPREPORT, "~Stop report\tEsc", nullptr},
    SEPARATOR,
    {MIS_TEXT, 0, IDM_CHOOSE_HOST, "Report from another ~machine...", nullptr},
    {MIS_TEXT, 0, IDM_COMPARE, "~Compare with...", nullptr},
};
static const MENUITEMDEF HelpItems[] = {
    {MIS_TEXT, 0, IDM_ABOUT, "~About...", nullptr},
};

// Each template pairs its code page with an item array and that array's length. ResourceCount
// takes the array itself, so the count follows when an item is added or removed, and the array has
// to be defined above its template.
static const MENUTEMPLATE FileMenu = {CP437, ResourceCount(FileItems), FileItems};
// This template is used twice: as the Edit submenu of the menu bar and as a menu resource of its
// own under IDM_EDIT. A change to EditItems therefore shows in both places.
static const MENUTEMPLATE EditMenu = {CP437, ResourceCount(EditItems), EditItems};
static const MENUTEMPLATE CommandMenu = {CP437, ResourceCount(CommandItems), CommandItems};
static const MENUTEMPLATE HelpMenu = {CP437, ResourceCount(HelpItems), HelpItems};

// An entry with MIS_SUBMENU carries a pointer to its pull-down in the last field, where plain
// items have nullptr. The pull-downs have to be defined first, since their addresses are taken
// here. The order of the entries is the order on the bar, so Commands (400) stands before Help
// (300) whatever their ids.
static const MENUITEMDEF MenuBarItems[] = {
    {MIS_TEXT | MIS_SUBMENU, 0, IDM_FILE, "~File", &FileMenu},
    {MIS_TEXT | MIS_SUBMENU, 0, IDM_EDIT, "~Edit", &EditMenu},
    {MIS_TEXT | MIS_SUBMENU, 0, IDM_COMMANDS, "~Commands", &CommandMenu},
    {MIS_TEXT | MIS_SUBMENU, 0, IDM_HELP, "~Help", &HelpMenu},
};
// The bar goes into the directory under ID_MAINWND, as do the accelerator table and the program
// icon. The resource type tells the three apart, so sharing the number is no clash.
static const MENUTEMPLATE MenuBar = {CP437, ResourceCount(MenuBarItems), MenuBarItems};

// ---- Accelerators -----------------------------------------------------------
// clang-format off
static const ACCEL Accelerators[] = {
    {AF_CHAR | AF_CONTROL, 'A', IDM_SELECTALL},
    {AF_CHAR | AF_CONTROL, 'a', IDM_SELECTALL},
    {AF_CHAR | AF_CONTROL, 'F', IDM_FIND},
    {AF_CHAR | AF_CONTROL, 'f', IDM_FIND},
    {AF_VIRTUALKEY, VK_F3, IDM_FINDNEXT},
    {AF_VIRTUALKEY, VK_F5, IDM_RERUN},
    {AF_CHAR | AF_CONTROL, 'R', IDM_RERUN},
    {AF_CHAR | AF_CONTROL, 'r', IDM_RERUN},
    {AF_VIRTUALKEY, VK_ESC, IDM_STOPREPORT},
};
// clang-format on
static const ACCELTABLE AccelTable = {CP437, ResourceCount(Accelerators), Accelerators};

// ---- Dialogs (dialog units, origin at the bottom left) ------------------------
#define DIALOG_STYLE (WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER | FS_NOBYTEALIGN)
// WS_GROUP makes each label begin a new control group, so the controls before it are not joined
// with those after it. The password prompt adds DT_WORDBREAK to this style, which relies on the
// left and top alignment given here.
#define TEXT_STYLE (SS_TEXT | DT_LEFT | DT_TOP | WS_GROUP | WS_VISIBLE)
// The three text lines of the About box use this with the same x of 23 and width of 163, so they
// share one axis at 23 + 163 / 2 = 104.5, close to the middle of the box, which is 212 wide. A
// line with another x or width would need its own sum to stay on that axis.
#define CENTRED_TEXT_STYLE (SS_TEXT | DT_CENTER | DT_VCENTER | WS_GROUP | WS_VISIBLE)

// The first entry is the dialog frame itself, with the dialog's id and the frame flags in the last
// field; the entries after it are its controls, placed relative to it. With y counted from the
// bottom, the line at 82 is the top one and the button at 10 the lowest. The icon's text "#1"
// refers to the resource numbered 1, which is ProgramIcon under ID_MAINWND. GANTREL_VERSION must
// be a string literal, as it is joined to "Version " at compile time.
static const DLGITEMDEF AboutItems[] = {
    {WC_FRAME, "About Gantrel", DIALOG_STYLE, 30, 30, 212, 98, IDD_ABOUT,
     FCF_TITLEBAR | FCF_SYSMENU},
    {WC_STATIC, "PM frontend for RMVIEW", CENTRED_TEXT_STYLE, 23, 82, 163, 8, 0xFFFF, 0},
    {WC_STATIC, "#1", SS_ICON | WS_GROUP | WS_VISIBLE, 87, 58, 22, 16, 1, 0},
    {WC_STATIC, "Copyright 2026 the Gantrel developers", CENTRED_TEXT_STYLE, 23, 43, 163, 8, 0xFFFF,
     0},
    {WC_STATIC, "Version " GANTREL_VERSION, CENTRED_TEXT_STYLE, 23, 31, 163, 8, 0xFFFF, 0},
    {WC_BUTTON, "OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 81, 10, 38, 13, DID_OK,
     0},
};
// The count takes in the frame entry: 6 here, for the frame and its five controls.
static const DLGTEMPLATE AboutDialog = {CP437, ResourceCount(AboutItems), AboutItems};

// Controls are reached with Tab in the order they are listed, so the entry field comes before the
// two buttons. Find carries DID_OK and BS_DEFAULT, so Enter in the field presses it, and Cancel
// carries DID_CANCEL. Labels have the id 0xFFFF because no code needs to address them.
static const DLGITEMDEF FindItems[] = {
    {WC_FRAME, "Find", DIALOG_STYLE, 30, 30, 208, 56, IDD_FIND, FCF_TITLEBAR | FCF_SYSMENU},
    {WC_STATIC, "Search file for text...", TEXT_STYLE, 57, 45, 88, 8, 0xFFFF, 0},
    {WC_STATIC, "Target:", TEXT_STYLE, 9, 31, 30, 8, 0xFFFF, 0},
    {WC_ENTRYFIELD, "", ES_AUTOSCROLL | ES_MARGIN | WS_TABSTOP | WS_VISIBLE, 47, 30, 151, 8,
     IDC_FINDTEXT, 0},
    {WC_BUTTON, "Find", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 43, 8, 38, 13, DID_OK,
     0},
    {WC_BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 126, 8, 38, 13, DID_CANCEL, 0},
};
static const DLGTEMPLATE FindDialog = {CP437, ResourceCount(FindItems), FindItems};

// The layout repeats the Find dialog's size, field and button positions, with a longer label
// above. An empty field is a valid answer here and stands for this machine, so OK must not be
// refused for it.
static const DLGITEMDEF HostItems[] = {
    {WC_FRAME, "Report from another machine", DIALOG_STYLE, 30, 30, 208, 56, IDD_HOST,
     FCF_TITLEBAR | FCF_SYSMENU},
    {WC_STATIC, "ssh destination (empty: this machine)", TEXT_STYLE, 9, 45, 190, 8, 0xFFFF, 0},
    {WC_STATIC, "Machine:", TEXT_STYLE, 9, 31, 36, 8, 0xFFFF, 0},
    {WC_ENTRYFIELD, "", ES_AUTOSCROLL | ES_MARGIN | WS_TABSTOP | WS_VISIBLE, 47, 30, 151, 8,
     IDC_HOSTNAME, 0},
    {WC_BUTTON, "OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 43, 8, 38, 13, DID_OK,
     0},
    {WC_BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 126, 8, 38, 13, DID_CANCEL, 0},
};
static const DLGTEMPLATE HostDialog = {CP437, ResourceCount(HostItems), HostItems};

// ssh's own question, shown as it asked it; the answer is never shown.
static const DLGITEMDEF PasswordItems[] = {
    {WC_FRAME, "Password for ssh", DIALOG_STYLE, 30, 30, 208, 74, IDD_PASSWORD,
     FCF_TITLEBAR | FCF_SYSMENU},
    {WC_STATIC, "", TEXT_STYLE, 9, 60, 190, 8, IDC_PASSWORDFOR, 0},
    {WC_STATIC, "", TEXT_STYLE | DT_WORDBREAK, 9, 40, 190, 16, IDC_PASSWORDPROMPT, 0},
    {WC_ENTRYFIELD, "", ES_AUTOSCROLL | ES_MARGIN | ES_UNREADABLE | WS_TABSTOP | WS_VISIBLE, 9, 27,
     190, 8, IDC_PASSWORD, 0},
    {WC_BUTTON, "OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 43, 8, 38, 13, DID_OK,
     0},
    {WC_BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 126, 8, 38, 13, DID_CANCEL, 0},
};
// The two texts above the field are empty in the template and have ids of their own instead of
// 0xFFFF, so that they can be filled in when the dialog is shown. The prompt is 16 units high, two
// lines of 8, to give a wrapped question room; it spans y 40 to 56, between the field and the
// first text at 60.
static const DLGTEMPLATE PasswordDialog = {CP437, ResourceCount(PasswordItems), PasswordItems};

// The shown report's machine is compared with this machine, destinations
// typed or picked from the user's ssh hosts and recent ones, and saved data.
static const DLGITEMDEF CompareItems[] = {
    {WC_FRAME, "Compare with", DIALOG_STYLE, 30, 30, 240, 160, IDD_COMPARE,
     FCF_TITLEBAR | FCF_SYSMENU},
    {WC_STATIC, "", TEXT_STYLE, 9, 146, 222, 8, IDC_COMPAREWHAT, 0},
    {WC_BUTTON, "~This machine", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 9, 130, 120, 10,
     IDC_COMPARELOCAL, 0},
    {WC_STATIC, "Machine:", TEXT_STYLE, 9, 114, 36, 8, 0xFFFF, 0},
    {WC_COMBOBOX, "", CBS_DROPDOWN | WS_TABSTOP | WS_VISIBLE, 47, 111, 138, 13, IDC_COMPAREHOST, 0},
    {WC_BUTTON, "~Add", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 192, 111, 40, 13, IDC_COMPAREADD,
     0},
    {WC_STATIC, "Machines and saved data to compare:", TEXT_STYLE, 9, 98, 176, 8, 0xFFFF, 0},
    {WC_LISTBOX, "", WS_TABSTOP | WS_VISIBLE, 9, 32, 176, 64, IDC_COMPARESOURCES, 0},
    {WC_BUTTON, "Add ~file...", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 192, 83, 40, 13,
     IDC_COMPAREFILE, 0},
    {WC_BUTTON, "~Remove", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 192, 66, 40, 13,
     IDC_COMPAREREMOVE, 0},
    {WC_BUTTON, "Compare", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 60, 8, 44, 13,
     DID_OK, 0},
    {WC_BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 136, 8, 44, 13, DID_CANCEL, 0},
};
// Compare is the default button with DID_OK, while Add, Add file and Remove are plain buttons with
// their own ids, so they can change the list without standing for the dialog's answer. The list
// box reaches from y 32 to 96, and Add file ends at 83 + 13 = 96, level with its top edge; moving
// one means moving the other.
static const DLGTEMPLATE CompareDialog = {CP437, ResourceCount(CompareItems), CompareItems};

// ---- The executable's resource directory --------------------------------------
// clang-format off
static const RESOURCEDEF Resources[] = {
    {RT_MENU, ID_MAINWND, &MenuBar},
    {RT_MENU, IDM_EDIT, &EditMenu},
    {RT_ACCELTABLE, ID_MAINWND, &AccelTable},
    {RT_POINTER, ID_MAINWND, &ProgramIcon},
    {RT_DIALOG, IDD_ABOUT, &AboutDialog},
    {RT_DIALOG, IDD_FIND, &FindDialog},
    {RT_DIALOG, IDD_HOST, &HostDialog},
    {RT_DIALOG, IDD_PASSWORD, &PasswordDialog},
    {RT_DIALOG, IDD_COMPARE, &CompareDialog},
};
// clang-format on
extern const RESOURCETABLE ExecutableResources = {ResourceCount(Resources), Resources};
