// Inside the multi-line entry field: the view's keys (mlekeys.cpp). Private
// to the layer.
#pragma once

class MleView;
class QKeyEvent;
class QsciScintilla;

// Replaces QScintilla's key map, which shadows the program's accelerators
// and has keys that change whole lines, with the keys of a plain Linux text
// field; everything else is left to the program's accelerators (Ctrl+A,
// Ctrl+F) or does nothing.
void MleBindTextFieldKeys(QsciScintilla *view);
// What the view does with a key before Scintilla sees it: undo past a
// cleared document, copy, cut and paste through the view's own clipboard
// calls, word deletion as one undo step, and typing that would pass the text
// limit refused with the overflow notice. Returns true when it took the key;
// the view may then be gone. False: the key is Scintilla's.
bool MleTakeKey(MleView *view, QKeyEvent *event);
