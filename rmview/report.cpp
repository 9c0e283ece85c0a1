// The report's tables written out: aligned text for people and JSON for programs.
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace rmview {

static Cell of(Cell::Kind kind)
{
    Cell c;
    c.kind = kind;
    return c;
}

// An empty string gives a kNone cell, which prints as "-" in text and null in JSON, so callers can
// pass a field that may be empty without testing it first.
Cell text(std::string s)
{
    Cell c = of(s.empty() ? Cell::kNone : Cell::kText);
    c.text = std::move(s);
    return c;
}

// The cell keeps just the view and copies nothing, so the characters must outlive the cell, up to
// the end of rendering. Use text() for a temporary string.
Cell word(std::string_view lasting)
{
    Cell c = of(lasting.empty() ? Cell::kNone : Cell::kText);
    c.view = lasting;
    return c;
}

Cell words(std::vector<std::string_view> lasting)
{
    Cell c = of(Cell::kList);
    c.views = std::move(lasting);
    return c;
}

Cell count(std::uint64_t n)
{
    Cell c = of(Cell::kCount);
    c.a = n;
    return c;
}

// "2.5" and "8" become kDecimal, which json_value() writes without quotes. ".5", "5.", "1.2.3" and
// "-1" fail the test and stay quoted text, and an empty string becomes none.
Cell decimal(std::string digits)
{
    // JSON takes "2.5" as it is; anything else the kernel might write is kept as text.
    bool number = !digits.empty() && digits.front() != '.' && digits.back() != '.' &&
        std::count(digits.begin(), digits.end(), '.') <= 1 &&
        std::all_of(digits.begin(), digits.end(),
                    [](char ch) { return (ch >= '0' && ch <= '9') || ch == '.'; });
    // The test above has to come first, as this move takes the characters out of digits.
    Cell c = text(std::move(digits));
    if (number)
        c.kind = Cell::kDecimal;
    return c;
}

// The two words sit in different fields: shown is for the on state and text for the off state.
// cell_text() depends on this when it skips shown for a flag that is off. JSON gets just true or
// false.
Cell flag(bool on, std::string word, std::string word_off)
{
    Cell c = of(Cell::kFlag);
    c.a = on;
    c.shown = std::move(word);
    c.text = std::move(word_off);
    return c;
}

Cell range(std::uint64_t a, std::uint64_t b, char space)
{
    Cell c = of(Cell::kRange);
    c.a = a;
    c.b = b;
    c.space = space == 'i' ? 'i' : 'm';
    return c;
}

Cell list(std::vector<std::string> items)
{
    Cell c = of(Cell::kList);
    c.items = std::move(items);
    return c;
}

Cell list(const std::vector<std::string_view> &items)
{
    return list(std::vector<std::string>(items.begin(), items.end()));
}

// Blank input is none, "0-1" becomes the numbers 0 and 1, and input that does not parse is kept as
// text. The emptiness test works because parse_number_list() returns an empty vector on failure.
Cell cpus(std::string_view kernel_list)
{
    if (trim(kernel_list).empty())
        return none();
    Cell c = numbers(parse_number_list(kernel_list));
    c.kind = Cell::kCpus;
    if (c.numbers.empty())
        return text(std::string(kernel_list));  // not a list: say what the kernel said
    return c;
}

Cell numbers(std::vector<std::uint64_t> v)
{
    Cell c = of(Cell::kNumbers);
    c.numbers = std::move(v);
    return c;
}

Cell devices(std::vector<DevRef> devs)
{
    Cell c = of(Cell::kDevices);
    c.devs = std::move(devs);
    return c;
}

// Setting one makes JSON write a single object, or null when d is null, where devices() gives an
// array. The cell holds the pointer, so the device must outlive it.
Cell device(const Device *d, bool inferred)
{
    Cell c = devices({});
    c.one = true;
    if (d)
        c.devs.push_back({d, inferred});
    return c;
}

Cell ids(const std::string &bus, const std::string &value)
{
    Cell c = text(value);
    if (!value.empty()) {
        c.kind = Cell::kIds;
        c.bus = bus;
    }
    return c;
}

// "8:1" gives a = 8 and b = 1. Without a colon the whole string is tried as the major, but minor
// stays empty, so the input is kept as text.
Cell devnum(std::string_view major_minor)
{
    auto colon = major_minor.find(':');
    auto major = parse_u32(major_minor.substr(0, colon));
    auto minor =
        colon == std::string_view::npos ? std::nullopt : parse_u32(major_minor.substr(colon + 1));
    if (!major || !minor)
        return text(std::string(major_minor));
    Cell c = of(Cell::kDevnum);
    c.a = *major;
    c.b = *minor;
    return c;
}

Cell none()
{
    return Cell{};
}

Cell unknown()
{
    return of(Cell::kUnknown);
}

// The argument c is built by the caller before ok is looked at, so building it must be harmless
// even when the fact was not read; its value is then dropped.
Cell known(bool ok, Cell c)
{
    return ok ? std::move(c) : unknown();
}

// Clears the members in place so that a reused cell can keep its allocated storage. A member added
// to Cell must be reset here too, or a value from an earlier row would show up in a later one.
Cell &Cell::reset(Kind k)
{
    kind = k;
    space = 'm';
    one = false;
    a = b = 0;
    text.clear();
    view = {};
    bus.clear();
    shown.clear();
    items.clear();
    views.clear();
    numbers.clear();
    devs.clear();
    return *this;
}

// used_ counts the live fields, while facts_ may hold more, left over from before clear(). A
// leftover slot is taken again and its cell reset, so filling one Row many times does not allocate
// a new field each time.
Cell &Row::put(const char *key, int column)
{
    if (used_ == facts_.size())
        facts_.emplace_back();
    Field &f = facts_[used_++];
    f.key = key;
    f.column = column;
    return f.cell.reset();
}

void Row::clear()
{
    used_ = 0;
    depth = 0;
    member = nullptr;
    detail = false;
    lists.clear();
}

// Pairs cells with columns by position. Cells beyond the last column are dropped, and a column
// without a cell gets no fact and prints as "-".
void Section::row(std::vector<Cell> cells, int depth)
{
    Row &r = rows.emplace_back();
    r.depth = depth;
    for (size_t i = 0; i < cells.size() && i < columns.size(); ++i)
        r.add(columns[i].key, std::move(cells[i]), static_cast<int>(i));
}

Section &Report::section(std::string key, std::string heading, std::vector<Column> columns)
{
    sections.emplace_back();
    Section &s = sections.back();
    s.key = std::move(key);
    s.title = std::move(heading);
    s.columns = std::move(columns);
    return s;
}

// The same reason may come from several places, for example two tables reading one file, so a
// repeat is ignored. It is stored twice: in partial for programs and in notes for people.
void Report::incomplete(std::string why)
{
    if (std::find(partial.begin(), partial.end(), why) != partial.end())
        return;
    partial.push_back(why);
    notes.push_back(std::move(why));
}

void collect_problems(Report &r)
{
    for (const auto &p : r.m.fs.problems())
        r.incomplete(p);
}

void note_hidden(Report &r, std::string_view source)
{
    r.incomplete("Addresses hidden: the kernel shows " + std::string(source) +
                 " addresses only to a user with CAP_SYS_ADMIN (run as root for them).");
}

// Builds "name [ids] (driver)". Missing and unreadable facts differ: known but empty ids leave the
// brackets out, unreadable ones give "[?]"; a device without a driver says "(no driver)", an
// unreadable driver "(driver ?)".
std::string device_text(const Device &d)
{
    std::string s = d.name;
    if (d.unknown & Device::kIdsUnknown)
        s += " [?]";
    else if (!d.ids.empty())
        s += " [" + d.ids + "]";
    if (d.unknown & Device::kDriverUnknown)
        s += " (driver ?)";
    else
        s += d.driver.empty() ? " (no driver)" : " (" + d.driver + ")";
    return s;
}

Cell driver_cell(const Device &d)
{
    return known(!(d.unknown & Device::kDriverUnknown), text(d.driver));
}

Cell ids_cell(const Device &d)
{
    return known(!(d.unknown & Device::kIdsUnknown), ids(d.bus, d.ids));
}

// A description that exists is shown even when the ids could not be read. The cell is unknown just
// when both are lacking, since then a name might have been found had the ids been readable.
Cell description_cell(const Device &d)
{
    return known(d.known(Device::kIdsUnknown) || !d.desc.empty(), text(d.desc));
}

// Fills one extra row to go below a device, and returns false when there is nothing to say: for a
// device that is neither PCI nor a whole USB device, or a USB device with no speed. The row has
// been cleared and marked by then, so the caller must discard it on false.
bool device_details(const Device &d, Row &row)
{
    row.clear();
    row.depth = 1;
    row.detail = true;
    std::vector<std::string> parts;
    // Each fact in words for the line and typed for JSON; "?" where its file was unreadable.
    auto fact = [&](const char *key, Cell c, std::string words) {
        // The line takes its wording from c.shown, so a cell passed here needs shown set. A kNone
        // cell or an empty number list adds no words but still reaches JSON, as null or [].
        if (c.kind == Cell::kUnknown)
            parts.push_back(words + " ?");
        else if (c.kind != Cell::kNone &&
                 !((c.kind == Cell::kCpus || c.kind == Cell::kNumbers) && c.numbers.empty()))
            parts.push_back(words + " " + c.shown);
        row.add(key, std::move(c));
    };
    auto shown = [](Cell c, std::string words) { return std::move(c).as(std::move(words)); };
    if (d.bus == "pci") {
        char cls[16];
        std::snprintf(cls, sizeof cls, "%06x", d.pci_class);
        fact("class",
             known(d.known(Device::kIdsUnknown), d.has_class ? shown(text(cls), cls) : none()),
             "class");
        fact("revision",
             known(d.known(Device::kRevisionUnknown), shown(text(d.revision), d.revision)), "rev");
        fact("subsystem",
             known(d.known(Device::kIdsUnknown), shown(ids("pci", d.subsystem), d.subsystem)),
             "subsystem");
        std::vector<std::uint64_t> msi(d.msi_irqs.begin(), d.msi_irqs.end());
        std::string mode = d.msi_mode == "msix" ? "MSI-X" : d.msi_mode == "msi" ? "MSI" : "MSI";
        Cell vectors = msi.empty() ? numbers({}) : numbers(msi);
        vectors.shown = number_list(msi);
        // Vectors 45, 46 and 47 with mode "msix" read "MSI-X 45-47". With no vectors the fact is
        // left out of the line, so the fallback to "MSI" is then not seen.
        fact("msi_irqs", known(d.known(Device::kIrqsUnknown), std::move(vectors)), mode);
        row.add("msi_mode", text(d.msi_mode));
        // A negative node means the device belongs to none. It must be ruled out before the cast,
        // which would turn -1 into a huge unsigned number.
        fact("numa_node",
             known(d.known(Device::kNumaUnknown),
                   d.numa_node < 0 ? none()
                                   : shown(count(static_cast<unsigned>(d.numa_node)),
                                           std::to_string(d.numa_node))),
             "NUMA node");
        Cell local = cpus(d.local_cpus);
        // A parsed list is written again in its shortest form, so "0-1,2-3" shows as "0-3"; input
        // that is not a list is shown as it came.
        local.shown = local.kind == Cell::kCpus ? number_list(local.numbers) : d.local_cpus;
        fact("local_cpus", known(d.known(Device::kLocalCpusUnknown), std::move(local)),
             "local CPUs");
        bool link_known = d.known(Device::kLinkUnknown);
        // Width 0 stands for no width here and becomes null in JSON instead of a link with zero
        // lanes.
        auto lanes = [](unsigned w) { return w ? count(w) : none(); };
        row.add("link_speed", known(link_known, decimal(d.link_speed)))
            .add("link_width", known(link_known, lanes(d.link_width)))
            .add("max_link_speed", known(link_known, decimal(d.max_link_speed)))
            .add("max_link_width", known(link_known, lanes(d.max_link_width)));
        // The four link values share one phrase, such as "link 8.0 GT/s x4 (max 16.0 GT/s x8)", so
        // they bypass fact() and are added to parts by hand.
        if (!link_known)
            parts.push_back("link ?");
        else if (!d.link_speed.empty() || d.link_width)
            parts.push_back("link " + d.link_speed + " GT/s x" + std::to_string(d.link_width) +
                            " (max " + d.max_link_speed + " GT/s x" +
                            std::to_string(d.max_link_width) + ")");
    } else if (d.bus == "usb" && d.devtype == "usb_device") {
        if (d.usb_speed.empty() && d.known(Device::kSpeedUnknown))
            return false;
        fact("speed",
             known(d.known(Device::kSpeedUnknown),
                   shown(decimal(d.usb_speed), d.usb_speed + " Mb/s")),
             "speed");
    } else {
        return false;
    }
    std::string line;
    for (const auto &p : parts)
        line += (line.empty() ? "" : ", ") + p;
    // The joined line has no key, so json_fields() skips it, and it sits in column 0, where
    // print_section() looks for the text of a detail row. JSON has the same facts as the typed
    // fields added above.
    row.add(nullptr, text(line), 0);
    return true;
}

// Orders names with numbers by value, so "eth2" comes before "eth10". Both strings are walked
// together: where both have a digit the whole runs are compared as numbers, and elsewhere single
// characters decide.
bool natural_less(std::string_view a, std::string_view b)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t i2 = i, j2 = j;
            while (i2 < a.size() && a[i2] == '0')
                ++i2;
            while (j2 < b.size() && b[j2] == '0')
                ++j2;
            size_t ie = i2, je = j2;
            while (ie < a.size() && digit(a[ie]))
                ++ie;
            while (je < b.size() && digit(b[je]))
                ++je;
            // With leading zeros skipped, the run with more digits is the larger number, and runs
            // of equal length compare correctly as text. Nothing is converted, so a run of any
            // length cannot overflow.
            if (ie - i2 != je - j2)
                return ie - i2 < je - j2;
            auto na = a.substr(i2, ie - i2), nb = b.substr(j2, je - j2);
            if (na != nb)
                return na < nb;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One string is used up without a difference, so the one with less left comes first: "sda"
    // before "sda1".
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    // Names such as "a01" and "a1" tie on value. The plain comparison breaks the tie, putting
    // "a01" first, so that two different names do not count as equal in a sort.
    return a < b;
}

