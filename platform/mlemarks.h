// Inside the multi-line entry field: the marks that stand for characters a
// font draws as nothing (mlemarks.cpp). Private to the layer.
#pragma once

class QsciScintilla;

// Gives every invisible format character a visible mark in the view: the
// bidirectional controls, zero-width characters, tags. Scintilla keeps these
// per view and resets them with the code page, so a view sets them again
// after setting its code page.
void MleMarkInvisibleCharacters(QsciScintilla *view);
