// Reports as a user sees them: from the command to the text painted in the
// view, through the program's own loop (WinGetMsg/WinDispatchMsg), against
// peers measured in the same run, interleaved repetition by repetition:
//  - the fourteen real reports: rmview alone (spawned, read to end of file)
//    plus a plain QsciScintilla loading its output in one call and painting
//    it, plus 2 ms;
//  - 1, 16 and 64 MiB from a stand-in tool: a plain QsciScintilla loading the
//    same bytes in one call and painting them, each starting from an empty
//    view with nothing to undo;
//  - the longest time the window went without handling its events (a 1 ms
//    timer's longest gap) during the 64 MiB report;
//  - resident memory over ten runs of the same 64 MiB report, beside a plain
//    QsciScintilla in a process of its own doing the same (--memory);
//  - one line of 8 MiB: report, a move and a typed key to painted, and the
//    longest gap in event handling, against a plain QsciScintilla (--long-line).
// Figures only: nothing here fails on a time.
//
// Run: bench_report [--reports | --sizes | --memory | --long-line] [--reps N], with
// QT_QPA_PLATFORM=offscreen or under an X server (DISPLAY).
#include "compare.h"
#include "painted.h"
#include "gantrel.h"
#include "mle.h"
#include "winwidget.h"

#include <Qsci/qsciscintilla.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

HWND Client;
std::string ToolDir;
std::string RmviewDir;

PaintCounter ViewPaints, PeerPaints;
QsciScintilla *Peer;

// The longest gap between two firings of a 1 ms timer while it runs.
struct GapWatch {
    QTimer timer;
    double last = 0, longest = 0;
    GapWatch()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const double now = NowMillis();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        last = NowMillis();
        longest = 0;
        timer.start();
    }
    void stop() { timer.stop(); }
};

// A plain QsciScintilla: the same bytes in one call, then its paint.
double LoadPeerToPaint(const std::string &text)
{
    Peer->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    Peer->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    QCoreApplication::processEvents();
    const double start = NowMillis();
    const int paints = PeerPaints.paints;
    Peer->SendScintilla(QsciScintillaBase::SCI_ADDTEXT, text.size(), text.data());
    Peer->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0);
    while (PeerPaints.paints == paints)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return NowMillis() - start;
}

