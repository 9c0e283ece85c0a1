// A report as a user sees it: timed until its text is painted.
#pragma once
#include "os2.h"

#include <QObject>

#include <functional>

// Counts a widget's paints and wakes the program's loop (a WM_NULL to wake)
// after each.
class PaintCounter : public QObject {
public:
    int paints = 0;
    HWND wake = NULLHANDLE;
    bool eventFilter(QObject *, QEvent *event) override;
};

// Milliseconds on a steady clock.
double NowMillis();
// Calls start, which begins a report or a comparison, and runs the program's
// loop until that has ended and the view (whose paints viewPaints counts)
// has painted since; the milliseconds it took, the call included.
double RunToPaint(const std::function<void()> &start, const PaintCounter &viewPaints);
// The same for the report command posted to the client.
double RunReportToPaint(HWND client, USHORT command, const PaintCounter &viewPaints);
