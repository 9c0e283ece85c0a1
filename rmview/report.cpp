#include "report.h"

#include <cstdio>

namespace rmview {

void Report::printf(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.pop_back();
    out += big;
}

void Report::heading(std::string_view title)
{
    if (!out.empty())
        out += '\n';
    line(title);
}

void note_hidden(Report &r, std::string_view source)
{
    r.partial = true;
    r.printf("Addresses hidden: the kernel shows %.*s addresses only to a user with CAP_SYS_ADMIN "
             "(run as root for them).\n",
             static_cast<int>(source.size()), source.data());
}

std::string owner_text(const Device *d)
{
    if (!d)
        return "-";
    std::string s = d->name;
    if (!d->ids.empty())
        s += " [" + d->ids + "]";
    s += d->driver.empty() ? " (no driver)" : " (" + d->driver + ")";
    return s;
}

// Width in characters, counting each UTF-8 sequence once.
static size_t width(const std::string &s)
{
    size_t w = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80)
            ++w;
    return w;
}

void Table::print(Report &r, int indent) const
{
    std::vector<size_t> widths;
    for (const auto &row : rows_) {
        if (widths.size() < row.size())
            widths.resize(row.size(), 0);
        for (size_t i = 0; i + 1 < row.size(); ++i)
            widths[i] = std::max(widths[i], width(row[i]));
    }
    for (const auto &row : rows_) {
        std::string line(static_cast<size_t>(indent), ' ');
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line.append(widths[i] - width(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        r.line(line);
    }
}

} // namespace rmview

namespace rmview {

static std::string_view container_title(std::string_view top)
{
    if (top.substr(0, 3) == "pci")
        return "PCI root";
    if (top.substr(0, 3) == "pnp")
        return "Plug and Play (firmware-described) devices";
    if (top == "platform")
        return "Platform devices";
    if (top == "virtual")
        return "Virtual devices";
    if (top == "system")
        return "System devices";
    if (top.substr(0, 8) == "LNXSYSTM")
        return "ACPI namespace";
    return "";
}

void print_tree(Report &r, const std::vector<const Device *> &devs,
                const std::function<void(Report &, const Device &, int)> &line)
{
    std::string_view top;
    std::vector<std::string_view> stack;
    for (const Device *d : devs) {
        std::string_view rel = d->rel;
        std::string_view t = rel.substr(0, rel.find('/'));
        if (t != top) {
            top = t;
            stack.clear();
            auto title = container_title(t);
            r.out += t;
            if (!title.empty()) {
                r.out += "  ";
                r.out += title;
            }
            r.out += '\n';
        }
        while (!stack.empty() &&
               !(rel.size() > stack.back().size() &&
                 rel.substr(0, stack.back().size()) == stack.back() &&
                 rel[stack.back().size()] == '/'))
            stack.pop_back();
        int depth = static_cast<int>(stack.size()) + 1;
        line(r, *d, depth);
        stack.push_back(rel);
    }
}

} // namespace rmview
