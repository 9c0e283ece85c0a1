// Inside the multi-line entry field: the view's refresh locks
// (MLM_DISABLEREFRESH, MLM_ENABLEREFRESH; mlerefresh.cpp). Private to the layer.
#pragma once
#include <QEvent>

#include <vector>

class QAbstractScrollArea;
class QObject;
class QWidget;

// Refresh locks nest; while any is held the text area and the scroll bars
// keep what they show, and each bar that missed a paint gets one when the
// last lock goes, on a later turn of the loop, after the text.
class MleRefreshLocks {
public:
    explicit MleRefreshLocks(QAbstractScrollArea *view) : view_(view) {}

    void disable();
    // False when no lock is held.
    bool enable();
    // For the view's event filter on its scroll bars: true for a bar's paint
    // that comes while a lock is held, which is noted and must be dropped.
    bool holdsBack(QObject *watched, QEvent *event);
    // The event posted to the view when bars missed paints; the view answers
    // it with paintMissedBars.
    static const QEvent::Type PaintMissedBars;
    void paintMissedBars();

private:
    QAbstractScrollArea *view_;
    int locks_ = 0;
    std::vector<QWidget *> barsToPaint_;  // held while refresh was locked
};
