// Inside the window services: the built-in window classes and the widget behind
// a window. Private to the layer; its tests reach it through gantrel_platform_internal.
#pragma once
#include "os2.h"

#include <string>

class QString;
class QWidget;
struct WND;

// A built-in window class: its window procedure, how its widget is made and
// how the widget shows and gives back the window's text. The procedure passes
// what it does not handle to WinDefWindowProc. A class without text hooks
// keeps the text it is given, shown as the title of a top-level window.
struct SYSCLASS {
    PCSZ name;
    PFNWP proc;
    QWidget *(*create)(HWND hwnd, QWidget *parent, ULONG style, PCSZ text, PVOID ctlData);
    void (*setText)(WND *wnd, const QString &text) = nullptr;  // wnd->text is already set
    std::string (*queryText)(const WND *wnd) = nullptr;
};
void WinpRegisterSystemClass(const SYSCLASS &cls);

// The widget behind a window handle; nullptr for a stale or wrong handle.
QWidget *WinpWidget(HWND hwnd);
// The window handle of a widget that the layer made; NULLHANDLE otherwise.
HWND WinpHandleFromWidget(const QWidget *widget);

// Each service registers its classes when the anchor block is made.
void WinpRegisterMleClass();
