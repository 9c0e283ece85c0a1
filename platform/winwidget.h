// Inside the window services: the built-in window classes and the widget behind
// a window. Private to the layer; its tests reach it through gantrel_platform_internal.
#pragma once
#include "os2.h"

class QWidget;

// A built-in window class: its window procedure and how its widget is made.
// The procedure passes what it does not handle to WinDefWindowProc.
struct SYSCLASS {
    PCSZ name;
    PFNWP proc;
    QWidget *(*create)(HWND hwnd, QWidget *parent, ULONG style, PCSZ text, PVOID ctlData);
};
void WinpRegisterSystemClass(const SYSCLASS &cls);

// The widget behind a window handle; nullptr for a stale or wrong handle.
QWidget *WinpWidget(HWND hwnd);
// The window handle of a widget that the layer made; NULLHANDLE otherwise.
HWND WinpHandleFromWidget(const QWidget *widget);

// Each service registers its classes when the anchor block is made.
void WinpRegisterMleClass();
