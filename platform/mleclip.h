// Inside the multi-line entry field: the view's text on the clipboard and in
// the X primary selection (mleclip.cpp). Private to the layer.
#pragma once

class MleView;
class QByteArray;
class QMimeData;

// Text for the clipboard: the bytes themselves when they are UTF-8 (bytes
// that are not become U+FFFD), shared by both text formats, so a copy costs
// one copy of the text and never a UTF-16 one. Throws std::bad_alloc.
QMimeData *MleTextMimeData(QByteArray bytes);
// Puts bytes on the clipboard as text. Throws std::bad_alloc.
void MleCopyToClipboard(QByteArray bytes);
// The clipboard's own UTF-8 bytes when it has them (as after a copy from a
// view), else its text made UTF-8; empty when it holds none. Throws
// std::bad_alloc.
QByteArray MleClipboardText();
// Offers what the view has selected to the X primary selection, where the
// system has one and the selection is not empty. Nothing of the text is
// copied now: it is read when another program asks, if the view is still there.
void MleOfferPrimarySelection(MleView *view);
