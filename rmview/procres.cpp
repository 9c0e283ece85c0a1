// Reading /proc/ioports and /proc/iomem into a tree of claims.
#include "procres.h"

namespace rmview {

void ResourceTree::parse_line(std::string_view line)
{
    // For parse_resource_tree() a line is proof enough; read_resource_tree() overwrites this with
    // the outcome of the read once the lines are done.
    readable = true;
    if (trim(line).empty())
        return;
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ')
        ++indent;
    std::string_view rest = line.substr(indent);
    auto dash = rest.find('-');
    auto colon = rest.find(" : ");
    // In "0000-001f : dma1" the dash is at 4 and the colon at 9. A dash after " : " belongs to the
    // name, so such a line has no range and is counted as bad.
    if (dash == std::string_view::npos || colon == std::string_view::npos || dash > colon) {
        ++bad_lines;
        return;
    }
    auto start = parse_hex(rest.substr(0, dash));
    auto end = parse_hex(rest.substr(dash + 1, colon - dash - 1));
    if (!start || !end) {
        ++bad_lines;
        return;
    }
    Claim c;
    c.start = *start;
    c.end = *end;
    c.name = words.id(rest.substr(colon + 3));
    // The kernel indents two spaces per level; a deeper jump is clamped.
    int depth = static_cast<int>(indent / 2);
    // The clamp also keeps open_.back() valid below, since depth never exceeds the number of open
    // claims.
    if (depth > static_cast<int>(open_.size()))
        depth = static_cast<int>(open_.size());
    c.depth = depth;
    // Dropping entries from this depth on removes earlier siblings and their children, so the last
    // one left is the parent.
    open_.resize(static_cast<size_t>(depth));
    c.parent = depth > 0 ? open_.back() : -1;
    if (c.start != 0 || c.end != 0)
        nonzero_ = true;
    open_.push_back(static_cast<int>(claims.size()));
    claims.push_back(c);
}

void ResourceTree::finish()
{
    // An empty tree is not called hidden: there must be claims, all reading 0-0.
    hidden = !claims.empty() && !nonzero_;
    open_.clear();
}

ResourceTree parse_resource_tree(std::string_view source, std::string_view text)
{
    ResourceTree t;
    t.source = source;
    t.readable = true;
    for (auto line : split_lines(text))
        t.parse_line(line);
    t.finish();
    return t;
}

ResourceTree read_resource_tree(const Fs &fs, std::string_view source)
{
    ResourceTree t;
    t.source = source;
    t.readable = fs.read_lines(source, true, [&](std::string_view line) { t.parse_line(line); }) ==
        Got::kRead;
    t.finish();
    return t;
}

}  // namespace rmview
