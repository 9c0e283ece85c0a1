// Reports from another machine against a local sshd: ssh running "rmview
// SWITCH" over the shared connection (what every report after the first
// costs) beside the first report's cost (the handshake, a fresh connection),
// with rmview alone for reference. Rounds interleave the three; medians.
// Gantrel's own figure for the later reports is held to at most 1.2 times the
// shared-connection run plus 2 ms.
#include "remote.h"
#include "sshd.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#define ROUNDS 15

static double Millis()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static std::vector<std::string> Words(const REMOTECOMMAND &command)
{
    return std::vector<std::string>(command.argv, command.argv + command.argc);
}

static bool Timed(const std::vector<std::string> &argv, std::vector<double> *times)
{
    double start = Millis();
    CommandResult run = RunCommand(argv);
    times->push_back(Millis() - start);
    if (run.finished && (run.status == 0 || run.status == 3) && !run.out.empty())
        return true;
    fprintf(stderr, "bench_remote: %s failed (%d): %s\n", argv[0].c_str(), run.status,
            run.err.c_str());
    return false;
}

int main(int argc, char **argv)
{
    const char *reportSwitch = argc > 1 ? argv[1] : "/IRQ";
    LocalSshServer server;
    if (!server.running()) {
        fprintf(stderr, "bench_remote: %s\n", server.problem.c_str());
        return 1;
    }
    server.putRemoteTool("exec " RMVIEW_PROGRAM " \"$@\"");
    REMOTECOMMAND report, close;
    char error[REMOTE_MESSAGE_MAX];
    if (!BuildRemoteCommand(SSH_ALIAS, reportSwitch, &report, error, sizeof error) ||
        !BuildCloseCommand(SSH_ALIAS, &close, error, sizeof error)) {
        fprintf(stderr, "bench_remote: %s\n", error);
        return 1;
    }
    std::vector<double> first, shared, alone;
    for (int round = 0; round < ROUNDS; ++round) {
        RunCommand(Words(close));
        if (!Timed(Words(report), &first) || !Timed(Words(report), &shared) ||
            !Timed({RMVIEW_PROGRAM, reportSwitch}, &alone))
            return 1;
    }
    double firstMs = Median(first), sharedMs = Median(shared), aloneMs = Median(alone);
    printf("rmview %s over ssh, median of %d interleaved rounds\n", reportSwitch, ROUNDS);
    printf("  first report (handshake, new connection)  %8.2f ms\n", firstMs);
    printf("  later report (shared connection)          %8.2f ms   peer for Gantrel\n", sharedMs);
    printf("  rmview alone on this machine              %8.2f ms\n", aloneMs);
    printf("  first / later                             %8.2f x\n", firstMs / sharedMs);
    printf("  Gantrel's later report must stay within   %8.2f ms (1.2 x later + 2 ms)\n",
           1.2 * sharedMs + 2);
    return 0;
}
