// The view's refresh locks: the text area's updates switched off, and the
// scroll bars' paints held back until the last lock goes.
#include "mlerefresh.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QScrollBar>

#include <algorithm>

const QEvent::Type MleRefreshLocks::PaintMissedBars =
    static_cast<QEvent::Type>(QEvent::registerEventType());

// Qt's own switch (setUpdatesEnabled) on the whole view repaints its frame
// and both scroll bars whenever updates come back, changed or not: a
// millisecond on every report. The switch is thrown for the text area only;
// the scroll bars' paints are held back, and a bar that missed one is
// repainted on a later turn of the loop, after the text. A held bar counts
// as opaque, so nothing beneath is painted in its place and it keeps its
// pixels.
void MleRefreshLocks::disable()
{
    if (locks_++ == 0) {
        view_->viewport()->setUpdatesEnabled(false);
        for (QScrollBar *bar : {view_->horizontalScrollBar(), view_->verticalScrollBar()})
            bar->setAttribute(Qt::WA_OpaquePaintEvent, true);
    }
}

bool MleRefreshLocks::enable()
{
    if (locks_ == 0)
        return false;
    if (--locks_ > 0)
        return true;
    for (QScrollBar *bar : {view_->horizontalScrollBar(), view_->verticalScrollBar()})
        bar->setAttribute(Qt::WA_OpaquePaintEvent, false);
    view_->viewport()->setUpdatesEnabled(true);
    if (!barsToPaint_.empty())
        QCoreApplication::postEvent(view_, new QEvent(PaintMissedBars), Qt::LowEventPriority - 1);
    return true;
}

bool MleRefreshLocks::holdsBack(QObject *watched, QEvent *event)
{
    if ((watched == view_->horizontalScrollBar() || watched == view_->verticalScrollBar()) &&
        locks_ > 0 && event->type() == QEvent::Paint) {
        auto *bar = static_cast<QWidget *>(watched);
        if (std::find(barsToPaint_.begin(), barsToPaint_.end(), bar) == barsToPaint_.end())
            barsToPaint_.push_back(bar);
        return true;
    }
    return false;
}

void MleRefreshLocks::paintMissedBars()
{
    for (QWidget *bar : barsToPaint_)
        bar->update();
    barsToPaint_.clear();
}
