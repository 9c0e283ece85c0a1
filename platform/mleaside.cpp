// The view's set-aside documents: a clear of the whole text keeps the
// emptied document whole as the undo step instead of copying its text.
#include "mleaside.h"
#include "mle.h"

void MleAsideDocuments::setAside()
{
    documents_.reserve(documents_.size() + 1);
    const long fresh = view_->send(QsciScintillaBase::SCI_CREATEDOCUMENT, 0,
                                   QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE);
    const long current = view_->send(QsciScintillaBase::SCI_GETDOCPOINTER);
    documents_.push_back({current, view_->send(QsciScintillaBase::SCI_GETANCHOR),
                          view_->send(QsciScintillaBase::SCI_GETCURRENTPOS),
                          view_->send(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE),
                          view_->send(QsciScintillaBase::SCI_GETXOFFSET), view_->changedMark,
                          view_->documentTag});
    view_->send(QsciScintillaBase::SCI_ADDREFDOCUMENT, 0, current);
    view_->showDocument(fresh);
    view_->changedMark = true;  // the text did change
    view_->documentTag = 0;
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
    documents_.clear();
}
