// Inside the window services: the window record, the handle table and the
// helpers the window, frame, menu, dialog and control sources share.
#pragma once
#include "winwidget.h"
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QIcon;
class QRect;

// What a service hangs on a window of its own class (menu items, dialog state).
struct WNDEXTRA {
    virtual ~WNDEXTRA() = default;
};

// One window. Top-level windows have HWND_DESKTOP (or HWND_OBJECT) as parent.
struct WND {
    HWND hwnd = NULLHANDLE;
    QWidget *widget = nullptr;
    PFNWP proc = nullptr;
    std::string className;
    HWND parent = NULLHANDLE;
    HWND owner = NULLHANDLE;
    ULONG id = 0;
    ULONG style = 0;
    std::vector<HWND> children;  // creation order: WinWindowFromID returns the first match
    std::string text;  // the text of windows whose widget shows none
    std::string fontPresParam;  // PP_FONTNAMESIZE as last set
    std::vector<ACCEL> accelTable;  // frames only
    HPOINTER icon = NULLHANDLE;  // frames only
    bool destroying = false;
    std::unique_ptr<WNDEXTRA> extra;
};

// ---- win.cpp: handle table, classes, creation ------------------------------
WND *WinpFind(HWND hwnd);
WND *WinpFindWidget(const QWidget *widget);
bool WinpAnchorValid(HAB hab);
// Makes a window of a registered or built-in class and sends it WM_CREATE.
// widget: a widget the caller made (frames, dialogs); else the class makes one.
HWND WinpCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszText, ULONG flStyle, LONG x, LONG y,
                      LONG cx, LONG cy, HWND hwndOwner, ULONG id, PVOID pCtlData,
                      QWidget *widget = nullptr, PFNWP procOverride = nullptr,
                      bool sendCreate = true);
// The nearest top-level window (frame or dialog) holding hwnd.
HWND WinpTopLevel(HWND hwnd);
// Copies text into a caller's buffer of cchMax bytes, zero included, without
// splitting a UTF-8 sequence; returns the bytes copied.
LONG WinpCopyText(const std::string &text, LONG cchMax, char *buffer);
QString WinpFromText(PCSZ text);  // the program's texts: UTF-8
std::string WinpToText(const QString &text);

// ---- message.cpp: the queue and the loop ------------------------------------
void WinpInitMessages();
void WinpTermMessages();
void WinpPurgeQueue(HWND hwnd);
void WinpWakeUp();
// Runs the get/dispatch loop until finished() holds. Returns false when
// WM_QUIT arrived first; WM_QUIT is then left in the queue for the outer loop.
bool WinpModalLoop(const std::function<bool()> &finished);
// The top-level window of a modal window's owner, disabled while the modal
// window runs; it gets back its enabled state and its focus afterwards.
struct MODALOWNER {
    HWND frame = NULLHANDLE;
    QPointer<QWidget> focus;
    bool wasEnabled = false;
};
MODALOWNER WinpDisableOwner(HWND hwndOwner);
void WinpEnableOwner(const MODALOWNER &owner);
void WinpSilenceQt();

// ---- winpos.cpp: coordinates ------------------------------------------------
// A rectangle in the parent's bottom-left coordinates, as Qt geometry.
QRect WinpToQtRect(const QWidget *parent, LONG x, LONG y, LONG cx, LONG cy);
void WinpApplyFont(QWidget *widget, const std::string &presParam);

// ---- frame.cpp, menu.cpp, accel.cpp -------------------------------------------
void WinpRegisterFrameClass();
void WinpRegisterMenuClass();
HWND WinpCreateMenuBar(HWND hwndFrame, const MENUTEMPLATE *menu);
void WinpInstallAccelFilter();
void WinpRemoveAccelFilter();

// ---- dialog.cpp ------------------------------------------------------------------
// Keeps a modal top-level window above its owner's window.
void WinpSetTransientOwner(QWidget *window, HWND hwndOwner);
// Centres a top-level window over its owner's window, or on the screen when
// the owner's window is not shown.
void WinpCentreOverOwner(QWidget *window, HWND hwndOwner);
// Runs a Qt dialog modally in the program's loop, above its owner's window,
// which is disabled meanwhile. Returns when the dialog finishes or abandoned()
// holds; false when WM_QUIT came first.
bool WinpRunModal(QDialog *dialog, HWND hwndOwner,
                  const std::function<bool()> &abandoned = nullptr);

// ---- controls.cpp -------------------------------------------------------------
void WinpRegisterControlClasses();

// ---- listbox.cpp ----------------------------------------------------------------
void WinpRegisterListClasses();

// ---- pointer.cpp ----------------------------------------------------------------
// The icon resource idIcon (RT_POINTER) as a pointer handle; NULLHANDLE if absent.
HPOINTER WinpLoadIcon(ULONG idIcon);
QIcon WinpIcon(HPOINTER hptr);
void WinpResetPointers();
