// Inside the multi-line entry field: the documents a clear of the whole text
// sets aside, so that undoing the clear brings them back (mleaside.cpp).
// Private to the layer.
#pragma once
#include "os2def.h"

#include <cstddef>
#include <vector>

class MleView;

// Deleting the whole text would copy all of it into the undo history, on the
// window's thread: a report of 64 MiB spent a sixth of a second clearing its
// predecessor. The document is set aside instead, and a new one shown; what
// goes on in the new one never reaches back into the old one's history.
//
// A program that refreshes a large report all day must not keep every one:
// the documents set aside are held to a budget. The last one set aside is
// always kept, so that Undo of the last clear works whatever its size; older
// ones are kept while all of them together fit in the larger of Budget and
// the last one's size, and past that the oldest go first. The memory of a
// document that goes is given back to the system.
class MleAsideDocuments {
public:
    static constexpr std::size_t Budget = std::size_t{64} << 20;

    explicit MleAsideDocuments(MleView *view) : view_(view) {}

    // Sets the document the view shows aside, with the place the user was
    // at in it, and shows a new, empty one; older documents past the budget
    // go.
    void setAside();
    // Shows the document set aside last again, where the user left it; the
    // one shown goes, with its history. False when there is none.
    bool bringBack();
    bool empty() const { return documents_.empty(); }
    // Lets every document set aside go.
    void release();
    // What the documents set aside hold, in bytes: each one's text, its line
    // index and, when it has an undo history, its text again for that.
    std::size_t heldBytes() const;

private:
    struct DOCUMENT {
        long document;
        std::size_t bytes;
        long anchor, caret, firstLine, xOffset;
        bool changedMark;
        ULONG tag;
    };
    MleView *view_;
    std::vector<DOCUMENT> documents_;  // the latest last

    void keepToBudget();
};

// Gives the heap's free memory back to the system (glibc keeps it otherwise).
void MleGiveBackFreeMemory();
