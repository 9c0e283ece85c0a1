// The view's set-aside documents: a clear of the whole text keeps the
// emptied document whole as the undo step instead of copying its text.
#include "mleaside.h"
#include "mle.h"

#include <algorithm>
#include <malloc.h>

// Keeps whole documents as undo steps in a list, newest last. setAside puts the shown document
// there with its selection, scroll place, changed mark and tag, and bringBack pops the newest
// entry and restores them. Each entry holds a reference to its document, which keepToBudget and
// release drop when the entry goes without being shown again.
void MleAsideDocuments::setAside()
{
    // Room for the entry is found first, so the push_back below cannot run out of memory once the
    // new document exists.
    documents_.reserve(documents_.size() + 1);
    const long fresh = view_->send(QsciScintillaBase::SCI_CREATEDOCUMENT, 0,
                                   QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE);
    const long current = view_->send(QsciScintillaBase::SCI_GETDOCPOINTER);
    const auto length = static_cast<std::size_t>(view_->send(QsciScintillaBase::SCI_GETLENGTH));
    const auto lines = static_cast<std::size_t>(view_->send(QsciScintillaBase::SCI_GETLINECOUNT));
    const bool history = view_->send(QsciScintillaBase::SCI_CANUNDO) != 0;
    // With 8-byte longs, 1000 bytes in 10 lines count as 1080, or 2080 with an undo history.
    const std::size_t bytes = length * (history ? 2 : 1) + lines * sizeof(long);
    documents_.push_back({current, bytes, view_->send(QsciScintillaBase::SCI_GETANCHOR),
                          view_->send(QsciScintillaBase::SCI_GETCURRENTPOS),
                          view_->send(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE),
                          view_->send(QsciScintillaBase::SCI_GETXOFFSET), view_->changedMark,
                          view_->documentTag});
    // The list's own reference keeps the document alive once the view shows another one.
    view_->send(QsciScintillaBase::SCI_ADDREFDOCUMENT, 0, current);
    view_->showDocument(fresh);
    view_->changedMark = true;  // the text did change
    view_->documentTag = 0;
    keepToBudget();
}

void MleAsideDocuments::keepToBudget()
{
    // If the last document holds 100 MiB, the budget is 100 MiB, and older ones that hold anything
    // go.
    const std::size_t budget = std::max(Budget, documents_.back().bytes);
    std::size_t held = heldBytes();
    std::size_t going = 0;
    // Stops short of the last entry, whatever it holds.
    for (; held > budget && going + 1 < documents_.size(); ++going) {
        held -= documents_[going].bytes;
        view_->send(QsciScintillaBase::SCI_RELEASEDOCUMENT, 0, documents_[going].document);
    }
    if (going == 0)
        return;
    documents_.erase(documents_.begin(), documents_.begin() + static_cast<long>(going));
    MleGiveBackFreeMemory();
}

std::size_t MleAsideDocuments::heldBytes() const
{
    std::size_t held = 0;
    for (const DOCUMENT &cleared : documents_)
        held += cleared.bytes;
    return held;
}

bool MleAsideDocuments::bringBack()
{
    if (documents_.empty())
        return false;
    const DOCUMENT cleared = documents_.back();
    documents_.pop_back();
    view_->showDocument(cleared.document);
    view_->send(QsciScintillaBase::SCI_SETSELECTION, static_cast<unsigned long>(cleared.caret),
                cleared.anchor);
    view_->send(QsciScintillaBase::SCI_SETFIRSTVISIBLELINE,
                static_cast<unsigned long>(cleared.firstLine));
    view_->send(QsciScintillaBase::SCI_SETXOFFSET, static_cast<unsigned long>(cleared.xOffset));
    view_->changedMark = cleared.changedMark;
    view_->documentTag = cleared.tag;
    return true;
}

void MleAsideDocuments::release()
{
    for (const DOCUMENT &cleared : documents_)
        view_->send(QsciScintillaBase::SCI_RELEASEDOCUMENT, 0, cleared.document);
    if (documents_.empty())
        return;
    documents_.clear();
    MleGiveBackFreeMemory();
}

void MleGiveBackFreeMemory()
{
    malloc_trim(0);
}
