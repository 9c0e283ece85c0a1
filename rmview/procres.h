// The kernel's resource trees: /proc/ioports and /proc/iomem.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sysfs.h"

namespace rmview {

struct Claim {
    std::uint64_t start = 0, end = 0;
    std::string name;
    int depth = 0;  // nesting as the kernel prints it
    int parent = -1;  // index into ResourceTree::claims
};

struct ResourceTree {
    std::string source;  // "/proc/ioports"
    bool readable = false;
    bool hidden = false;  // every range read as 0-0: reader lacks CAP_SYS_ADMIN
    int bad_lines = 0;  // lines that did not parse, left out
    std::vector<Claim> claims;  // in file order, which is address order per level
};

ResourceTree parse_resource_tree(std::string_view source, std::string_view text);
ResourceTree read_resource_tree(const Fs &fs, std::string_view source);

}  // namespace rmview
