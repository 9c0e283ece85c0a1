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

} // namespace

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
                break; // ERR and MIS have a single column
            total += *v;
            rest = probe;
        }
        auto number = parse_dec(label);
        if (!number) {
            r.counters.push_back({std::string(label), total, std::string(trim(rest))});
            continue;
        }
        Irq q;
        q.number = static_cast<unsigned>(*number);
        q.count = total;
        q.in_proc = true;
        q.chip = next_token(rest);
        std::string_view probe = rest;
        auto tok = next_token(probe);
        if (!tok.empty() && is_digit(tok[0])) {
            // "4-edge" (x86) or "30" followed by "Level"/"Edge" (generic)
            auto dash = tok.find('-');
            q.hwirq = tok.substr(0, dash);
            if (dash != std::string_view::npos)
                q.flow = tok.substr(dash + 1);
            rest = probe;
            std::string_view p2 = rest;
            auto lvl = next_token(p2);
            if (lvl.starts_with("Level") || lvl.starts_with("Edge")) {
                auto d = lvl.find('-');
                q.trigger = lvl.substr(0, d);
                std::transform(q.trigger.begin(), q.trigger.end(), q.trigger.begin(),
                               [](char c) { return static_cast<char>(c | 0x20); });
                if (d != std::string_view::npos)
                    q.flow = lvl.substr(d + 1);
                rest = p2;
            }
        }
        q.actions = split_actions(rest);
        r.irqs.push_back(std::move(q));
    }
    std::sort(r.irqs.begin(), r.irqs.end(),
              [](const Irq &a, const Irq &b) { return a.number < b.number; });
    return r;
}

Interrupts read_interrupts(const Fs &fs)
{
    Interrupts r;
    if (auto text = fs.read("/proc/interrupts"))
        r = parse_interrupts(*text);
    // /sys/kernel/irq has every allocated descriptor, also those that no handler claims.
    std::vector<Irq> extra;
    for (const auto &name : fs.list("/sys/kernel/irq")) {
        auto n = parse_dec(name);
        if (!n)
            continue;
        std::string dir = "/sys/kernel/irq/" + name + "/";
        auto it = std::lower_bound(r.irqs.begin(), r.irqs.end(), static_cast<unsigned>(*n),
                                   [](const Irq &q, unsigned v) { return q.number < v; });
        if (it != r.irqs.end() && it->number == *n) {
            // A message-signalled interrupt is edge-triggered by its nature; spare the read.
            if (it->trigger.empty())
                it->trigger =
                    it->chip.find("MSI") != std::string::npos ? "edge" : fs.attr(dir + "type");
            continue;
        }
        Irq q;
        q.number = static_cast<unsigned>(*n);
        q.chip = fs.attr(dir + "chip_name");
        q.hwirq = fs.attr(dir + "hwirq");
        q.trigger = fs.attr(dir + "type");
        q.flow = fs.attr(dir + "name");
        q.actions = split_actions(fs.attr(dir + "actions"));
        extra.push_back(std::move(q));
    }
    if (!extra.empty()) {
        for (auto &q : extra)
            r.irqs.push_back(std::move(q));
        std::sort(r.irqs.begin(), r.irqs.end(),
                  [](const Irq &a, const Irq &b) { return a.number < b.number; });
    }
    return r;
}

} // namespace rmview