// A report tool alone: started, its output read to end of file, waited for.
double RunToolAlone(const std::string &tool, const char *reportSwitch, std::string *output)
{
    const double start = NowMillis();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char *argv[] = {const_cast<char *>(tool.c_str()), const_cast<char *>(reportSwitch), nullptr};
    pid_t pid;
    posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    output->clear();
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        output->append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return NowMillis() - start;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void PrintRow(const std::string &what, double ours, double peer, const char *target, bool met)
{
    std::printf("%-40s %10.2f %10.2f %7.2f  %s: %s\n", what.c_str(), ours, peer, ours / peer,
                target, met ? "met" : "MISSED");
    std::fflush(stdout);
}

std::string ReportLikeText(size_t size)
{
    std::string text;
    text.reserve(size + 128);
    for (int n = 0; text.size() < size; ++n)
        text += "  " + std::to_string(n % 256) +
            "   IO-APIC   17-fasteoi   ehci_hcd:usb1, uhci_hcd:usb5   0000:00:1d.7\n";
    text.resize(size);
    return text;
}

void SelectSource(const std::string &name)
{
    std::ofstream(ToolDir + "/rmview")
        << "#!/bin/sh\nexec /bin/cat " << ToolDir << "/" << name << "\n";
}

long ResidentKiB(const char *field = "VmRSS:")
{
    return StatusKiB(field);
}

const struct {
    USHORT command;
    const char *reportSwitch;
} RealReports[] = {
    {IDM_PHYSICAL, "/P"},           {IDM_PHYSICAL_PLANAR, "/P1"}, {IDM_DRIVER, "/D"},
    {IDM_DRIVER_SNOOPERS, "/DA"},   {IDM_DRIVER_PLANAR, "/D1"},   {IDM_DETECTED_CURRENT, "/DC"},
    {IDM_DETECTED_PREVIOUS, "/DP"}, {IDM_LOGICAL, "/L"},          {IDM_CLAIMED_IRQ, "/IRQ"},
    {IDM_CLAIMED_IO, "/IO"},        {IDM_CLAIMED_IO_ALL, "/IOA"}, {IDM_CLAIMED_DMA, "/DMA"},
    {IDM_CLAIMED_MEM, "/MEM"},      {IDM_HW_TREE, "/HW"},
};

void BenchRealReports(int reps)
{
    setenv("PATH", (RmviewDir + ":/usr/bin:/bin").c_str(), 1);
    std::printf("\n%-40s %10s %10s %7s  %s\n", "report to painted (ms, median)", "ours", "peer",
                "ratio", "target: ours <= rmview + plain paint + 2 ms");
    for (const auto &report : RealReports) {
        std::vector<double> ours, tool, paint;
        std::string output;
        for (int rep = 0; rep < reps; ++rep) {
            ours.push_back(RunReportToPaint(Client, report.command, ViewPaints));
            tool.push_back(RunToolAlone(RmviewDir + "/rmview", report.reportSwitch, &output));
            paint.push_back(LoadPeerToPaint(output));
        }
        const double peer = Median(tool) + Median(paint);
        PrintRow(std::string(report.reportSwitch) + " (" + std::to_string(output.size()) + " B)",
                 Median(ours), peer, "<= peer + 2 ms", Median(ours) <= peer + 2);
    }
}

void BenchSizes(int reps)
{
    setenv("PATH", (ToolDir + ":/usr/bin:/bin").c_str(), 1);
    std::printf("\n%-40s %10s %10s %7s  %s\n", "stand-in output to painted (ms, median)", "ours",
                "peer", "ratio", "target: <= 1.2 x plain QScintilla, one call");
    GapWatch gaps;
    for (int mib : {1, 16, 64}) {
        const std::string name = std::to_string(mib) + "m";
        const std::string text = ReportLikeText(static_cast<size_t>(mib) << 20);
        std::ofstream(ToolDir + "/" + name, std::ios::binary) << text;
        SelectSource(name);
        std::vector<double> ours, peer, tool;
        std::string output;
        double longestGap = 0;
        for (int rep = 0; rep < reps; ++rep) {
            // Both start from an empty view with nothing to undo, as the peer
            // is cleared and emptied before its clock.
            WinSendMsg(Client, WM_COMMAND, MPFROMSHORT(IDM_CLEAR), MPVOID);
            WinSendMsg(ReportView, MLM_RESETUNDO, MPVOID, MPVOID);
            QCoreApplication::processEvents();  // the peer's last paints are not ours
            gaps.start();
            ours.push_back(RunReportToPaint(Client, IDM_CLAIMED_DMA, ViewPaints));
            gaps.stop();
            longestGap = std::max(longestGap, gaps.longest);
            peer.push_back(LoadPeerToPaint(text));
            tool.push_back(RunToolAlone(ToolDir + "/rmview", "/DMA", &output));
        }
        PrintRow(std::to_string(mib) + " MiB", Median(ours), Median(peer), "<= 1.2x",
                 Median(ours) <= 1.2 * Median(peer));
        // For reference only: the stand-in tool's own run is in ours, not in the peer.
        std::printf("%-40s %10.2f ms; peer with it %.2f ms, ratio %.2f\n",
                    "  the stand-in tool alone", Median(tool), Median(peer) + Median(tool),
                    Median(ours) / (Median(peer) + Median(tool)));
        std::printf("%-40s %10.2f ms  (target <= 50 ms: %s)\n",
                    ("  longest gap in event handling, " + std::to_string(mib) + " MiB").c_str(),
                    longestGap, longestGap <= 50 ? "met" : "MISSED");
        std::filesystem::remove(ToolDir + "/" + name);
    }
}

// The plain peer's side of the memory benchmark, in a process of its own: a
// plain QsciScintilla that replaces its text with the file's bytes in one
// call, keeping no undo at all, each time a line arrives on
// standard input, and answers with its resident set in KiB.
int PeerMemory(int argc, char **argv, const char *file)
{
    QApplication app(argc, argv);
    QsciScintilla peer;
    peer.SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0);
    peer.resize(800, 580);
    peer.show();
    PaintCounter paints;
    peer.viewport()->installEventFilter(&paints);
    char line[16];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string text;
        {
            std::ifstream in(file, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        peer.SendScintilla(QsciScintillaBase::SCI_CLEARALL);
        peer.SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
        const int before = paints.paints;
        peer.SendScintilla(QsciScintillaBase::SCI_ADDTEXT, text.size(), text.data());
        peer.SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
        text = std::string();
        while (paints.paints == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        std::printf("%ld\n", ResidentKiB());
        std::fflush(stdout);
    }
    return 0;
}

// Ten runs of the same 64 MiB report, each followed by the same work in the
// plain peer's process: what stays resident after each, side by side. The
// peer keeps nothing of the text it replaced; ours keeps the cleared reports
// for Undo within their budget; from the third run on, each report frees
// the oldest within its own time to painted.
void BenchMemory(const char *self)
{
    setenv("PATH", (ToolDir + ":/usr/bin:/bin").c_str(), 1);
    const std::string file = ToolDir + "/64m";
    std::ofstream(file, std::ios::binary) << ReportLikeText(64u << 20);
    SelectSource("64m");
    int toPeer[2], fromPeer[2];
    if (pipe2(toPeer, O_CLOEXEC) != 0 || pipe2(fromPeer, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
    char *argv[] = {const_cast<char *>(self), const_cast<char *>("--memory-peer"),
                    const_cast<char *>(file.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0)
        return;
    posix_spawn_file_actions_destroy(&actions);
    close(toPeer[0]);
    close(fromPeer[1]);
    FILE *peerOut = fdopen(fromPeer[0], "r");
    std::printf("\nresident memory after each run of a 64 MiB report (MiB)\n");
    std::printf("  before: %.0f\n", ResidentKiB() / 1024.0);
    std::printf("  %4s %10s %10s %7s %16s\n", "run", "ours", "peer", "ratio", "ours to painted");
    long ours = 0, peer = 0;
    for (int run = 1; run <= 10; ++run) {
        const double millis = RunReportToPaint(Client, IDM_CLAIMED_DMA, ViewPaints);
        ours = ResidentKiB();
        if (write(toPeer[1], "go\n", 3) != 3 || std::fscanf(peerOut, "%ld", &peer) != 1)
            peer = -1;
        std::printf("  %4d %10.0f %10.0f %7.2f %13.0f ms\n", run, ours / 1024.0, peer / 1024.0,
                    static_cast<double>(ours) / static_cast<double>(peer), millis);
        std::fflush(stdout);
    }
    close(toPeer[1]);
    std::fclose(peerOut);
    waitpid(pid, nullptr, 0);
    const auto *view = static_cast<const MleView *>(WinpWidget(ReportView));
    std::printf("  kept for Undo: %.0f MiB (budget %zu MiB); peak ours %.0f MiB\n",
                static_cast<double>(view->queryClearedBytes()) / (1 << 20),
                MleAsideDocuments::Budget >> 20, ResidentKiB("VmHWM:") / 1024.0);
    std::printf("  target: after run 10, ours <= 1.5 x peer: %s\n",
                ours <= peer * 3 / 2 ? "met" : "MISSED");
}

// A key pressed in a widget, until the widget (whose paints count counts)
// has painted since: the milliseconds it took.
double KeyToPaint(QWidget *widget, const PaintCounter &count, int key, const QString &text)
{
    const int paints = count.paints;
    const double start = NowMillis();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &press);
    while (count.paints == paints)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return NowMillis() - start;
}

// One line of 8 MiB without a line break, as a broken or hostile tool may
// write it: the report to painted, a move and a typed key to painted, and
// the longest gap in event handling, ours and a plain QsciScintilla's in
// turn.
void BenchLongLine(int reps)
{
    setenv("PATH", (ToolDir + ":/usr/bin:/bin").c_str(), 1);
    std::string line;
    while (line.size() < (8u << 20))
        line += "IRQ 9 IO-APIC 9-fasteoi acpi, ";
    line.resize(8u << 20);
    std::ofstream(ToolDir + "/line", std::ios::binary) << line;
    SelectSource("line");
    QWidget *view = WinpWidget(ReportView);
    std::printf("\n%-40s %10s %10s %7s\n", "8 MiB line (ms, median)", "ours", "peer", "ratio");
    std::vector<double> report[2], move[2], type[2], gap[2];
    GapWatch gaps;
    for (int rep = 0; rep < reps; ++rep) {
        gaps.start();
        report[0].push_back(RunReportToPaint(Client, IDM_CLAIMED_DMA, ViewPaints));
        view->setFocus();
        move[0].push_back(KeyToPaint(view, ViewPaints, Qt::Key_Right, QString()));
        type[0].push_back(KeyToPaint(view, ViewPaints, Qt::Key_X, "x"));
        gaps.stop();
        gap[0].push_back(gaps.longest);
        gaps.start();
        report[1].push_back(LoadPeerToPaint(line));
        Peer->setFocus();
        move[1].push_back(KeyToPaint(Peer, PeerPaints, Qt::Key_Right, QString()));
        type[1].push_back(KeyToPaint(Peer, PeerPaints, Qt::Key_X, "x"));
        gaps.stop();
        gap[1].push_back(gaps.longest);
    }
    const struct {
        const char *what;
        std::vector<double> *figures;
    } rows[] = {{"report (peer: one call) to painted", report},
                {"Right arrow to painted", move},
                {"a typed key to painted", type},
                {"longest gap in event handling", gap}};
    for (const auto &row : rows)
        std::printf("%-40s %10.1f %10.1f %7.2f\n", row.what, Median(row.figures[0]),
                    Median(row.figures[1]), Median(row.figures[0]) / Median(row.figures[1]));
    std::printf("  target: a key within 100 ms, the report within 1 s\n");
}

}  // namespace

int main(int argc, char **argv)
{
    int reps = 7;
    bool memory = false, longLine = false, reports = true, sizes = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--memory"))
            memory = true;
        else if (!std::strcmp(argv[i], "--long-line"))
            longLine = true;
        else if (!std::strcmp(argv[i], "--sizes"))
            reports = false;
        else if (!std::strcmp(argv[i], "--reports"))
            sizes = false;
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::atoi(argv[++i]);
    }
    if (argc == 3 && !std::strcmp(argv[1], "--memory-peer"))
        return PeerMemory(argc, argv, argv[2]);
    RmviewDir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    Client = StartProgramWindow();
    ViewPaints.wake = PeerPaints.wake = Client;
    ToolDir = InstallStandInTool("exit 0");
    QWidget *frame = WinpWidget(WinQueryWindow(Client, QW_PARENT));
    frame->resize(800, 600);
    if (auto *view = qobject_cast<QsciScintilla *>(WinpWidget(ReportView)))
        view->viewport()->installEventFilter(&ViewPaints);
    Peer = new QsciScintilla;
    Peer->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0);
    Peer->setFont(WinpWidget(ReportView)->font());
    Peer->resize(800, 580);
    Peer->show();
    Peer->viewport()->installEventFilter(&PeerPaints);
    QCoreApplication::processEvents();

    std::printf("platform: %s\n", QGuiApplication::platformName().toUtf8().constData());
    if (memory) {
        BenchMemory("/proc/self/exe");
    } else if (longLine) {
        BenchLongLine(std::max(1, reps / 4));
    } else {
        if (reports)
            BenchRealReports(reps);
        if (sizes)
            BenchSizes(std::max(3, reps / 2));
    }
    std::filesystem::remove_all(ToolDir);
    return 0;
}
