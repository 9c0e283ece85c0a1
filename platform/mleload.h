// A text gathered for a view away from the window thread (HMLELOAD).
#pragma once
#include "os2.h"

#include <cstddef>
#include <vector>

// Scintilla's loader: a document that no view shows yet, filled on any
// thread. QScintilla does not install the header that declares it, so it is
// declared here as Scintilla declares it: the same name, the same three
// calls in the same order.
class ILoader {
public:
    virtual int Release() = 0;
    virtual int AddData(const char *data, std::ptrdiff_t length) = 0;
    virtual void *ConvertToDocument() = 0;
};

struct MLELOAD {
    ILoader *loader = nullptr;  // until a view shows it or it is freed
    char *text = nullptr;  // gathered here, then handed to the loader in one call
    std::size_t length = 0;
    std::size_t room = 0;
    std::size_t limit = 0;
    bool refused = false;  // a piece would have passed the limit: nothing more is taken
    bool failed = false;  // the text could not get its memory
    bool ended = false;  // the loader holds the text
    std::vector<std::size_t> breaks;  // document positions of display breaks (mlebreaks.h)
};
