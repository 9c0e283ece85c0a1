// The kernel's resource trees: /proc/ioports and /proc/iomem.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sysfs.h"
#include "words.h"

namespace rmview {

struct Claim {
    std::uint64_t start = 0, end = 0;
    std::uint32_t name = 0;  // in ResourceTree::words
    int depth = 0;  // nesting as the kernel prints it
    int parent = -1;  // index into ResourceTree::claims
};

struct ResourceTree {
    std::string source;  // "/proc/ioports"
    bool readable = false;
    bool hidden = false;  // every range read as 0-0: reader lacks CAP_SYS_ADMIN
    int bad_lines = 0;  // lines that did not parse, left out
    std::deque<Claim> claims;  // in file order, which is address order per level
    Words words;  // the claims' names: "System RAM" and its like recur

    std::string_view name(const Claim &c) const { return words[c.name]; }
    void parse_line(std::string_view line);
    void finish();

private:
    std::vector<int> open_;  // index of the last claim at each depth, while parsing
    bool nonzero_ = false;
};

ResourceTree parse_resource_tree(std::string_view source, std::string_view text);
ResourceTree read_resource_tree(const Fs &fs, std::string_view source);

}  // namespace rmview
