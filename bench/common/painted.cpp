// Timing a report until its text is painted, as a user sees it.
#include "painted.h"
#include "gantrel.h"
#include "winwidget.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

bool PaintCounter::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Paint) {
        ++paints;
        WinPostMsg(wake, WM_NULL, MPVOID, MPVOID);
    }
    return false;
}

double NowMillis()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.nsecsElapsed() / 1e6;
}

double RunToPaint(const std::function<void()> &start, const PaintCounter &viewPaints)
{
    // What an earlier run or its peer left to lay out and paint is done
    // before the clock starts, as the peer's measurement does.
    QCoreApplication::processEvents();
    const double begin = NowMillis();
    start();
    QMSG qmsg;
    bool started = ReportRunning();
    int paintsAtEnd = -1;
    while (WinGetMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0)) {
        WinDispatchMsg(AnchorBlock, &qmsg);
        started = started || ReportRunning();
        if (started && !ReportRunning() && paintsAtEnd < 0) {
            // The text's own area is repainted, as a peer's view repaints
            // after new text: not the frame and scroll bars around it.
            paintsAtEnd = viewPaints.paints;
            static_cast<QAbstractScrollArea *>(WinpWidget(ReportView))->viewport()->update();
        }
        if (paintsAtEnd >= 0 && viewPaints.paints > paintsAtEnd)
            break;
    }
    return NowMillis() - begin;
}

double RunReportToPaint(HWND client, USHORT command, const PaintCounter &viewPaints)
{
    return RunToPaint([=] { WinPostMsg(client, WM_COMMAND, MPFROMSHORT(command), MPVOID); },
                      viewPaints);
}
