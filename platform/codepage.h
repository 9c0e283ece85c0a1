// Inside the window services: texts of resources and menus.
// Only platform sources and platform tests include this.
#pragma once
#include "os2def.h"

#include <QString>

QString WinpFromCodepage(PCSZ text, USHORT codepage);  // resource texts: 437
// "~File" becomes "&File"; a literal '&' is doubled.
QString WinpMnemonicText(const QString &text);
