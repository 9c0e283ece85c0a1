// The clipboard: what the program asks of it to enable Paste.
#include "window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

BOOL APIENTRY WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, PULONG prgfFmtInfo)
{
    if (!WinpAnchorValid(hab) || fmt != CF_TEXT)
        return FALSE;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return FALSE;
    if (prgfFmtInfo)
        *prgfFmtInfo = CFI_POINTER;
    return TRUE;
}
