// Start-up as a user sees it: from starting the process to the first painted
// frame of the text view, Gantrel against a plain Qt window with the same menu
// bar and a QScintilla view (startup_peer), under a real X server (Xvfb, started
// here) and offscreen. Both programs are the real executables; a preloaded
// library marks the first paint of a QScintilla view (firstpaint.cpp), the same
// way in both.
//
// Run: bench_startup   (without Xvfb installed only the offscreen figures appear)
#include "compare.h"
#include "xserver.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string XDisplay;  // ":N" once Xvfb runs

long long NowNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Reads one line from fd, waiting at most timeoutMs in all.
std::string ReadLine(int fd, int timeoutMs)
{
    std::string line;
    long long deadline = NowNanos() + timeoutMs * 1000000LL;
    while (line.find('\n') == std::string::npos) {
        int left = static_cast<int>((deadline - NowNanos()) / 1000000);
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char buffer[64];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, n);
    }
    return line;
}

// Starts argv[0] with env, its output thrown away. Descriptors without
// close-on-exec are inherited.
pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    std::vector<char *> args, vars;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &v : env)
        vars.push_back(const_cast<char *>(v.c_str()));
    vars.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int null = open("/dev/null", O_WRONLY);
    posix_spawn_file_actions_adddup2(&actions, null, 1);
    posix_spawn_file_actions_adddup2(&actions, null, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(null);
    return pid;
}

// The environment of a timed program: ours, with the platform, the display,
// the marker and the descriptor it writes to.
std::vector<std::string> ProgramEnvironment(bool x11, int markFd)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "QT_QPA_PLATFORM=", 16) && strncmp(*e, "DISPLAY=", 8) &&
            strncmp(*e, "LD_PRELOAD=", 11) && strncmp(*e, "WAYLAND_DISPLAY=", 16))
            env.push_back(*e);
    env.push_back(x11 ? "QT_QPA_PLATFORM=xcb" : "QT_QPA_PLATFORM=offscreen");
    if (x11)
        env.push_back("DISPLAY=" + XDisplay);
    env.push_back("LD_PRELOAD=" FIRSTPAINT_LIBRARY);
    env.push_back("FIRSTPAINT_FD=" + std::to_string(markFd));
    return env;
}

// Seconds from starting the program to its first painted view; < 0 on failure.
double TimeFirstPaint(const char *program, bool x11)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // The write end is handed to the program without close-on-exec.
    int markFd = fcntl(fds[1], F_DUPFD, 10);
    close(fds[1]);
    long long start = NowNanos();
    pid_t pid = Spawn({program}, ProgramEnvironment(x11, markFd));
    close(markFd);
    std::string mark = pid > 0 ? ReadLine(fds[0], 20000) : "";
    close(fds[0]);
    if (pid > 0) {
        if (mark.empty())
            kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return mark.empty() ? -1 : (std::atoll(mark.c_str()) - start) / 1e9;
}

void BM_FirstPaint(benchmark::State &state, const char *program, bool x11)
{
    if (x11 && XDisplay.empty()) {
        state.SkipWithError("no X server (install xvfb)");
        return;
    }
    for (auto _ : state) {
        double seconds = TimeFirstPaint(program, x11);
        if (seconds < 0) {
            state.SkipWithError("the program painted no view");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

}  // namespace

#define FIRST_PAINT(name, program, x11)                                                            \
    BENCHMARK_CAPTURE(BM_FirstPaint, name, program, x11)                                           \
        ->UseManualTime()                                                                          \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->Iterations(5)                                                                            \
        ->Repetitions(9)                                                                           \
        ->ReportAggregatesOnly(true)
FIRST_PAINT(gantrel_x11, GANTREL_PROGRAM, true);
FIRST_PAINT(peer_x11, PEER_PROGRAM, true);
FIRST_PAINT(gantrel_offscreen, GANTREL_PROGRAM, false);
FIRST_PAINT(peer_offscreen, PEER_PROGRAM, false);

int main(int argc, char **argv)
{
    PrivateXServer server;
    XDisplay = server.display;
    // One untimed start of each, so that no figure pays for cold caches.
    for (bool x11 : {false, true})
        if (!x11 || !XDisplay.empty())
            for (const char *program : {GANTREL_PROGRAM, PEER_PROGRAM})
                TimeFirstPaint(program, x11);
    int status =
        RunComparisons(argc, argv,
                       {{"BM_FirstPaint/gantrel_x11", "BM_FirstPaint/peer_x11", 1.1},
                        {"BM_FirstPaint/gantrel_offscreen", "BM_FirstPaint/peer_offscreen", 1.1}});
    return status;
}