// Joins neighbours that rise by one: {0,1,2,3,8,10,11} becomes "0-3,8,10-11". The input should be
// ascending; numbers out of order are still all written, just in shorter runs. An empty vector
// gives an empty string.
std::string number_list(const std::vector<std::uint64_t> &v)
{
    std::string s;
    for (size_t i = 0; i < v.size();) {
        size_t j = i;
        while (j + 1 < v.size() && v[j + 1] == v[j] + 1)
            ++j;
        if (!s.empty())
            s += ',';
        s += std::to_string(v[i]);
        if (j > i)
            s += "-" + std::to_string(v[j]);
        i = j + 1;
    }
    return s;
}

// One bad part rejects the whole list, so "0-3,x" gives an empty vector and not 0 to 3. Blank
// input gives the same result, and callers that need to tell the two apart must check for it
// first, as cpus() does.
std::vector<std::uint64_t> parse_number_list(std::string_view s)
{
    // The kernel's list format: "0-3,8,10-11"; anything else is no list.
    std::vector<std::uint64_t> out;
    s = trim(s);
    while (!s.empty()) {
        auto comma = s.find(',');
        auto part = s.substr(0, comma);
        auto dash = part.find('-');
        auto a = parse_u32(part.substr(0, dash));
        // A part without a dash is a range of one, with b equal to a.
        auto b = dash == std::string_view::npos ? a : parse_u32(part.substr(dash + 1));
        // A list is of CPUs or vectors: thousands at most, never a range to fill memory with.
        if (!a || !b || *b < *a || *b - *a > 65536)
            return {};
        // n is 64 bits wide, so the loop ends even when *b is the largest 32-bit value, where a
        // 32-bit counter would wrap to 0.
        for (std::uint64_t n = *a; n <= *b; ++n)
            out.push_back(n);
        if (comma == std::string_view::npos)
            break;
        // A comma at the very end leaves s empty and stops the loop, so "0-3," reads the same as
        // "0-3".
        s.remove_prefix(comma + 1);
    }
    return out;
}

