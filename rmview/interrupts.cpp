// Reading /proc/interrupts in every shape the kernel writes it, and /sys/kernel/irq beside it.
#include "interrupts.h"

#include <algorithm>

namespace rmview {

namespace {

std::string_view next_token(std::string_view &s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    size_t n = 0;
    while (n < s.size() && s[n] != ' ' && s[n] != '\t')
        ++n;
    auto tok = s.substr(0, n);
    s.remove_prefix(n);
    return tok;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::vector<std::string> split_actions(std::string_view s)
{
    std::vector<std::string> out;
    s = trim(s);
    while (!s.empty()) {
        // "/proc/interrupts" joins with ", ", /sys/kernel/irq/N/actions with ","
        auto comma = s.find(',');
        auto part = trim(s.substr(0, comma));
        if (!part.empty())
            out.emplace_back(part);
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace

// "Level", "Edge" and the lower-case words some architectures print.
static bool trigger_word(std::string_view t)
{
    std::string w = lower(t);
    return w == "level" || w == "edge";
}

// After the counts the kernel writes the chip, the line on it when the interrupt has a
// domain ("9" or "9-fasteoi"), a trigger word on some architectures, "-flow" when the flow
// handler has a name, and the handlers' names, which may hold blanks.
static void parse_tail(std::string_view rest, Irq &q)
{
    q.chip = next_token(rest);
    std::string_view probe = rest;
    auto tok = next_token(probe);
    if (!tok.empty() && is_digit(tok[0])) {
        auto dash = tok.find('-');
        q.hwirq = tok.substr(0, dash);
        if (dash != std::string_view::npos)
            q.flow = tok.substr(dash + 1);
        rest = probe;
        tok = next_token(probe);
    }
    if (trigger_word(tok.substr(0, tok.find('-')))) {
        auto dash = tok.find('-');
        q.trigger = lower(tok.substr(0, dash));
        if (dash != std::string_view::npos)
            q.flow = tok.substr(dash + 1);
        rest = probe;
        tok = next_token(probe);
    }
    if (tok.size() > 1 && tok[0] == '-') {
        q.flow = tok.substr(1);
        rest = probe;
    }
    q.actions = split_actions(rest);
}

Interrupts parse_interrupts(std::string_view text)
{
    Interrupts r;
    r.readable = true;
    auto lines = split_lines(text);
    if (lines.empty())
        return r;
    {
        std::string_view head = lines[0];
        while (!next_token(head).empty())
            ++r.cpus;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (trim(line).empty())
            continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            ++r.bad_lines;
            continue;
        }
        auto label = trim(line.substr(0, colon));
        std::string_view rest = line.substr(colon + 1);
        std::uint64_t total = 0;
        for (int c = 0; c < r.cpus; ++c) {
            std::string_view probe = rest;
            auto tok = next_token(probe);
            auto v = parse_dec(tok);
            if (!v)
                break;  // ERR and MIS have a single column
            total += *v;
            rest = probe;
        }
        if (label.empty() || !is_digit(label[0])) {
            r.counters.push_back({std::string(label), total, std::string(trim(rest))});
            continue;
        }
        auto number = parse_u32(label);
        if (!number) {
            ++r.refused;
            continue;
        }
        Irq q;
        q.number = *number;
        q.count = total;
        q.in_proc = true;
        parse_tail(rest, q);
        r.irqs.push_back(std::move(q));
    }
    std::sort(r.irqs.begin(), r.irqs.end(),
              [](const Irq &a, const Irq &b) { return a.number < b.number; });
    return r;
}

Interrupts read_interrupts(const Fs &fs)
{
    Interrupts r;
    if (auto text = fs.read_source("/proc/interrupts"))
        r = parse_interrupts(*text);
    // /sys/kernel/irq holds the facts of every allocated descriptor, also those no handler
    // claims; /proc/interrupts adds the counts. Kernels without it leave the line's words.
    std::vector<Irq> extra;
    for (const auto &name : fs.list("/sys/kernel/irq")) {
        auto n = parse_u32(name);
        if (!n)
            continue;
        std::string dir = "/sys/kernel/irq/" + name + "/";
        auto it = std::lower_bound(r.irqs.begin(), r.irqs.end(), *n,
                                   [](const Irq &q, unsigned v) { return q.number < v; });
        Irq fresh;
        bool listed = it != r.irqs.end() && it->number == *n;
        Irq &q = listed ? *it : fresh;
        q.number = *n;
        q.in_sys = true;
        q.chip = fs.attr(dir + "chip_name");
        q.hwirq = fs.attr(dir + "hwirq");
        q.trigger = fs.attr(dir + "type");
        q.flow = fs.attr(dir + "name");
        q.actions = split_actions(fs.attr(dir + "actions"));
        if (!listed)
            extra.push_back(std::move(fresh));
    }
    if (!extra.empty()) {
        for (auto &q : extra)
            r.irqs.push_back(std::move(q));
        std::sort(r.irqs.begin(), r.irqs.end(),
                  [](const Irq &a, const Irq &b) { return a.number < b.number; });
    }
    return r;
}

}  // namespace rmview
