// What every report shares: the text being built, the machine it reads, and how complete it is.
#pragma once
#include <cstdarg>
#include <functional>
#include <string>

#include "devices.h"
#include "sysfs.h"

namespace rmview {

enum Exit { kComplete = 0, kFailure = 1, kUsage = 2, kPartial = 3 };

struct Report {
    explicit Report(Fs f) : m(std::move(f)) { }
    Machine m;
    std::string out;
    bool partial = false;
    std::string state_dir; // where boot snapshots live
    std::string state_note; // why snapshots could not be written, if they could not

    void line(std::string_view s)
    {
        out += s;
        out += '\n';
    }
    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void heading(std::string_view title);
    void indent(int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }
};

using ReportFn = void (*)(Report &);

void report_irq(Report &);
void report_io(Report &);
void report_io_all(Report &);
void report_dma(Report &);
void report_mem(Report &);
void report_physical(Report &);
void report_physical_planar(Report &);
void report_drivers(Report &);
void report_drivers_all(Report &);
void report_drivers_planar(Report &);
void report_detected_current(Report &);
void report_detected_previous(Report &);
void report_logical(Report &);
void report_hw_tree(Report &);

// Notes used by several reports.
void note_hidden(Report &r, std::string_view source);
// Devices in tree order, each indented below its nearest listed ancestor and grouped
// under the top-level directory of /sys/devices it sits in. line() writes one device.
void print_tree(Report &r, const std::vector<const Device *> &devs,
                const std::function<void(Report &, const Device &, int depth)> &line);
// "0000:00:01.0 [1af4:1045] (virtio-pci)" or "-" for the owner column.
std::string owner_text(const Device *d);

} // namespace rmview

namespace rmview {

// Rows of cells printed with every column but the last padded to its widest cell.
class Table {
public:
    void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    bool empty() const { return rows_.empty(); }
    void print(Report &r, int indent = 0) const;

private:
    std::vector<std::vector<std::string>> rows_;
};

} // namespace rmview