// Names that carry a number, such as "pci0000:00" or "pnp0", are matched by prefix and the others
// in full. A name not listed gets an empty title, which text() turns into a "-" cell.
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

// The slash test keeps siblings apart: "a/b10" starts with "a/b1" but is not below it. A path is
// not under itself either.
static bool under(std::string_view rel, std::string_view parent)
{
    return rel.size() > parent.size() && rel.substr(0, parent.size()) == parent &&
        rel[parent.size()] == '/';
}

// Turns a flat list of devices into rows with depths, judging by the paths in rel alone. devs must
// list a device before those below it, with each subtree kept together, because the stack
// remembers just the current chain of ancestors. rows[k] holds the rows of devs[k].
void device_tree(Section &s, const std::vector<const Device *> &devs,
                 std::vector<std::vector<Row>> rows)
{
    s.tree = true;
    bool kind_column = std::any_of(s.columns.begin(), s.columns.end(), [](const Column &c) {
        return std::string_view(c.key) == "kind";
    });
    // If the section already has rows, the tree is hung one level below the last of them;
    // otherwise it starts at depth 0.
    int base = s.rows.empty() ? 0 : s.rows.back().depth + 1;
    std::string_view top;
    bool container = false;
    std::vector<std::string_view> stack;
    for (size_t k = 0; k < devs.size(); ++k) {
        std::string_view rel = devs[k]->rel;
        std::string_view t = rel.substr(0, rel.find('/'));
        if (t != top) {
            top = t;
            stack.clear();
            // A folder of /sys/devices that is itself a device (a Xen front end) heads its
            // own tree; any other is a container of devices.
            container = rel != t;
            if (container) {
                // A container is its name, what it holds, and the devices below it.
                Row row;
                row.depth = base;
                for (size_t i = 0; i < s.columns.size(); ++i) {
                    std::string_view key = s.columns[i].key;
                    int column = static_cast<int>(i);
                    if (i == s.tree_column)
                        row.add(s.columns[i].key, text(std::string(t)), column);
                    else if (key == "kind")
                        row.add("kind", text("container"), column);
                    else if (key == "description")
                        row.add("description", text(std::string(container_title(t))), column);
                }
                // Without a "kind" column the loop above did not add the fact, so it is added here
                // for JSON. Testing kind_column avoids writing the key twice.
                if (!kind_column)
                    row.add("kind", text("container"));
                s.rows.push_back(std::move(row));
            }
        }
        // Drops devices that are not ancestors of this one. After "p/x" and "p/x/y", the path
        // "p/z" empties the stack and returns to the depth of "p/x". If a parent was left out of
        // devs, its children attach to the nearest listed ancestor.
        while (!stack.empty() && !under(rel, stack.back()))
            stack.pop_back();
        int depth = base + static_cast<int>(stack.size()) + (container ? 1 : 0);
        for (auto &r : rows[k]) {
            // Added and not assigned, so a detail row with depth 1 ends up one level below its
            // device.
            r.depth += depth;
            s.rows.push_back(std::move(r));
        }
        stack.push_back(rel);
    }
}

