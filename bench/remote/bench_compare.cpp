// Comparing one report across many machines, as a user sees it: Gantrel's
// Compare with..., from the call to the differences painted in the view,
// beside parallel-ssh fetching the same data from the same machines with the
// same parallelism and ssh options into a folder, then jq listing the rows
// that differ from the first machine's. The machines are aliases of the
// tests' local sshd, each answering with the built rmview over a captured
// tree of its own. Once with no shared connection open (each closed, and its
// sshd gone, before the run) and once over the connections the runs before
// left open: the peer's ssh gets Gantrel's ControlPath, so it uses them too.
// Rounds interleave every figure, ours and the peer's taking turns to go
// first; medians, with the middle half's spread. Held to: ours <= 1.2 x the
// peer. parallel-ssh starts each ssh in a session of its own (setsid), and
// with the kernel's per-session scheduling (autogroup) each then gets a share
// of the processors of its own while other work loads the machine; Gantrel's
// share one with Gantrel. That shows in the handshakes.
// Offscreen (QT_QPA_PLATFORM=offscreen) or under an X server (DISPLAY).
#include "command.h"
#include "compare.h"
#include "fetch.h"
#include "gantrel.h"
#include "painted.h"
#include "reports.h"
#include "sshd.h"
#include "standin.h"
#include "winwidget.h"

#include <Qsci/qsciscintilla.h>
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int MACHINES = 20;
constexpr USHORT REPORT = IDM_HW_TREE;
// The captured trees the machines read in turn; the first is the shown
// report's machine's.
const char *const Fixtures[] = {"classic-pc", "vm", "arm-machine", "ged", "xen-guest", "no-sys"};

// The rows of each machine's hardware tree, by bus and name, that are not
// the same as on the first machine, or not on both.
const char RowsThatDiffer[] =
    "def rows: [.tree[]? | recurse(.children[]?)\n"
    "  | {key: (if .kind == \"machine\" then \"machine\" else \"\\(.bus // .kind) \\(.name)\" "
    "end),\n"
    "     value: (del(.children, .count, .counts)\n"
    "             | if .kind == \"machine\" then del(.name) else . end)}] | from_entries;\n"
    "[inputs | {file: input_filename, rows: rows}]\n"
    "| .[0] as $first | .[1:][] as $other\n"
    "| ($first.rows + $other.rows | keys[]) as $key\n"
    "| select($first.rows[$key] != $other.rows[$key])\n"
    "| [$other.file, $key, $first.rows[$key], $other.rows[$key]]\n";

HWND Client;
PaintCounter ViewPaints;

struct Figures {
    std::vector<double> times;
    void add(double ms) { times.push_back(ms); }
    double at(double fraction) const
    {
        std::vector<double> v = times;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, (size_t)(fraction * v.size()))];
    }
    double median() const { return at(0.5); }
};

std::vector<std::string> MachineNames()
{
    std::vector<std::string> names;
    for (int i = 1; i <= MACHINES; ++i) {
        char name[32];
        snprintf(name, sizeof name, "machine-%02d", i);
        names.push_back(name);
    }
    return names;
}

