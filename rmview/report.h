// What every report shares: the facts it gathers as tables, and how complete they are.
// The text and the JSON are both written from these tables, so they cannot disagree.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "devices.h"
#include "host.h"
#include "sysfs.h"

namespace rmview {

enum Exit { kComplete = 0, kFailure = 1, kUsage = 2, kPartial = 3 };

// A device as a cell names it, and whether the tie to it is only a guess.
struct DevRef {
    const Device *dev = nullptr;
    bool inferred = false;
};

// One fact: a value of a type, or nothing there, or not known. Text writes it in a column
// (or in words of its own, `shown`); JSON as a typed member.
struct Cell {
    enum Kind : unsigned char {
        kNone,  // nothing there: "-", null (an empty list for lists)
        kUnknown,  // could not be read: "?", null and named in the object's "unknown"
        kText,
        kCount,  // an unsigned number
        kDecimal,  // a number the kernel writes with a fraction ("2.5"): its digits
        kFlag,  // true shows `shown`, false `text` or "-"
        kRange,  // start, end and size; 'i' I/O ports as numbers, 'm' memory as hex strings
        kList,  // names
        kCpus,  // a CPU list, "0-3,8" in text, numbers in JSON
        kNumbers,  // numbers, blank-separated in text
        kDevices,  // devices as objects; with `one`, a single object or null
        kIds,  // a device's ids, typed by what they are
        kDevnum,  // a device number "major:minor", an object in JSON
    };
    Kind kind = kNone;
    char space = 'm';  // kRange
    bool one = false;  // kDevices
    std::uint64_t a = 0, b = 0;  // kCount, kFlag, kRange ends, kDevnum major and minor
    std::string text;  // kText, kDecimal, kIds
    std::string_view view;  // kText and kList when the words outlive the report's rows
    std::string bus;  // kIds: the bus whose ids they are
    std::string shown;  // how the text report words it, when not by the value itself
    std::vector<std::string> items;  // kList
    std::vector<std::string_view> views;  // kList of lasting words
    std::vector<std::uint64_t> numbers;  // kCpus, kNumbers
    std::vector<DevRef> devs;  // kDevices

    std::string_view str() const { return view.data() ? view : std::string_view(text); }

    // Back to nothing, keeping the room its strings and lists have: a large table makes
    // each of its rows in the cells of the one before.
    Cell &reset(Kind k = kNone);

    // The text report's words for this fact instead of the value's own.
    Cell &&as(std::string words) &&
    {
        shown = std::move(words);
        return std::move(*this);
    }
};

Cell text(std::string s);  // an empty string is "nothing there"
// Text that lasts as long as the report (a table's words, a literal): not copied, as a large
// table makes a row for each line it writes.
Cell word(std::string_view lasting);
Cell words(std::vector<std::string_view> lasting);
Cell count(std::uint64_t n);
Cell decimal(std::string digits);  // empty: nothing there
Cell flag(bool on, std::string word, std::string word_off = "");  // "-" when off and no word
Cell range(std::uint64_t a, std::uint64_t b, char space);  // 'i' I/O, else memory
Cell list(std::vector<std::string> items);
Cell list(const std::vector<std::string_view> &items);  // copied: they need not last
Cell cpus(std::string_view kernel_list);  // "0-3,8" as the kernel writes it
Cell numbers(std::vector<std::uint64_t> v);
Cell devices(std::vector<DevRef> devs);
Cell device(const Device *d, bool inferred = false);  // one or none
Cell ids(const std::string &bus, const std::string &ids);
Cell devnum(std::string_view major_minor);  // "254:0"; empty: nothing there
Cell none();
Cell unknown();
// `c` when the fact was read, unknown when it could not be.
Cell known(bool ok, Cell c);

struct Column {
    const char *key;  // JSON member name: stable across versions
    const char *title;  // text header
};

// A fact of a row: its JSON member (nullptr: text only) and its text column (-1: JSON only).
struct Field {
    const char *key = nullptr;
    Cell cell;
    int column = -1;
};

struct Row {
    int depth = 0;
    // In a tree, the parent's array this row goes in; "children" when not set.
    const char *member = nullptr;
    // A line of its own below its parent, not in the columns; in JSON, its members are the
    // parent's.
    bool detail = false;
    // JSON: the arrays this object has even when nothing goes in them ("resources").
    std::vector<const char *> lists;