// ---- text ----

void Output::put(std::string_view s)
{
    // A failed flush is not reported here; ok_ remembers it, and the caller learns of it from the
    // result of flush().
    buf_.append(s);
    if (buf_.size() >= (64u << 10))
        flush();
}

// Width in characters, counting each UTF-8 sequence once.
static size_t width(std::string_view s)
{
    size_t w = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80)
            ++w;
    return w;
}

void Output::line(std::string_view s)
{
    // Lines wider than the terminal are cut, the cut marked with '>' in the last column.
    if (columns_ > 1 && width(s) > static_cast<size_t>(columns_)) {
        // w counts characters and k bytes. The loop stops at the first byte of character number
        // columns_, so with 80 columns 79 characters are kept and '>' is the 80th. Continuation
        // bytes are not counted, so a UTF-8 sequence is not cut in half.
        size_t w = 0, k = 0;
        for (; k < s.size(); ++k)
            if ((static_cast<unsigned char>(s[k]) & 0xc0) != 0x80 &&
                ++w == static_cast<size_t>(columns_))
                break;
        buf_.append(s.substr(0, k));
        buf_ += '>';
    } else {
        buf_.append(s);
    }
    put("\n");
}

// After the first failure nothing more is written, and error_ keeps the errno of that failure. The
// buffer is cleared in either case, so a long report sent to a closed pipe does not pile up in
// memory.
bool Output::flush()
{
    if (ok_ && !buf_.empty() && !write_all(fd_, buf_)) {
        ok_ = false;
        error_ = errno;
    }
    buf_.clear();
    return ok_;
}

// digits is a minimum: 0x3f8 with 4 digits gives "03f8", while a longer value is written in full.
static void append_hex(std::string &out, std::uint64_t v, int digits)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
    out += buf;
}

static void append_number(std::string &out, std::uint64_t n)
{
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out.append(buf, static_cast<size_t>(end - buf));
}

// Each of v written by fn with sep between; "-" for none.
template <typename T, typename Fn>
static void joined(std::string &out, const std::vector<T> &v, const char *sep, Fn fn)
{
    if (v.empty())
        out += '-';
    for (size_t i = 0; i < v.size(); ++i) {
        out += i ? sep : "";
        fn(v[i]);
    }
}

