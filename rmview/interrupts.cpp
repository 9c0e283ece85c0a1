// Reading /proc/interrupts in every shape the kernel writes it, and /sys/kernel/irq beside it.
#include "interrupts.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rmview {

namespace {

// Cuts the next word off the front of s and leaves s at the blank that ended it. When only blanks
// remain, the result is empty and s is used up, which is how callers notice the end.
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

// After the counts the kernel writes the chip, the line on it when the interrupt has a
// domain ("9" or "9-fasteoi"), a trigger word on some architectures, "-flow" when the flow
// handler has a name, and the handlers' names, which may hold blanks.
void parse_tail(Interrupts &in, std::string_view rest, Irq &q)
{
    // The fields are read by trial: probe runs one token ahead, and rest catches up only once that
    // token is recognised. The first token that fits nothing therefore stays in rest and begins
    // the handler names.
    q.chip = in.words.id(next_token(rest));
    std::string_view probe = rest;
    auto tok = next_token(probe);
    // For "IO-APIC 9-fasteoi acpi" the chip is "IO-APIC", the token "9-fasteoi" gives hwirq 9 and
    // flow "fasteoi", and "acpi" is left as the handler.
    if (!tok.empty() && is_digit(tok[0])) {
        auto dash = tok.find('-');
        if (auto hw = parse_dec(tok.substr(0, dash))) {
            q.hwirq = *hw;
            q.flags |= Irq::kHwirq;
        }
        if (dash != std::string_view::npos)
            q.flow = in.words.id(tok.substr(dash + 1));
        rest = probe;
        tok = next_token(probe);
    }
    // For "GICv3 27 Level arch_timer" the number 27 has been taken already, and "Level" is stored
    // as the trigger "level". A suffix after a dash, as in "Level-flow", becomes the flow.
    if (std::string t = trigger_of(tok.substr(0, tok.find('-'))); !t.empty()) {
        auto dash = tok.find('-');
        q.trigger = in.words.id(t);
        if (dash != std::string_view::npos)
            q.flow = in.words.id(tok.substr(dash + 1));
        rest = probe;
        tok = next_token(probe);
    }
    // A flow name standing alone with its dash, such as "-edge". A single "-" is not taken as one.
    if (tok.size() > 1 && tok[0] == '-') {
        q.flow = in.words.id(tok.substr(1));
        rest = probe;
    }
    in.set_actions(q, rest);
}

bool by_number(const Irq &a, const Irq &b)
{
    return a.number < b.number;
}

}  // namespace

// Lets through only the two trigger words, whatever their case: "Level" gives "level", while a
// handler name such as "acpi" gives an empty string, which parse_tail takes as no trigger.
std::string trigger_of(std::string_view word)
{
    std::string w = lower(word);
    return w == "level" || w == "edge" ? w : std::string();
}

std::vector<std::string_view> Interrupts::actions(const Irq &q) const
{
    std::vector<std::string_view> out;
    actions_into(q, out);
    return out;
}

// Relies on set_actions having ended each name with a newline, so find always hits while at is
// inside the text. The views point into the kept text and copy nothing.
void Interrupts::actions_into(const Irq &q, std::vector<std::string_view> &v) const
{
    std::string_view all(q.actions, q.actions_size);
    for (size_t at = 0; at < all.size();) {
        size_t nl = all.find('\n', at);
        v.push_back(all.substr(at, nl - at));
        at = nl + 1;
    }
}

void Interrupts::set_actions(Irq &q, std::string_view s)
{
    // "/proc/interrupts" joins with ", ", /sys/kernel/irq/N/actions with ","; kept one a line.
    scratch_.clear();
    // Both separators reduce to a split at commas with the blanks trimmed: "ehci_hcd, i801_smbus"
    // is kept as two lines, and an empty piece, as in "a,,b", is dropped.
    s = trim(s);
    while (!s.empty()) {
        auto comma = s.find(',');
        auto part = trim(s.substr(0, comma));
        if (!part.empty()) {
            scratch_ += part;
            scratch_ += '\n';
        }
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
    }
    // scratch_ is reused by the next call, so the Irq must point at what keep returned and not at
    // scratch_.
    std::string_view kept = text.keep(scratch_);
    q.actions = kept.data();
    q.actions_size = static_cast<std::uint32_t>(kept.size());
}

