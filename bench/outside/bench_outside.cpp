// The report view timed from outside the program, as a user sees it: keys
// pressed through XTEST on a private Xvfb, until the program's windows stop
// changing (DAMAGE), and the longest time the program left a _NET_WM_PING
// unanswered meanwhile. Ours is the built gantrel (with a stand-in rmview
// but in --reports); the peers run in the same repetitions, interleaved:
//  --long-line: one line of 8 MiB without a line break. The peer is a plain
//    QsciScintilla (startup_peer) that loads the same bytes on F5. Report to
//    painted, Right, a typed key, End, Ctrl+End and a typed key there.
//  --find: Find from Return in its dialog to the match painted, at the end
//    of a 64 MiB report, the first time and again from the top, and a Find
//    that fails from the top until its box is painted. The peer is
//    grep -F -i -c over the same bytes.
//  --reports: each real report of the Commands menu, from the Return that
//    chooses it (the menu opened and the item reached before the clock) to
//    its whole text painted, with the built rmview reading this machine. The
//    peer is startup_peer --run rmview: the same menu item spawns the same
//    rmview SWITCH, reads it to the end and sets the text.
// Figures only: nothing here fails on a time.
//
// Run: bench_outside [--long-line | --find | --reports] [--reps N]   (needs Xvfb;
// by default 3 repetitions, 21 for --reports)
#include "xtimer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::string Work;  // the stand-in tool and its output live here
std::string Display;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

pid_t Start(const std::vector<std::string> &argv, const std::string &path = {})
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) &&
            std::strncmp(*e, "WAYLAND_DISPLAY=", 16) &&
            (path.empty() || std::strncmp(*e, "PATH=", 5)))
            env.push_back(*e);
    env.push_back("DISPLAY=" + Display);
    env.push_back("XDG_STATE_HOME=" + Work + "/state");
    if (!path.empty())
        env.push_back("PATH=" + path);
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A whole command's time, from its start to its end.
double RunCommand(const std::vector<std::string> &argv)
{
    const double start = OutsideNow();
    const pid_t pid = Start(argv);
    waitpid(pid, nullptr, 0);
    return OutsideNow() - start;
}

