// Inside the multi-line entry field: the accessibility interface of the view
// (mleaccess.cpp). Private to the layer.
#pragma once

// Gives every QScintilla widget a plain widget interface, without the text
// interface whose character counting makes every cursor move cost the
// length of the document. Qt asks the newest factory first, and QScintilla
// installs its own when its first widget is built: call it after that; it
// installs once.
void MleInstallPlainAccessible();