    Row &add(const char *key, Cell c, int column = -1)
    {
        put(key, column) = std::move(c);
        return *this;
    }
    // The next fact's cell, empty, to be filled in place (before the next put()).
    Cell &put(const char *key, int column = -1);
    std::span<const Field> fields() const { return {facts_.data(), used_}; }
    // Empties the row for the next one, keeping the room its cells have.
    void clear();

private:
    std::vector<Field> facts_;
    size_t used_ = 0;  // facts_ past it are kept only for their room
};

// A table of one kind of fact. Rows of a tree carry their depth; JSON nests them.
struct Section {
    std::string key, title;
    std::vector<Column> columns;
    std::vector<Row> rows;
    bool tree = false;
    size_t tree_column = 0;  // the column indented by depth
    // JSON: a tree's rows are nodes with "children", an empty list for a leaf. A tree whose
    // levels are of different kinds (drivers, their devices, what those hold) has none.
    bool children = true;
    // JSON: the tables of one group go together under this member ("classes").
    const char *group = nullptr;
    // A table too large to hold as rows makes each row when it is written: rows_made rows,
    // the i-th into `row` (which may hold the previous one, to be overwritten).
    size_t rows_made = 0;
    std::function<void(size_t i, Row &row)> make;

    // A row of one cell per column, each under the column's key.
    void row(std::vector<Cell> cells, int depth = 0);
    size_t size() const { return make ? rows_made : rows.size(); }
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

// Where a report is written, in pieces: a report larger than memory would hold as one string
// still goes out whole.
class Output {
public:
    Output(int fd, int columns) : fd_(fd), columns_(columns) {}
    // One line without its newline; cut to the terminal's width when there is one.
    void line(std::string_view s);
    void put(std::string_view s);
    // False once a write failed; error() says why.
    bool flush();
    int error() const { return error_; }

private:
    std::string buf_;
    int fd_;
    int columns_;  // 0: lines are never cut
    bool ok_ = true;
    int error_ = 0;
};

// Text for a terminal of the output's width, and the JSON document.
void render_text(const Report &r, Output &out);
void render_json(const Report &r, Output &out);
// A JSON string of s: valid UTF-8 kept, control characters escaped, anything else U+FFFD.
void json_string(std::string &out, std::string_view s);

// Notes used by several reports.
void note_hidden(Report &r, std::string_view source);
// Devices in tree order, as rows of `s` below the top-level directory of /sys/devices they
// sit in (a device that is such a directory is its own top). rows[k] is devs[k]'s row, with
// the rows that go below it; their depths are counted from the device's.
void device_tree(Section &s, const std::vector<const Device *> &devs,
                 std::vector<std::vector<Row>> rows);
// One way to write a device everywhere: "0000:00:01.0 [1af4:1045] (virtio-pci)".
std::string device_text(const Device &d);
// The driver column: the driver's name, nothing when none is bound, unknown when unreadable.
Cell driver_cell(const Device &d);
// The ids column of a device.
Cell ids_cell(const Device &d);
// The line of facts below a PCI function or USB device in the physical and tree reports
// (class, revision, subsystem, MSI vectors, NUMA node, local CPUs, link; USB speed), as a
// detail row at depth 1; false when the device has none.
bool device_details(const Device &d, Row &row);
// The description column; unknown when the ids it comes from could not be read.
Cell description_cell(const Device &d);
// "tty2" before "tty10".
bool natural_less(std::string_view a, std::string_view b);
// "0-3,8" for {0, 1, 2, 3, 8}, and back.
std::string number_list(const std::vector<std::uint64_t> &v);
std::vector<std::uint64_t> parse_number_list(std::string_view s);

}  // namespace rmview