// Gantrel runs the rmview beside it: a copy of it stands beside the stand-in.
void InstallTool(const std::string &output)
{
    const std::string tool = Work + "/bin/rmview";
    std::filesystem::create_directories(Work + "/bin");
    std::filesystem::copy_file(GANTREL_PROGRAM, Work + "/bin/gantrel",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(tool) << "#!/bin/sh\nexec /bin/cat " << output << "\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
}

// The report runs from the Commands menu by keyboard, as a person does.
Timing RunReport(XTimer &x)
{
    x.key("c", {"Alt_L"});
    for (int i = 0; i < 11; ++i)
        x.key("Down", {}, 50);
    return x.key("Return", {}, 400);
}

struct Row {
    std::string what;
    std::vector<double> ours, peer;
};

void PrintRows(const char *title, const std::vector<Row> &rows)
{
    std::printf("\n%-44s %10s %10s %7s\n", title, "ours", "peer", "ratio");
    for (const Row &row : rows)
        std::printf("%-44s %10.1f %10.1f %7.2f\n", row.what.c_str(), Median(row.ours),
                    Median(row.peer), Median(row.ours) / Median(row.peer));
}

void BenchLongLine(int reps)
{
    std::string line;
    while (line.size() < (8u << 20))
        line += "IRQ 9 IO-APIC 9-fasteoi acpi, ";
    line.resize(8u << 20);
    const std::string file = Work + "/line";
    std::ofstream(file, std::ios::binary) << line;
    InstallTool(file);
    const struct {
        const char *name, *key, *modifier;
    } keys[] = {{"Right", "Right", ""},
                {"a typed key", "x", ""},
                {"End", "End", ""},
                {"Ctrl+End", "End", "Control_L"},
                {"a typed key at the end", "y", ""}};
    std::vector<Row> rows = {{"report (peer: F5 loads it) to text painted", {}, {}},
                             {"  to the whole text painted", {}, {}},
                             {"  longest unanswered ping", {}, {}}};
    for (const auto &k : keys) {
        rows.push_back({std::string(k.name) + " to painted", {}, {}});
        rows.push_back({"  to the last paint", {}, {}});
    }
    rows.push_back({"longest unanswered ping, keys", {}, {}});
    for (int rep = 0; rep < reps; ++rep) {
        for (int peer = 0; peer < 2; ++peer) {
            const pid_t pid = peer ? Start({PEER_PROGRAM, file})
                                   : Start({Work + "/bin/gantrel"}, "/usr/bin:/bin");
            XTimer x(Display);
            if (!x.attach(peer ? "Gantrel peer" : "Gantrel")) {
                std::fprintf(stderr, "no window\n");
                Stop(pid);
                return;
            }
            auto put = [&](std::size_t row, double value) {
                (peer ? rows[row].peer : rows[row].ours).push_back(value);
            };
            const Timing report = peer ? x.key("F5", {}, 400) : RunReport(x);
            put(0, report.firstFull);
            put(1, report.lastFull);
            put(2, report.longestUnanswered);
            double unanswered = 0;
            for (std::size_t k = 0; k < std::size(keys); ++k) {
                std::vector<std::string> modifiers;
                if (*keys[k].modifier)
                    modifiers.push_back(keys[k].modifier);
                const Timing t = x.key(keys[k].key, modifiers);
                put(3 + 2 * k, t.first);
                put(4 + 2 * k, t.painted);
                unanswered = std::max(unanswered, t.longestUnanswered);
            }
            put(rows.size() - 1, unanswered);
            Stop(pid);
        }
    }
    PrintRows("8 MiB line, outside (ms, median)", rows);
    std::printf("  target: a key within 100 ms, the report within 1 s\n");
}

void BenchFind(int reps)
{
    std::string text;
    for (int n = 0; text.size() < (64u << 20); ++n)
        text += "  " + std::to_string(n % 256) +
            "   IO-APIC   17-fasteoi   ehci_hcd:usb1, uhci_hcd:usb5   0000:00:1d.7\n";
    text += "  9   IO-APIC   9-fasteoi   Needle\n";
    const std::string file = Work + "/report";
    std::ofstream(file, std::ios::binary) << text;
    InstallTool(file);
    std::vector<Row> rows = {{"Find at the end: Return to painted", {}, {}},
                             {"  longest unanswered ping", {}, {}},
                             {"Find that fails: Return to its box painted", {}, {}},
                             {"the first Find again, from the top", {}, {}}};
    for (int rep = 0; rep < reps; ++rep) {
        const pid_t pid = Start({Work + "/bin/gantrel"}, "/usr/bin:/bin");
        XTimer x(Display);
        if (!x.attach("Gantrel")) {
            std::fprintf(stderr, "no window\n");
            Stop(pid);
            return;
        }
        RunReport(x);
        x.settle(1000);
        x.key("f", {"Control_L"});
        x.type("needle");
        const Timing found = x.key("Return");
        x.key("Home", {"Control_L"});
        x.key("f", {"Control_L"});
        const Timing again = x.key("Return");
        rows[0].ours.push_back(found.painted);
        rows[1].ours.push_back(found.longestUnanswered);
        rows[3].ours.push_back(again.painted);
        x.key("Home", {"Control_L"});
        x.key("f", {"Control_L"});
        x.key("a", {"Control_L"});
        x.type("nowhere");
        rows[2].ours.push_back(x.key("Return").painted);
        x.key("Return");
        Stop(pid);
        rows[0].peer.push_back(RunCommand({"/usr/bin/grep", "-F", "-i", "-c", "needle", file}));
        rows[1].peer.push_back(0);
        rows[2].peer.push_back(RunCommand({"/usr/bin/grep", "-F", "-i", "-c", "nowhere", file}));
        rows[3].peer.push_back(rows[0].peer.back());
    }
    PrintRows("Find in 64 MiB, outside (ms, median)", rows);
    std::printf("  peer: grep -F -i -c over the same bytes; target: ours <= 3 x peer\n");
}

// The reports in the order of the Commands menu, from its first item.
const char *const MenuReports[] = {"/P", "/P1",  "/D",  "/DA",  "/D1",  "/DC",  "/DP",
                                   "/L", "/IRQ", "/IO", "/IOA", "/DMA", "/MEM", "/HW"};
// Longer than any report here keeps the window still between the menu
// closing and its text arriving; shorter than the caret's blink (500 ms),
// which would never let the window settle.
constexpr int ReportQuietMs = 300;

// Opens the Commands menu and walks to the report's item off the clock; times
// the Return that chooses it.
Timing ChooseReport(XTimer &x, int item)
{
    x.key("c", {"Alt_L"}, 100);
    for (int i = 0; i < item; ++i)
        x.key("Down", {}, 20);
    x.settle(100);
    return x.key("Return", {}, ReportQuietMs);
}

void BenchReports(int reps)
{
    const int count = static_cast<int>(std::size(MenuReports));
    std::vector<Row> rows(count);
    std::vector<std::vector<double>> first(count), alone(count);
    std::vector<std::size_t> bytes(count);
    for (int r = 0; r < count; ++r)
        rows[r].what = MenuReports[r];
    for (int rep = 0; rep < reps; ++rep) {
        // Who goes first, and which report follows which, changes each time.
        for (int turn = 0; turn < 2; ++turn) {
            const bool peer = (turn + rep) % 2;
            const pid_t pid = peer ? Start({PEER_PROGRAM, "--run", RMVIEW_PROGRAM})
                                   : Start({GANTREL_PROGRAM}, "/usr/bin:/bin");
            XTimer x(Display);
            if (!x.attach(peer ? "Gantrel peer" : "Gantrel")) {
                std::fprintf(stderr, "no window\n");
                Stop(pid);
                return;
            }
            ChooseReport(x, count - 1);  // the first run's costs are no report's
            for (int n = 0; n < count; ++n) {
                const int r = (n + rep) % count;
                const Timing t = ChooseReport(x, r);
                (peer ? rows[r].peer : rows[r].ours).push_back(t.lastFull);
                if (!peer)
                    first[r].push_back(t.first);
            }
            Stop(pid);
        }
        for (int r = 0; r < count; ++r)
            alone[r].push_back(RunCommand({RMVIEW_PROGRAM, MenuReports[r]}));
    }
    for (int r = 0; r < count; ++r) {
        // The size of what the tool writes, for the table.
        FILE *pipe = popen((std::string(RMVIEW_PROGRAM) + " " + MenuReports[r]).c_str(), "r");
        char piece[65536];
        std::size_t n;
        while (pipe && (n = std::fread(piece, 1, sizeof piece, pipe)) > 0)
            bytes[r] += n;
        if (pipe)
            pclose(pipe);
    }
    std::printf("\n%-6s %7s %8s %8s %8s %9s %8s  %s\n", "report", "bytes", "ours", "peer", "diff",
                "ours 1st", "rmview", "ours <= peer + 2 ms");
    for (int r = 0; r < count; ++r) {
        const double ours = Median(rows[r].ours), peer = Median(rows[r].peer);
        std::printf("%-6s %7zu %8.1f %8.1f %+8.1f %9.1f %8.1f  %s\n", MenuReports[r], bytes[r],
                    ours, peer, ours - peer, Median(first[r]), Median(alone[r]),
                    ours <= peer + 2 ? "yes" : "NO");
    }
    std::printf("  ms, median of %d, from the Return that chooses the report to its whole text\n"
                "  painted; peer: startup_peer running the same rmview SWITCH; ours 1st: to\n"
                "  our first paint (the menu gone); rmview: the tool alone\n",
                reps);
}

}  // namespace

int main(int argc, char **argv)
{
    int reps = 0;  // 0: each part's own default
    bool longLine = true, find = true, reports = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--long-line"))
            find = reports = false;
        else if (!std::strcmp(argv[i], "--find"))
            longLine = reports = false;
        else if (!std::strcmp(argv[i], "--reports"))
            longLine = find = false;
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
    }
    PrivateXServer server;
    if (server.display.empty()) {
        std::fprintf(stderr, "bench_outside: Xvfb did not start\n");
        return 1;
    }
    Display = server.display;
    char dir[] = "/tmp/bench-outside-XXXXXX";
    Work = mkdtemp(dir);
    if (longLine)
        BenchLongLine(reps ? reps : 3);
    if (find)
        BenchFind(reps ? reps : 3);
    // A report takes a few milliseconds, and this machine's scheduler often
    // adds tens: the median needs many runs to settle within a millisecond.
    if (reports)
        BenchReports(reps ? reps : 21);
    std::filesystem::remove_all(Work);
    return 0;
}