static void cell_text(std::string &out, const Cell &c)
{
    // A cell's own wording wins over the form for its kind. A flag that is off is the exception,
    // as its shown holds the word for on.
    if (!c.shown.empty() && !(c.kind == Cell::kFlag && !c.a)) {
        escape_to(out, c.shown);
        return;
    }
    switch (c.kind) {
    case Cell::kNone: out += '-'; return;
    case Cell::kUnknown: out += '?'; return;
    case Cell::kText:
    case Cell::kDecimal:
    case Cell::kIds: escape_to(out, c.str()); return;
    case Cell::kCount: append_number(out, c.a); return;
    case Cell::kFlag: out += c.text.empty() ? "-" : escape(c.text); return;
    case Cell::kRange: {
        int digits = c.space == 'i' ? 4 : 8;
        append_hex(out, c.a, digits);
        out += '-';
        append_hex(out, c.b, digits);
        return;
    }
    case Cell::kList:
        // list() fills items and words() fills views; when both are empty, joined() writes "-" for
        // the views.
        if (c.items.empty())
            joined(out, c.views, ", ", [&](std::string_view s) { escape_to(out, s); });
        else
            joined(out, c.items, ", ", [&](const std::string &s) { escape_to(out, s); });
        return;
    case Cell::kCpus: out += c.numbers.empty() ? "-" : number_list(c.numbers); return;
    case Cell::kNumbers:
        joined(out, c.numbers, " ", [&](std::uint64_t n) { append_number(out, n); });
        return;
    case Cell::kDevices:
        joined(out, c.devs, "; ", [&](const DevRef &d) {
            escape_to(out, device_text(*d.dev));
            if (d.inferred)
                out += " (inferred)";
        });
        return;
    case Cell::kDevnum: out += std::to_string(c.a) + ":" + std::to_string(c.b); return;
    }
}

// The text of a row's column; "-" when the row has no fact there.
static void column_text(std::string &out, const Row &row, int column)
{
    for (const auto &f : row.fields())
        if (f.column == column) {
            cell_text(out, f.cell);
            return;
        }
    out += '-';
}

// Calls fn with every row of the section, made on the spot when the section makes them.
template <typename Fn> static void each_row(const Section &s, Fn fn)
{
    // Stored rows are passed as they are. For a section with make, one Row is filled again for
    // each index, so fn must not keep pointers to the row or its cells after it returns.
    if (!s.make) {
        for (const auto &row : s.rows)
            fn(row);
        return;
    }
    Row row;
    for (size_t i = 0; i < s.rows_made; ++i) {
        s.make(i, row);
        fn(row);
    }
}

static void print_section(Output &out, const Section &s)
{
    if (s.size() == 0) {
        out.line("  (none)");
        return;
    }
    const size_t n = s.columns.size();
    std::vector<size_t> widths(n, 0);
    for (size_t i = 0; i < n; ++i)
        widths[i] = width(s.columns[i].title);
    std::string cell;
    // These pointers lead into the row last given to place(), so place() must run before
    // row_cell() for that row.
    std::vector<const Cell *> at(n);  // the row's cell in each column
    auto place = [&](const Row &row) {
        std::fill(at.begin(), at.end(), nullptr);
        // When two fields name the same column, the first one wins. Fields with a negative or too
        // large column are for JSON and are passed over.
        for (const auto &f : row.fields())
            if (f.column >= 0 && static_cast<size_t>(f.column) < n && !at[f.column])
                at[f.column] = &f.cell;
    };
    auto row_cell = [&](const Row &row, size_t i) {
        cell.clear();
        if (s.tree && i == s.tree_column)
            cell.append(static_cast<size_t>(row.depth) * 2, ' ');
        if (at[i])
            cell_text(cell, *at[i]);
        else
            cell += '-';
    };
    // Two passes over the rows, the first for the column widths, so that a table made row by
    // row is never held whole.
    each_row(s, [&](const Row &row) {
        // A detail line runs across the columns; measuring it would stretch the first column to
        // the length of the longest one.
        if (row.detail)
            return;
        place(row);
        // The last column is not measured, because nothing follows it that would have to line up.
        for (size_t i = 0; i + 1 < n; ++i) {
            row_cell(row, i);
            widths[i] = std::max(widths[i], width(cell));
        }
    });
    std::string line;
    auto emit = [&]() {
        // A row whose last cells are empty would otherwise end in blanks, which line() would count
        // against the terminal width.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out.line(line);
    };
    line = "  ";
    for (size_t i = 0; i < n; ++i) {
        line += s.columns[i].title;
        if (i + 1 < n)
            line.append(widths[i] - width(s.columns[i].title) + 2, ' ');
    }
    emit();
    // The second pass relies on make giving the same rows as the first. A cell wider than the
    // measured width would make the unsigned subtraction below wrap round to a huge padding. With
    // width 12 and a cell of 9 characters the padding is 5: 3 to fill the column and 2 between
    // columns.
    each_row(s, [&](const Row &row) {
        line = "  ";
        if (row.detail) {
            line.append(static_cast<size_t>(row.depth) * 2, ' ');
            column_text(line, row, 0);
            emit();
            return;
        }
        place(row);
        for (size_t i = 0; i < n; ++i) {
            row_cell(row, i);
            line += cell;
            if (i + 1 < n)
                line.append(widths[i] - width(cell) + 2, ' ');
        }
        emit();
    });
}

// "?" stands for a fact that could not be read.
static std::string known_text(const std::string &s)
{
    return s.empty() ? "?" : escape(s);
}

