// Reports from another machine against a local sshd, as a user sees them.
// Gantrel's report from the machine, from the command to the text painted:
// the second and later ones (the shared connection is up) beside ssh with the
// same options over that connection running "rmview SWITCH" alone, and the
// first one (a fresh connection, the handshake) beside it. Rounds interleave
// every figure; medians. Held to: later report <= 1.2 x ssh + 2 ms.
// Offscreen (QT_QPA_PLATFORM=offscreen) or under an X server (DISPLAY).
#include "command.h"
#include "compare.h"
#include "painted.h"
#include "gantrel.h"
#include "sshd.h"
#include "winwidget.h"

#include <Qsci/qsciscintilla.h>
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

HWND Client;

PaintCounter ViewPaints;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<std::string> Words(const REPORTCOMMAND &command)
{
    return SessionWords(command.program, command.inputs);
}

bool Timed(const std::vector<std::string> &argv, std::vector<double> *times)
{
    double start = NowMillis();
    CommandResult run = RunCommand(argv);
    times->push_back(NowMillis() - start);
    if (run.finished && (run.status == 0 || run.status == 3) && !run.out.empty())
        return true;
    fprintf(stderr, "bench_remote: %s failed (%d): %s\n", argv[0].c_str(), run.status,
            run.err.c_str());
    return false;
}

bool ViewShowsAReport()
{
    return LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)) > 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const USHORT command = IDM_CLAIMED_IRQ;
    const char *reportSwitch = ReportSwitch(command);
    LocalSshServer server;
    if (!server.running()) {
        fprintf(stderr, "bench_remote: %s\n", server.problem.c_str());
        return 1;
    }
    server.putRemoteTool("exec " RMVIEW_PROGRAM " \"$@\"");
    REPORTCOMMAND report, close;
    char error[REPORT_MESSAGE_MAX];
    if (!BuildReportCommand(SSH_ALIAS, reportSwitch, &report, error, sizeof error) ||
        !BuildCloseCommand(SSH_ALIAS, &close, error, sizeof error)) {
        fprintf(stderr, "bench_remote: %s\n", error);
        return 1;
    }
    Client = StartProgramWindow();
    ViewPaints.wake = Client;
    WinpWidget(WinQueryWindow(Client, QW_PARENT))->resize(800, 600);
    if (auto *view = qobject_cast<QsciScintilla *>(WinpWidget(ReportView)))
        view->viewport()->installEventFilter(&ViewPaints);
    SetRemoteHost(SSH_ALIAS);
    QCoreApplication::processEvents();

    std::vector<double> oursFirst, oursLater, sshFirst, sshLater, alone;
    for (int round = 0; round < rounds; ++round) {
        RunCommand(Words(close));
        oursFirst.push_back(RunReportToPaint(Client, command, ViewPaints));
        oursLater.push_back(RunReportToPaint(Client, command, ViewPaints));
        if (!ViewShowsAReport()) {
            fprintf(stderr, "bench_remote: the view is empty after a report\n");
            return 1;
        }
        if (!Timed(Words(report), &sshLater))
            return 1;
        RunCommand(Words(close));
        if (!Timed(Words(report), &sshFirst) || !Timed({RMVIEW_PROGRAM, reportSwitch}, &alone))
            return 1;
    }
    RunCommand(Words(close));
    const double ours = Median(oursLater), peer = Median(sshLater);
    printf("platform: %s\n", QGuiApplication::platformName().toUtf8().constData());
    printf("rmview %s from %s, median of %d interleaved rounds (ms)\n", reportSwitch, SSH_ALIAS,
           rounds);
    printf("  %-52s %8.2f\n", "Gantrel, later report, to text painted", ours);
    printf("  %-52s %8.2f\n", "ssh over the shared connection, rmview alone", peer);
    printf("  %-52s %8.2f x  target <= 1.2 x + 2 ms (%.2f): %s\n", "ratio", ours / peer,
           1.2 * peer + 2, ours <= 1.2 * peer + 2 ? "met" : "MISSED");
    printf("  %-52s %8.2f\n", "Gantrel, first report (handshake), to text painted",
           Median(oursFirst));
    printf("  %-52s %8.2f\n", "ssh, first report (handshake)", Median(sshFirst));
    printf("  %-52s %8.2f\n", "rmview alone on this machine", Median(alone));
    return 0;
}
