// Interrupt lines from /proc/interrupts, completed from /sys/kernel/irq.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sysfs.h"

namespace rmview {

struct Irq {
    unsigned number = 0;
    std::uint64_t count = 0;  // summed over CPUs
    std::string chip;
    std::string hwirq;  // line number on the chip, as the kernel prints it
    std::string flow;  // flow handler name ("edge", "fasteoi")
    std::string trigger;  // "edge" / "level" from /sys/kernel/irq when known
    std::vector<std::string> actions;  // handler names
    bool in_proc = false;  // listed in /proc/interrupts
    bool in_sys = false;  // facts from /sys/kernel/irq
};

// Architecture counters such as "LOC" or "NMI".
struct IrqCounter {
    std::string label;
    std::uint64_t count = 0;
    std::string text;
};

struct Interrupts {
    bool readable = false;
    int cpus = 0;
    int bad_lines = 0;
    int refused = 0;  // lines whose IRQ number is beyond 32 bits
    std::vector<Irq> irqs;  // by number
    std::vector<IrqCounter> counters;
};

Interrupts parse_interrupts(std::string_view text);
// Parses /proc/interrupts and adds the allocated lines that have no handler.
Interrupts read_interrupts(const Fs &fs);

}  // namespace rmview
