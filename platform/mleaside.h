// Inside the multi-line entry field: the documents a clear of the whole text
// sets aside, so that undoing the clear brings them back (mleaside.cpp).
// Private to the layer.
#pragma once
#include "os2def.h"

#include <vector>

class MleView;

// Deleting the whole text would copy all of it into the undo history, on the
// window's thread: a report of 64 MiB spent a sixth of a second clearing its
// predecessor. The document is set aside instead, and a new one shown; what
// goes on in the new one never reaches back into the old one's history.
class MleAsideDocuments {
public:
    explicit MleAsideDocuments(MleView *view) : view_(view) {}

    // Sets the document the view shows aside, with the place the user was
    // at in it, and shows a new, empty one.
    void setAside();
    // Shows the document set aside last again, where the user left it; the
    // one shown goes, with its history. False when there is none.
    bool bringBack();
    bool empty() const { return documents_.empty(); }
    // Lets every document set aside go.
    void release();

private:
    struct DOCUMENT {
        long document;
        long anchor, caret, firstLine, xOffset;
        bool changedMark;
        ULONG tag;
    };
    MleView *view_;
    std::vector<DOCUMENT> documents_;  // the latest last
};