// A binary search, so irqs must be sorted by number: call sort() after the last parse_line and
// after any insertion. With duplicate numbers the first one is returned, and an unknown number
// gives null.
const Irq *Interrupts::find(unsigned number) const
{
    Irq key;
    key.number = number;
    auto it = std::lower_bound(irqs.begin(), irqs.end(), key, by_number);
    return it != irqs.end() && it->number == number ? &*it : nullptr;
}

Irq *Interrupts::find(unsigned number)
{
    return const_cast<Irq *>(std::as_const(*this).find(number));
}

void Interrupts::parse_line(std::string_view line)
{
    // readable doubles as the mark that the header has been seen. The first line is taken as the
    // header whatever it holds, and its words, one per CPU column, set how many counts later lines
    // may have.
    if (!readable) {
        readable = true;
        while (!next_token(line).empty())
            ++cpus;
        return;
    }
    if (trim(line).empty())
        return;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        ++bad_lines;
        return;
    }
    auto label = trim(line.substr(0, colon));
    std::string_view rest = line.substr(colon + 1);
    bool numbered = !label.empty() && is_digit(label[0]);
    auto number = numbered ? parse_u32(label) : std::nullopt;
    // A label that starts with a digit but does not fit an IRQ number is counted and dropped,
    // rather than kept as an architecture counter.
    if (numbered && !number) {
        ++refused;
        return;
    }
    std::uint64_t total = 0;
    // Counts of numbered lines share one deque, and an Irq stores only the index of its first. If
    // per_cpu already holds 6 values and the line reads "3 4" on two CPUs, first is 6, slots 6 and
    // 7 are filled, and count becomes 7.
    size_t first = per_cpu.size();
    std::vector<std::uint32_t> own;
    for (int c = 0; c < cpus; ++c) {
        std::string_view probe = rest;
        auto v = parse_dec(next_token(probe));
        // rest has not moved past the failed token, so it still begins with the text after the
        // counts.
        if (!v)
            break;  // ERR and MIS have a single column
        total += *v;
        auto n = static_cast<std::uint32_t>(*v);
        numbered ? per_cpu.push_back(n) : own.push_back(n);
        rest = probe;
    }
    if (!numbered) {
        counters.push_back({std::string(label), total, std::string(trim(rest)), std::move(own)});
        return;
    }
    Irq q;
    q.number = *number;
    q.count = total;
    q.flags = Irq::kListed;
    // A line without any counts keeps kNoCounts instead of an index to which nothing belongs.
    if (per_cpu.size() > first)
        q.counts = static_cast<std::uint32_t>(first);
    parse_tail(*this, rest, q);
    irqs.push_back(q);
}

// The sort is stable, so lines with the same number would keep the order in which they were read.
void Interrupts::sort()
{
    // The kernel lists lines in order, so this is a check, not a sort, almost always.
    if (!std::is_sorted(irqs.begin(), irqs.end(), by_number))
        std::stable_sort(irqs.begin(), irqs.end(), by_number);
}

Interrupts parse_interrupts(std::string_view text)
{
    Interrupts r;
    for (auto line : split_lines(text))
        r.parse_line(line);
    r.sort();
    return r;
}