void render_text(const Report &r, Output &out)
{
    out.line("Host: " + known_text(r.host.name) + " (kernel " + known_text(r.host.kernel) + ")");
    out.line(escape(r.title));
    for (const auto &n : r.notes)
        out.line("Note: " + escape(n));
    bool first = true;
    for (const auto &s : r.sections) {
        if (!s.title.empty()) {
            // A blank line separates titled sections. Before the first section it is written only
            // when notes precede it, so a title line without notes is followed directly by the
            // heading.
            if (!first || !r.notes.empty())
                out.line("");
            out.line(escape(s.title));
        }
        print_section(out, s);
        first = false;
    }
    for (const auto &f : r.footer)
        out.line(escape(f));
}

// ---- JSON ----

void json_string(std::string &out, std::string_view s)
{
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Names from the tree are bytes: keep valid UTF-8, replace anything else.
            size_t n = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
            // The chain above yields 3 for bytes from 0xf5 up, as they also pass the 0xe0 test. No
            // UTF-8 sequence starts with them, so they are set to 0, the value that bytes 0x80 to
            // 0xc1 already have.
            if (c >= 0xf5)
                n = 0;
            bool ok = n && i + n <= s.size();
            for (size_t k = 1; ok && k < n; ++k)
                ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
            // The second byte rules out three-byte forms of characters that fit in two (0xe0 with
            // less than 0xa0) and UTF-16 surrogates (0xed with 0xa0 or more).
            if (ok && n == 3) {
                unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                ok = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
            }
            // Likewise for four bytes: 0xf0 with less than 0x90 would fit in three, and 0xf4 with
            // 0x90 or more lies beyond U+10FFFF.
            if (ok && n == 4) {
                unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                ok = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
            }
            if (ok) {
                out.append(s.substr(i, n));
                i += n;
                continue;
            }
            // One bad byte gives one replacement character, and the scan goes on at the next byte.
            // A letter right after a broken lead byte is therefore kept.
            out += "\\ufffd";
        }
        ++i;
    }
    out += '"';
}

// A PCI or USB id as lspci writes it: four lower-case hex digits.
static void json_hex4(std::string &out, std::string_view key, std::string_view v)
{
    out += ", ";
    json_string(out, key);
    out += ": ";
    json_string(out, v);
}

static void json_ids(std::string &out, const std::string &bus, const std::string &v)
{
    // The ids are written by devices.cpp in one form per kind; this says which kind it is.
    auto colon = v.find(':');
    if (v.starts_with("if:")) {
        // "if:8/6/80": an interface's class, subclass and protocol, in decimal.
        std::string_view rest = std::string_view(v).substr(3);
        // For "8/6/80" s1 is 1 and s2 is 3, giving 8, 6 and 80. With no slash s1 is npos, s1 + 1
        // wraps to 0, and the second search finds nothing either; sub and proto then stay empty.
        auto s1 = rest.find('/'), s2 = rest.find('/', s1 + 1);
        auto cls = parse_dec(rest.substr(0, s1));
        auto sub = s1 == std::string_view::npos ? std::nullopt
                                                : parse_dec(rest.substr(s1 + 1, s2 - s1 - 1));
        auto proto = s2 == std::string_view::npos ? std::nullopt : parse_dec(rest.substr(s2 + 1));
        if (cls && sub && proto) {
            out += "{\"type\": \"usb_interface\", \"class\": " + std::to_string(*cls) +
                ", \"subclass\": " + std::to_string(*sub) +
                ", \"protocol\": " + std::to_string(*proto) + "}";
            return;
        }
    } else if (v.starts_with("virtio:")) {
        if (auto n = parse_dec(std::string_view(v).substr(7))) {
            out += "{\"type\": \"virtio\", \"device\": " + std::to_string(*n) + "}";
            return;
        }
    } else if (v.starts_with("acpi:")) {
        out += "{\"type\": \"acpi\", \"id\": ";
        json_string(out, std::string_view(v).substr(5));
        out += "}";
        return;
    } else if (v.size() == 9 && colon == 4 && (bus == "pci" || bus == "usb")) {
        out += "{\"type\": ";
        json_string(out, bus);
        // "8086:1533" splits at the colon, which the test above has fixed at offset 4: four digits
        // before it and four from offset 5.
        json_hex4(out, "vendor", std::string_view(v).substr(0, 4));
        json_hex4(out, bus == "pci" ? "device" : "product", std::string_view(v).substr(5));
        out += "}";
        return;
    } else if (bus == "pnp" || bus == "acpi") {
        out += "{\"type\": ";
        json_string(out, bus);
        out += ", \"id\": ";
        json_string(out, v);
        out += "}";
        return;
    }
    // Ids that match no form end here, and so do "if:" and "virtio:" ids whose numbers do not
    // parse. The string is passed on unchanged, so nothing is lost.
    out += "{\"type\": \"other\", \"id\": ";
    json_string(out, v);
    out += "}";
}

static void json_device(std::string &out, const Device &d, bool inferred)
{
    out += "{\"name\": ";
    json_string(out, d.name);
    out += ", \"bus\": ";
    json_string(out, d.bus);
    out += ", \"ids\": ";
    bool ids_known = !(d.unknown & Device::kIdsUnknown);
    bool driver_known = !(d.unknown & Device::kDriverUnknown);
    // null stands for both an empty and an unreadable value. The "unknown" array at the end,
    // written only when needed, tells a reader which of the two it is.
    if (!ids_known || d.ids.empty())
        out += "null";
    else
        json_ids(out, d.bus, d.ids);
    out += ", \"driver\": ";
    if (driver_known && !d.driver.empty())
        json_string(out, d.driver);
    else
        out += "null";
    out += inferred ? ", \"inferred\": true" : ", \"inferred\": false";
    if (!ids_known || !driver_known) {
        out += ", \"unknown\": [";
        out += !ids_known ? "\"ids\"" : "";
        out += !ids_known && !driver_known ? ", " : "";
        out += !driver_known ? "\"driver\"" : "";
        out += "]";
    }
    out += "}";
}

