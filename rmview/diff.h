// rmview --diff: saved --json reports of one switch compared row by row.
#pragma once
#include <string>
#include <vector>

namespace rmview {

struct DiffOptions {
    std::vector<std::string> files;  // "-" is standard input
    bool counts = false;  // compare interrupt counts too
    bool json = false;
};

// Writes the rows that differ to standard output and any trouble to standard error.
// Returns 0 when the reports agree, 1 when they differ, 2 on trouble (as diff(1) does).
int diff_reports(const DiffOptions &o);

}  // namespace rmview