namespace {

// The numbered entries of a directory, in numeric order.
std::vector<unsigned> numbered(const Fs &fs, std::string_view dir)
{
    std::vector<unsigned> out;
    // Entries whose names are not numbers are passed over.
    for (const auto &name : fs.list(dir))
        if (auto n = parse_u32(name))
            out.push_back(*n);
    std::sort(out.begin(), out.end());
    return out;
}

// One attribute into a word; unreadable sets the flag.
std::uint32_t attr_word(const Fs &fs, Interrupts &in, const std::string &path, Irq &q,
                        Irq::Flag unknown)
{
    Got got = Got::kRead;
    std::string v = fs.attr(path, &got);
    // Only a failed read sets the flag; a file that does not exist just gives its empty word.
    if (got == Got::kFailed)
        q.flags |= unknown;
    return in.words.id(v);
}

}  // namespace

Interrupts read_interrupts(const Fs &fs, bool affinity)
{
    Interrupts r;
    fs.read_lines("/proc/interrupts", true, [&](std::string_view line) { r.parse_line(line); });
    r.sort();
    // /sys/kernel/irq holds every allocated descriptor, also those no handler claims, and the
    // trigger, which /proc/interrupts gives on some architectures only. What /proc/interrupts
    // already said is not read again.
    std::vector<Irq> unlisted;
    // This pass completes the lines already listed and collects the others in unlisted. They are
    // not inserted at once, because find needs irqs to stay sorted and have points into it.
    for (unsigned n : numbered(fs, "/sys/kernel/irq")) {
        std::string dir = "/sys/kernel/irq/" + std::to_string(n) + "/";
        Irq *have = r.find(n);
        if (have && have->has(Irq::kListed)) {
            have->flags |= Irq::kInSys;
            // attr_word may set kTriggerUnknown here. Both branches below clear it again when a
            // trigger is in hand, from this file or from /proc/interrupts; the one from this file
            // wins.
            std::uint32_t t = attr_word(fs, r, dir + "type", *have, Irq::kTriggerUnknown);
            if (t) {
                have->trigger = t;
                have->flags &= static_cast<std::uint16_t>(~Irq::kTriggerUnknown);
            } else if (have->trigger) {
                // Said by /proc/interrupts already: known after all.
                have->flags &= static_cast<std::uint16_t>(~Irq::kTriggerUnknown);
            }
            continue;
        }
        Irq q;
        q.number = n;
        q.flags = Irq::kInSys;
        q.chip = attr_word(fs, r, dir + "chip_name", q, Irq::kChipUnknown);
        Got got = Got::kRead;
        std::string hw = fs.attr(dir + "hwirq", &got);
        if (got == Got::kFailed)
            q.flags |= Irq::kHwirqUnknown;
        else if (auto v = parse_dec(hw)) {
            q.hwirq = *v;
            q.flags |= Irq::kHwirq;
        }
        q.trigger = attr_word(fs, r, dir + "type", q, Irq::kTriggerUnknown);
        // Flag 0 sets nothing, so a failed read of the flow name leaves no mark on the line.
        q.flow = attr_word(fs, r, dir + "name", q, Irq::Flag(0));
        std::string actions = fs.attr(dir + "actions", &got);
        if (got == Got::kFailed)
            q.flags |= Irq::kActionsUnknown;
        r.set_actions(q, actions);
        unlisted.push_back(q);
    }
    if (!unlisted.empty()) {
        r.irqs.insert(r.irqs.end(), unlisted.begin(), unlisted.end());
        // The new lines were appended at the end, so order must be restored before the affinity
        // pass calls find.
        r.sort();
    }
    if (affinity) {
        for (unsigned n : numbered(fs, "/proc/irq")) {
            Irq *q = r.find(n);
            // Only lines already gathered get CPU lists; a directory in /proc/irq without one adds
            // no line.
            if (!q)
                continue;
            std::string dir = "/proc/irq/" + std::to_string(n) + "/";
            q->affinity = attr_word(fs, r, dir + "smp_affinity_list", *q, Irq::kAffinityUnknown);
            q->effective =
                attr_word(fs, r, dir + "effective_affinity_list", *q, Irq::kEffectiveUnknown);
        }
    }
    return r;
}

}  // namespace rmview