static void json_numbers(std::string &out, const std::vector<std::uint64_t> &v)
{
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        out += i ? ", " : "";
        out += std::to_string(v[i]);
    }
    out += ']';
}

static void json_value(std::string &out, const Cell &c)
{
    switch (c.kind) {
    case Cell::kNone:
    case Cell::kUnknown: out += "null"; return;
    case Cell::kText: json_string(out, c.str()); return;
    // Written without quotes, so the text must be a number; decimal() sets this kind only after
    // checking the characters.
    case Cell::kDecimal: out += c.text; return;
    case Cell::kCount: append_number(out, c.a); return;
    case Cell::kFlag: out += c.a ? "true" : "false"; return;
    case Cell::kRange: return;  // written as members by json_member
    case Cell::kList:
        out += '[';
        for (size_t i = 0; i < c.items.size(); ++i) {
            out += i ? ", " : "";
            json_string(out, c.items[i]);
        }
        // Starts again without a comma, which is right because a cell has its entries either in
        // items or in views and not in both.
        for (size_t i = 0; i < c.views.size(); ++i) {
            out += i ? ", " : "";
            json_string(out, c.views[i]);
        }
        out += ']';
        return;
    case Cell::kCpus:
    case Cell::kNumbers: json_numbers(out, c.numbers); return;
    case Cell::kDevices:
        if (c.one) {
            if (c.devs.empty())
                out += "null";
            else
                json_device(out, *c.devs[0].dev, c.devs[0].inferred);
            return;
        }
        out += '[';
        for (size_t i = 0; i < c.devs.size(); ++i) {
            out += i ? ", " : "";
            json_device(out, *c.devs[i].dev, c.devs[i].inferred);
        }
        out += ']';
        return;
    case Cell::kIds: json_ids(out, c.bus, c.text); return;
    case Cell::kDevnum:
        out += "{\"major\": " + std::to_string(c.a) + ", \"minor\": " + std::to_string(c.b) + "}";
        return;
    }
}

// An address in one fixed form: sixteen hex digits, so that addresses compare and sort as
// strings, and no reader loses the low bits of a 64-bit one.
static void json_address(std::string &out, std::uint64_t v)
{
    out += "\"0x";
    append_hex(out, v, 16);
    out += '"';
}

// An object being written: what goes in it after the member now being written.
struct Frame {
    int depth = 0;
    const char *array = nullptr;  // the member array open now
    bool first = true;  // no member written yet
    bool first_in_array = true;
    bool node = false;  // a tree node: it has "children", even when none
    // close_frame() compares these with opened and writes "[]" for those that got no row, so a
    // reader finds the key whether or not there are entries.
    std::vector<std::string_view> lists;  // arrays it has, even when empty
    std::vector<std::string_view> opened;
    // Keys whose value was written as null because it could not be read. They are gathered while
    // members are written and listed last, under "unknown".
    std::vector<std::string_view> unknown;
};

// Members of a row's object must be started here: first decides whether a comma is needed, and a
// key written past it would leave the commas wrong.
static void json_key(std::string &out, Frame &f, std::string_view key)
{
    out += f.first ? "" : ", ";
    f.first = false;
    json_string(out, key);
    out += ": ";
}

static void json_member(std::string &out, Frame &f, std::string_view key, const Cell &c)
{
    // A range becomes three members. Its end is inclusive, so ports 0x3f8 to 0x3ff give start
    // 1016, end 1023 and size 8. Ports and sizes are plain numbers, while memory addresses are hex
    // strings. Without a range all three are null, and an unreadable one lists all three as
    // unknown.
    if (key == "range") {
        bool have = c.kind == Cell::kRange;
        for (std::string_view part : {"start", "end", "size"}) {
            json_key(out, f, part);
            if (!have)
                out += "null";
            else if (part == "size")
                out += std::to_string(c.b - c.a + 1);
            else if (c.space == 'i')
                out += std::to_string(part == "start" ? c.a : c.b);
            else
                json_address(out, part == "start" ? c.a : c.b);
            if (c.kind == Cell::kUnknown)
                f.unknown.push_back(part);
        }
        return;
    }
    json_key(out, f, key);
    json_value(out, c);
    if (c.kind == Cell::kUnknown)
        f.unknown.push_back(key);
}

static void json_fields(std::string &out, Frame &f, const Row &row)
{
    // A field without a key is meant for the text table alone.
    for (const auto &field : row.fields())
        if (field.key)
            json_member(out, f, field.key, field.cell);
}

// The order matters: the open array must end before more members of the object can be written,
// then come the arrays that stayed empty, and "unknown" follows once nothing can be added to it.
static void close_frame(std::string &out, Frame &f)
{
    if (f.array)
        out += "]";
    f.array = nullptr;
    if (f.node)
        f.lists.push_back("children");
    for (auto list : f.lists)
        if (std::find(f.opened.begin(), f.opened.end(), list) == f.opened.end()) {
            json_key(out, f, list);
            out += "[]";
        }
    if (!f.unknown.empty()) {
        json_key(out, f, "unknown");
        out += '[';
        for (size_t i = 0; i < f.unknown.size(); ++i) {
            out += i ? ", " : "";
            json_string(out, f.unknown[i]);
        }
        out += ']';
    }
    out += "}";
}

