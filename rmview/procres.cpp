// Reading /proc/ioports and /proc/iomem into a tree of claims.
#include "procres.h"

namespace rmview {

ResourceTree parse_resource_tree(std::string_view source, std::string_view text)
{
    ResourceTree t;
    t.source = source;
    t.readable = true;
    std::vector<int> stack;  // index of the last claim at each depth
    bool any_nonzero = false;
    for (auto line : split_lines(text)) {
        if (trim(line).empty())
            continue;
        size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ')
            ++indent;
        std::string_view rest = line.substr(indent);
        auto dash = rest.find('-');
        auto colon = rest.find(" : ");
        if (dash == std::string_view::npos || colon == std::string_view::npos || dash > colon) {
            ++t.bad_lines;
            continue;
        }
        auto start = parse_hex(rest.substr(0, dash));
        auto end = parse_hex(rest.substr(dash + 1, colon - dash - 1));
        if (!start || !end) {
            ++t.bad_lines;
            continue;
        }
        Claim c;
        c.start = *start;
        c.end = *end;
        c.name = std::string(rest.substr(colon + 3));
        // The kernel indents two spaces per level; a deeper jump is clamped.
        int depth = static_cast<int>(indent / 2);
        if (depth > static_cast<int>(stack.size()))
            depth = static_cast<int>(stack.size());
        c.depth = depth;
        stack.resize(static_cast<size_t>(depth));
        c.parent = depth > 0 ? stack.back() : -1;
        if (c.start != 0 || c.end != 0)
            any_nonzero = true;
        stack.push_back(static_cast<int>(t.claims.size()));
        t.claims.push_back(std::move(c));
    }
    t.hidden = !t.claims.empty() && !any_nonzero;
    return t;
}

ResourceTree read_resource_tree(const Fs &fs, std::string_view source)
{
    auto text = fs.read_source(source);
    if (!text) {
        ResourceTree t;
        t.source = source;
        return t;
    }
    return parse_resource_tree(source, *text);
}

}  // namespace rmview
