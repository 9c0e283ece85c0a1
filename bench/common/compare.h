// Runs Google Benchmark, then prints each of our figures beside its peer's
// from the same run, with the ratio and the target it is held to.
#pragma once
#include <string>
#include <vector>

struct Comparison {
    std::string ours;  // benchmark names as Google Benchmark prints them
    std::string peer;
    double maxRatio;  // target: ours <= maxRatio * peer + plusMillis
    double plusMillis = 0;
};

int RunComparisons(int argc, char **argv, const std::vector<Comparison> &comparisons);

// Starts the program's main window in this process, as main() does, and
// returns its client window.
#include "os2.h"
HWND StartProgramWindow();
// A folder with an executable rmview script that becomes the whole PATH.
std::string InstallStandInTool(const std::string &script);
// A size from /proc/self/status in KiB ("VmRSS:", "VmHWM:"), -1 when absent.
long StatusKiB(const char *field);
