// Interrupt lines from /proc/interrupts, completed from /sys/kernel/irq and /proc/irq.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "sysfs.h"
#include "words.h"

namespace rmview {

struct Irq {
    // Which facts are in hand, and which could not be read.
    enum Flag : std::uint16_t {
        kListed = 1,  // in /proc/interrupts
        kInSys = 2,  // in /sys/kernel/irq
        kHwirq = 4,  // the line has a number on its chip
        kChipUnknown = 8,
        kHwirqUnknown = 16,
        kTriggerUnknown = 32,
        kActionsUnknown = 64,
        kAffinityUnknown = 128,
        kEffectiveUnknown = 256,
    };
    static constexpr std::uint32_t kNoCounts = ~0u;

    unsigned number = 0;
    std::uint16_t flags = 0;
    std::uint64_t count = 0;  // summed over CPUs
    std::uint64_t hwirq = 0;  // line number on the chip, when kHwirq
    std::uint32_t chip = 0, flow = 0, trigger = 0;  // Words: "IO-APIC", "fasteoi", "level"
    std::uint32_t affinity = 0, effective = 0;  // Words: CPU lists as the kernel writes them
    std::uint32_t counts = kNoCounts;  // first of its per-CPU counts in Interrupts::per_cpu
    std::uint32_t actions_size = 0;
    const char *actions = nullptr;  // handler names, each ended by '\n'

    bool has(Flag f) const { return (flags & f) != 0; }
};

// Architecture counters such as "LOC" or "NMI".
struct IrqCounter {
    std::string label;
    std::uint64_t count = 0;
    std::string text;
    std::vector<std::uint32_t> per_cpu;
};

struct Interrupts {
    bool readable = false;
    int cpus = 0;
    int bad_lines = 0;
    int refused = 0;  // lines whose IRQ number is beyond 32 bits
    std::deque<Irq> irqs;  // by number
    std::vector<IrqCounter> counters;
    std::deque<std::uint32_t> per_cpu;  // the kernel counts each CPU's interrupts in 32 bits
    Words words;
    Arena text;

    std::string_view word(std::uint32_t i) const { return words[i]; }
    std::vector<std::string_view> actions(const Irq &q) const;
    // The same, appended to v.
    void actions_into(const Irq &q, std::vector<std::string_view> &v) const;
    // The handlers' names as the kernel lists them, comma-separated.
    void set_actions(Irq &q, std::string_view list);
    const Irq *find(unsigned number) const;
    Irq *find(unsigned number);

    // One line of /proc/interrupts; the first is the header of CPU columns.
    void parse_line(std::string_view line);
    void sort();

private:
    std::string scratch_;  // a line's handlers, joined before they are kept
};

Interrupts parse_interrupts(std::string_view text);
// Reads /proc/interrupts line by line and completes it from /sys/kernel/irq: the trigger of
// every line, all facts of allocated lines that no handler claims. With affinity, the CPU
// lists of /proc/irq/N too.
Interrupts read_interrupts(const Fs &fs, bool affinity = false);
// "Level", "Edge" and the lower-case words some architectures print, in lower case; else "".
std::string trigger_of(std::string_view word);

}  // namespace rmview
