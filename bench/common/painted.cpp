#include "painted.h"
#include "gantrel.h"
#include "winwidget.h"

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

double RunReportToPaint(HWND client, USHORT command, const PaintCounter &viewPaints)
{
    const double start = NowMillis();
    WinPostMsg(client, WM_COMMAND, MPFROMSHORT(command), MPVOID);
    QMSG qmsg;
    bool started = false;
    int paintsAtEnd = -1;
    while (WinGetMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0)) {
        WinDispatchMsg(AnchorBlock, &qmsg);
        started = started || ReportRunning();
        if (started && !ReportRunning() && paintsAtEnd < 0) {
            paintsAtEnd = viewPaints.paints;
            WinpWidget(ReportView)->update();
        }
        if (paintsAtEnd >= 0 && viewPaints.paints > paintsAtEnd)
            break;
    }
    return NowMillis() - start;
}