// A copy of a captured tree per machine, named after it, so that every
// source is a machine of its own to rmview --diff.
std::string MakeTrees(const std::vector<std::string> &machines)
{
    const std::string trees = MakeTempDir();
    for (size_t i = 0; i < machines.size(); ++i) {
        const std::string root = trees + "/" + machines[i];
        const std::string fixture = std::string(RMVIEW_FIXTURES "/") +
            Fixtures[i % (sizeof Fixtures / sizeof *Fixtures)] + "/root";
        fs::copy(fixture, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::create_directories(root + "/proc/sys/kernel");
        std::ofstream(root + "/proc/sys/kernel/hostname") << machines[i] << "\n";
    }
    return trees;
}

std::string ViewBytes()
{
    auto *view = qobject_cast<QsciScintilla *>(WinpWidget(ReportView));
    if (!view)
        return {};
    long length = view->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    auto *text = reinterpret_cast<const char *>(
        view->SendScintilla(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    return std::string(text, length);
}

// Every shared connection closed, the program's own way and then any the
// peer left, and waited for until no socket, no sshd serving one and none of
// the program's ssh -O stop is left to take the processors from a run.
bool CloseConnections(const LocalSshServer &server, const std::string &anyMachine)
{
    CloseRemoteConnections();
    for (const std::string &socket : server.controlSockets())
        RunCommand({"ssh", "-F", server.clientConfig, "-o", "ControlPath=" + socket, "-o",
                    "LogLevel=QUIET", "-O", "exit", anyMachine},
                   10);
    for (double deadline = NowMillis() + 10000; NowMillis() < deadline;) {
        if (server.controlSockets().empty() && server.connectionProcesses().empty() &&
            SshChildren().empty())
            return true;
        usleep(5 * 1000);
    }
    fprintf(stderr, "bench_compare: shared connections still open after 10 s\n");
    return false;
}

// The shown machine's report in the view, as Compare with... starts from it.
bool ShowReport()
{
    RunReportToPaint(Client, REPORT, ViewPaints);
    char machine[REPORT_HOST_MAX], reportSwitch[16];
    if (QueryShownMachine(machine, sizeof machine, reportSwitch, sizeof reportSwitch))
        return true;
    fprintf(stderr, "bench_compare: no report shown to compare:\n%s\n", ViewBytes().c_str());
    return false;
}

bool CompareInProgram(const std::vector<PCSZ> &others, const std::string &lastMachine,
                      Figures *figures)
{
    figures->add(RunToPaint(
        [&] { CompareShownReport(Client, ReportView, others.data(), (ULONG)others.size()); },
        ViewPaints));
    // rmview --diff's own text, a section first, with no word of sources that
    // could not answer before it, naming the last machine.
    const std::string shown = ViewBytes();
    if (shown.rfind("[", 0) == 0 && shown.find(lastMachine + " ") != std::string::npos)
        return true;
    fprintf(stderr, "bench_compare: the comparison shows no differences of all:\n%.2000s\n",
            shown.c_str());
    return false;
}

bool Ran(const std::vector<std::string> &argv, const CommandResult &run)
{
    if (run.finished && run.status == 0 && !run.out.empty())
        return true;
    fprintf(stderr, "bench_compare: %s failed (%d): %s%s\n", argv[0].c_str(), run.status,
            run.out.c_str(), run.err.c_str());
    return false;
}

struct Peer {
    std::vector<std::string> fetch, rows, diff;  // parallel-ssh, jq, rmview --diff
    std::vector<std::string> outputs;  // where parallel-ssh puts each machine's data
};

// parallel-ssh counts a partial report (status 3) as a failure, so what
// every machine answered is checked instead of its status.
bool CompareInPeer(const Peer &peer, Figures *whole, Figures *fetchAlone)
{
    for (const std::string &output : peer.outputs)
        fs::remove(output);
    const double start = NowMillis();
    CommandResult fetched = RunCommand(peer.fetch, 60);
    const double between = NowMillis();
    CommandResult rows = RunCommand(peer.rows, 60);
    const double end = NowMillis();
    whole->add(end - start);
    fetchAlone->add(between - start);
    for (const std::string &output : peer.outputs)
        if (ReadFile(output).rfind("{", 0) != 0) {
            fprintf(stderr, "bench_compare: no report data in %s:\n%s%s\n", output.c_str(),
                    fetched.out.c_str(), fetched.err.c_str());
            return false;
        }
    return Ran(peer.rows, rows);
}

bool TimeAlone(const std::vector<std::string> &argv, int okStatus, Figures *figures)
{
    const double start = NowMillis();
    CommandResult run = RunCommand(argv, 60);
    figures->add(NowMillis() - start);
    if (run.finished && run.status == okStatus && !run.out.empty())
        return true;
    fprintf(stderr, "bench_compare: %s failed (%d): %s\n", argv[0].c_str(), run.status,
            run.err.c_str());
    return false;
}

// The peer's commands in a folder of its own. parallel-ssh gives ssh the
// options Gantrel gives it, word for word (the client configuration, the
// shared connection's, batch mode), and runs as many at once.
bool MakePeer(const std::vector<std::string> &machines, const std::string &dir, Peer *made)
{
    REPORTCOMMAND command;
    char error[REPORT_MESSAGE_MAX];
    if (!BuildDataCommand(machines[0].c_str(), ReportSwitch(REPORT), &command, error,
                          sizeof error)) {
        fprintf(stderr, "bench_compare: %s\n", error);
        return false;
    }
    const std::string hostList = dir + "/hosts", out = dir + "/out", err = dir + "/err";
    std::ofstream hosts(hostList);
    for (const std::string &machine : machines)
        hosts << machine << "\n";
    hosts.close();
    std::ofstream(dir + "/rows.jq") << RowsThatDiffer;
    Peer &peer = *made;
    peer.fetch = {"parallel-ssh", "-p", std::to_string(FETCH_AT_ONCE), "-h", hostList};
    peer.fetch.insert(peer.fetch.end(), {"-o", out, "-e", err});
    const std::vector<std::string> words = SessionWords(command.program, command.inputs);
    for (size_t i = 1; i < words.size() && words[i] != "--"; ++i) {
        peer.fetch.push_back("-X");
        peer.fetch.push_back(words[i]);
    }
    for (const char *word : {"rmview", "--json", ReportSwitch(REPORT)})
        peer.fetch.push_back(word);
    peer.rows = {"jq", "-n", "-c", "-f", dir + "/rows.jq"};
    peer.diff = {RMVIEW_PROGRAM, "--diff"};
    for (const std::string &machine : machines)
        peer.outputs.push_back(out + "/" + machine);
    peer.rows.insert(peer.rows.end(), peer.outputs.begin(), peer.outputs.end());
    peer.diff.insert(peer.diff.end(), peer.outputs.begin(), peer.outputs.end());
    return true;
}

std::string Load()
{
    std::string load = ReadFile("/proc/loadavg");
    return load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}

void Print(const char *what, const Figures &figures)
{
    printf("    %-54s %8.1f  (%.1f .. %.1f)\n", what, figures.median(), figures.at(0.25),
           figures.at(0.75));
}

// The ratio of the medians, held to the target, and beside it the spread of
// each round's own ratio, which a change in the machine's load between
// rounds moves less.
void PrintRatio(const Figures &ours, const Figures &peer)
{
    const double ratio = ours.median() / peer.median();
    Figures rounds;
    for (size_t i = 0; i < ours.times.size(); ++i)
        rounds.add(ours.times[i] / peer.times[i]);
    printf("    %-54s %8.2f x  target <= 1.2 x: %s\n", "ratio", ratio,
           ratio <= 1.2 ? "met" : "MISSED");
    printf("    %-54s %8.2f x  (%.2f .. %.2f)\n", "each round's own ratio", rounds.median(),
           rounds.at(0.25), rounds.at(0.75));
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::vector<std::string> machines = MachineNames();
    LocalSshServer server(SSH_KEYS, machines);
    if (!server.running()) {
        fprintf(stderr, "bench_compare: %s\n", server.problem.c_str());
        return 1;
    }
    const std::string trees = MakeTrees(machines);
    server.putRemoteTool("exec " RMVIEW_PROGRAM " --sysroot " + trees +
                         "/$GANTREL_TEST_MACHINE \"$@\"");
    // The program compares with the rmview built beside this one.
    const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (fs::path(RMVIEW_PROGRAM).parent_path().string() + ":" + path).c_str(), 1);
    Peer peer;
    if (!MakePeer(machines, MakeTempDir(), &peer))
        return 1;
    std::vector<PCSZ> others;
    for (size_t i = 1; i < machines.size(); ++i)
        others.push_back(machines[i].c_str());

    Client = StartProgramWindow();
    ViewPaints.wake = Client;
    WinpWidget(WinQueryWindow(Client, QW_PARENT))->resize(800, 600);
    if (auto *view = qobject_cast<QsciScintilla *>(WinpWidget(ReportView)))
        view->viewport()->installEventFilter(&ViewPaints);
    SetRemoteHost(machines[0].c_str());
    QCoreApplication::processEvents();

    const std::string loadBefore = Load();
    Figures oursCold, peerCold, oursWarm, peerWarm, fetchCold, fetchWarm, jqAlone, diffAlone;
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        auto ours = [&](bool cold) {
            return ShowReport() && (!cold || CloseConnections(server, machines[0])) &&
                CompareInProgram(others, machines.back(), cold ? &oursCold : &oursWarm);
        };
        auto theirs = [&](bool cold) {
            return (!cold || CloseConnections(server, machines[0])) &&
                CompareInPeer(peer, cold ? &peerCold : &peerWarm, cold ? &fetchCold : &fetchWarm);
        };
        // Ours and the peer's take turns to go first.
        auto both = [&](bool cold) {
            return oursFirst ? ours(cold) && theirs(cold) : theirs(cold) && ours(cold);
        };
        if (!both(true) || !both(false) || !TimeAlone(peer.rows, 0, &jqAlone) ||
            !TimeAlone(peer.diff, 1, &diffAlone))
            return 1;
    }
    CloseConnections(server, machines[0]);

    printf("platform: %s\n", QGuiApplication::platformName().toUtf8().constData());
    printf("Compare %s across %d machines of a local sshd, %d at once: median (middle half) of "
           "%d interleaved rounds, ms; load %s before, %s after\n",
           ReportSwitch(REPORT), MACHINES, FETCH_AT_ONCE, rounds, loadBefore.c_str(),
           Load().c_str());
    printf("  connections not yet open\n");
    Print("Gantrel, Compare with... to differences painted", oursCold);
    Print("parallel-ssh, then jq over the files", peerCold);
    PrintRatio(oursCold, peerCold);
    printf("  connections already open\n");
    Print("Gantrel, Compare with... to differences painted", oursWarm);
    Print("parallel-ssh, then jq over the files", peerWarm);
    PrintRatio(oursWarm, peerWarm);
    printf("  the steps alone\n");
    Print("parallel-ssh, connections not yet open", fetchCold);
    Print("parallel-ssh, connections already open", fetchWarm);
    Print("jq over the files", jqAlone);
    Print("rmview --diff over the same files", diffAlone);
    return 0;
}
