// Message boxes: a QMessageBox run modally in the program's own loop.
#include "window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Shows a message box by translating the style bits into a QMessageBox and the button pressed back
// into an MBID_ value. The icon sits in bits 4 to 7 of the style and the buttons in bits 0 to 3,
// so each is read through its own mask. WinMessageBox is the same call without details, and a box
// that cannot be run answers MBID_ERROR.
QMessageBox::Icon IconOf(ULONG style)
{
    switch (style & 0x00F0) {
    case MB_ERROR: return QMessageBox::Critical;
    case MB_WARNING: return QMessageBox::Warning;
    case MB_INFORMATION: return QMessageBox::Information;
    case MB_QUERY: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons ButtonsOf(ULONG style)
{
    switch (style & 0x000F) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case MB_CANCEL: return QMessageBox::Cancel;
    // A button code without a case of its own gets a lone OK, so the box still has a button to
    // answer with.
    default: return QMessageBox::Ok;
    }
}

ULONG ResultOf(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok: return MBID_OK;
    case QMessageBox::Cancel: return MBID_CANCEL;
    case QMessageBox::Yes: return MBID_YES;
    case QMessageBox::No: return MBID_NO;
    default: return MBID_ERROR;
    }
}

}  // namespace

ULONG APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                             ULONG idWindow, ULONG flStyle)
{
    return WinMessageBoxDetails(hwndParent, hwndOwner, pszText, pszCaption, nullptr, idWindow,
                                flStyle);
}

ULONG APIENTRY WinMessageBoxDetails(HWND, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                                    PCSZ pszDetails, ULONG, ULONG flStyle)
{
    // Qt widgets need a QApplication to exist, so this test must come before the box is
    // constructed.
    if (!QApplication::instance())
        return MBID_ERROR;
    // Only a null caption becomes "Error"; an empty one is passed on as it is.
    QMessageBox box(IconOf(flStyle),
                    pszCaption ? WinpFromText(pszCaption) : QStringLiteral("Error"),
                    WinpFromText(pszText), ButtonsOf(flStyle));
    // Left to itself, Qt guesses the format and would render a text that looks like HTML as
    // markup.
    box.setTextFormat(Qt::PlainText);
    if (pszDetails && *pszDetails)
        box.setDetailedText(WinpFromText(pszDetails));
    if (!WinpRunModal(&box, hwndOwner))
        return MBID_ERROR;
    // Escape and the close button count as the escape button, OK in an OK box.
    QAbstractButton *clicked = box.clickedButton();
    if (!clicked)
        clicked = box.escapeButton();
    return clicked ? ResultOf(box.standardButton(clicked)) : MBID_ERROR;
}
