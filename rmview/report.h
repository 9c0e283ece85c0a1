// What every report shares: the facts it gathers as tables, and how complete they are.
// The text and the JSON are both written from these tables, so they cannot disagree.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices.h"
#include "host.h"
#include "sysfs.h"

namespace rmview {

enum Exit { kComplete = 0, kFailure = 1, kUsage = 2, kPartial = 3 };

// One fact in a table: a name, a count, an address range, or nothing known.
struct Cell {
    enum Kind { kNone, kText, kCount, kRange } kind = kNone;
    std::string text;
    std::uint64_t a = 0, b = 0;  // the count, or the range's first and last address
    int digits = 0;  // hex digits of a range in text: 4 for I/O, 8 for memory
};

Cell text(std::string s);  // an empty string is "nothing known"
Cell count(std::uint64_t n);
Cell range(std::uint64_t a, std::uint64_t b, char kind);  // kind 'i' I/O, else memory
Cell none();

struct Column {
    const char *key;  // JSON member name: stable across versions
    const char *title;  // text header
};

// A table of one kind of fact. Rows of a tree carry their depth below the first row.
struct Section {
    std::string key, title;
    std::vector<Column> columns;
    struct Row {
        int depth = 0;
        std::vector<Cell> cells;
    };
    std::vector<Row> rows;
    bool tree = false;
    size_t tree_column = 0;  // the column indented by depth

    void row(std::vector<Cell> cells, int depth = 0) { rows.push_back({depth, std::move(cells)}); }
};

struct Report {
    explicit Report(Fs f) : m(std::move(f)) {}
    Machine m;
    std::string name;  // "irq"
    Host host;  // the machine described, named on the text's first line and in the JSON header
    std::string made;  // when, in UTC (ISO 8601)
    std::string title;  // the line after the host
    std::vector<std::string> notes;  // printed before every table
    std::vector<std::string> partial;  // why facts are missing; not empty means exit 3
    std::vector<Section> sections;
    std::vector<std::string> footer;  // lines after every table
    std::string state_dir;  // where boot records live; empty: none are kept
    std::string state_note;  // why this boot could not be recorded, if it could not

    Section &section(std::string key, std::string title, std::vector<Column> columns);
    void note(std::string s) { notes.push_back(std::move(s)); }
    // A fact that could not be had: said first, listed in "partial", and the exit is 3.
    void incomplete(std::string why);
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

// Takes the sources the machine could not read into the report's notes and "partial" list.
void collect_problems(Report &r);
// Text for a terminal of `columns` width (0: never cut), and the JSON document.
std::string render_text(const Report &r, int columns);
std::string render_json(const Report &r);

// Notes used by several reports.
void note_hidden(Report &r, std::string_view source);
// Devices in tree order, as rows of `s` below the top-level directory of /sys/devices they
// sit in. cells() gives the cells of one device after its name.
void device_tree(Section &s, const std::vector<const Device *> &devs,
                 const std::vector<std::vector<Cell>> &cells);
// One way to write a device everywhere: "0000:00:01.0 [1af4:1045] virtio network device".
std::string device_text(const Device &d);
// The driver column: the driver's name, or "-" when none is bound.
Cell driver_cell(const Device &d);
// Devices of an owner column, "; " between them, each with " (inferred)" when guessed.
std::string owners_text(const std::vector<const Device *> &devs, bool inferred);
// "tty2" before "tty10".
bool natural_less(std::string_view a, std::string_view b);

}  // namespace rmview
