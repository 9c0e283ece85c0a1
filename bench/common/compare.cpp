// Our figures beside the peers' from one Google Benchmark run, with ratios.
#include "compare.h"
#include "gantrel.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Repetitions share one run name and overwrite each other, and the median, reported after
        // them, stays: 1, 2 and 6 ms leave 2 ms. Dividing by the unit's multiplier gives seconds,
        // so 250 ms becomes 0.25.
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                seconds[run.run_name.str()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
};

}  // namespace

int RunComparisons(int argc, char **argv, const std::vector<Comparison> &comparisons)
{
    // Repetitions of ours and the peer's run interleaved, so that a change in
    // the machine's load or write-back falls on both alike.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program's name, so that the same flag given by the user comes later
    // and wins.
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-44s %12s %12s %8s  %s\n", "comparison", "ours (ms)", "peer (ms)", "ratio",
                "target");
    // Names are given without the suffixes that run options add ("/iterations:3").
    auto figure = [&](const std::string &name) -> double {
        // The slash keeps longer names apart: "Load" finds "Load/iterations:3" but not "LoadAll".
        for (const auto &[run, seconds] : reporter.seconds)
            if (run == name || run.rfind(name + "/", 0) == 0)
                return seconds * 1e3;
        return -1;
    };
    for (const Comparison &c : comparisons) {
        double ours = figure(c.ours);
        double peer = figure(c.peer);
        // A pair with a side that did not run, as under a filter, gets no row.
        if (ours < 0 || peer < 0)
            continue;
        // With a ratio of 1.1, a peer at 20 ms and 5 ms extra, the limit is 27 ms, so 26 ms meets
        // it despite a printed ratio of 1.3.
        double limit = c.maxRatio * peer + c.plusMillis;
        std::printf("%-44s %12.3f %12.3f %8.3f  <= %.2fx%s%s: %s\n", c.ours.c_str(), ours, peer,
                    ours / peer, c.maxRatio,
                    c.plusMillis ? (" + " + std::to_string((int)c.plusMillis) + " ms").c_str() : "",
                    "", ours <= limit ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}

// No message loop runs here; the caller has to dispatch the messages itself.
HWND StartProgramWindow()
{
    HWND client = NULLHANDLE;
    StartGantrel(&client);
    return client;
}

std::string InstallStandInTool(const std::string &script)
{
    std::string dir = (std::filesystem::temp_directory_path() / "gantrel-bench-XXXXXX").string();
    // mkdtemp writes the final name into dir itself; on failure the result is empty and PATH stays
    // as it was.
    if (!mkdtemp(dir.data()))
        return {};
    std::string tool = dir + "/rmview";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it can be run.
    std::ofstream(tool) << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
    return dir;
}

long StatusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The field must include its colon: for "VmRSS:", stol skips the blanks after it and stops
    // before "kB".
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}