// One table as an array of objects; a tree's rows nest by depth into their parent's arrays.
static void json_section(Output &o, std::string &out, const Section &s, const char *indent)
{
    out += '[';
    // Holds the objects still open, from the outermost to the latest, with depths that rise
    // strictly. Objects are written as rows arrive, so only this chain is kept in memory and not
    // the table.
    std::vector<Frame> stack;
    bool first_top = true;
    auto flush = [&]() {
        if (out.size() >= (64u << 10)) {
            o.put(out);
            out.clear();
        }
    };
    each_row(s, [&](const Row &row) {
        // Closes whatever cannot contain this row. For depths 0, 1, 1, 0 the third row closes the
        // second, and the fourth closes the third and then the first.
        while (!stack.empty() && stack.back().depth >= row.depth) {
            close_frame(out, stack.back());
            stack.pop_back();
        }
        // A detail row is no object of its own: its fields become further members of the device
        // above it. It is one level deeper than that device, so the loop above has left the device
        // open.
        if (row.detail && !stack.empty()) {
            Frame &parent = stack.back();
            if (parent.array) {
                out += "]";
                parent.array = nullptr;
            }
            json_fields(out, parent, row);
            return;
        }
        const char *member = row.member ? row.member : "children";
        if (stack.empty()) {
            out += first_top ? "\n" : ",\n";
            out += indent;
            first_top = false;
        } else {
            Frame &parent = stack.back();
            // Rows with the same member share one array. They must arrive together, because going
            // back to a name after another array was opened would write the same key twice in one
            // object.
            if (!parent.array || std::string_view(parent.array) != member) {
                if (parent.array)
                    out += "]";
                json_key(out, parent, member);
                out += '[';
                parent.array = member;
                parent.first_in_array = true;
                parent.opened.push_back(member);
            }
            out += parent.first_in_array ? "" : ", ";
            parent.first_in_array = false;
        }
        out += '{';
        Frame f;
        f.depth = row.depth;
        // Only rows of a tree that hang in "children", or stand at the top without a member name,
        // promise a "children" array. Rows in other arrays do not get an empty one.
        f.node = s.tree && s.children && std::string_view(member) == "children";
        f.lists.assign(row.lists.begin(), row.lists.end());
        // The row's own fields go out before it can receive a child, so nested arrays follow the
        // plain members.
        json_fields(out, f, row);
        stack.push_back(std::move(f));
        // Text already in out is never changed later, so it can be handed over at this point even
        // though objects are still open; close_frame() just appends.
        flush();
    });
    while (!stack.empty()) {
        close_frame(out, stack.back());
        stack.pop_back();
    }
    // A table without rows stays "[]" on one line. Otherwise the bracket goes on a line of its
    // own, two spaces less deep than the rows: an indent of four gives two. indent must therefore
    // have at least two characters.
    if (!first_top) {
        out += '\n';
        out.append(indent, std::string_view(indent).size() - 2);
    }
    out += ']';
}

static void json_list(std::string &out, const std::vector<std::string> &v)
{
    out += "[";
    for (size_t i = 0; i < v.size(); ++i) {
        out += i ? ", " : "";
        json_string(out, v[i]);
    }
    out += "]";
}

void render_json(const Report &r, Output &o)
{
    std::string out = "{\n  \"header\": {\"schema\": 2, \"report\": ";
    json_string(out, r.name);
    // Who and when, apart from the facts, so that reports of several machines can be told
    // apart and compared.
    auto member = [&](const char *key, const std::string &value) {
        out += ", \"";
        out += key;
        out += "\": ";
        // A host fact that could not be found is null rather than an empty string.
        if (value.empty())
            out += "null";
        else
            json_string(out, value);
    };
    member("host", r.host.name);
    member("boot_id", r.host.boot_id);
    member("kernel", r.host.kernel);
    member("rmview_version", RMVIEW_VERSION);
    member("time", r.made);
    out += "},\n  \"title\": ";
    json_string(out, r.title);
    out += ",\n  \"partial\": ";
    json_list(out, r.partial);
    out += ",\n  \"notes\": ";
    json_list(out, r.notes);
    const char *group = nullptr;
    for (const auto &s : r.sections) {
        // Sections in a row with the same group share one object, which is closed when the group
        // changes or ends. Sections of a group must be adjacent, as coming back to it later would
        // write its key a second time.
        if (group && (!s.group || std::string_view(group) != s.group)) {
            out += "\n  }";
            group = nullptr;
        }
        if (s.group && !group) {
            group = s.group;
            out += ",\n  ";
            json_string(out, group);
            out += ": {";
            out += "\n    ";
        } else {
            // No test for a first member is needed: "notes" always precedes the first section, and
            // the first section of a group goes through the branch above.
            out += group ? ",\n    " : ",\n  ";
        }
        json_string(out, s.key);
        out += ": ";
        json_section(o, out, s, group ? "      " : "    ");
    }
    if (group)
        out += "\n  }";
    out += ",\n  \"footer\": ";
    json_list(out, r.footer);
    out += "\n}\n";
    // Sends what is left, as json_section() may already have passed on earlier parts. put() can
    // hold this in its buffer, so the report is complete only after a flush() that returns true.
    o.put(out);
}

}  // namespace rmview
