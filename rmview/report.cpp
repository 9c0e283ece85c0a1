// The report's tables written out: aligned text for people and JSON for programs.
#include "report.h"

#include <algorithm>
#include <cstdio>

namespace rmview {

Cell text(std::string s)
{
    Cell c;
    if (!s.empty()) {
        c.kind = Cell::kText;
        c.text = std::move(s);
    }
    return c;
}

Cell count(std::uint64_t n)
{
    Cell c;
    c.kind = Cell::kCount;
    c.a = n;
    return c;
}

Cell range(std::uint64_t a, std::uint64_t b, char kind)
{
    Cell c;
    c.kind = Cell::kRange;
    c.a = a;
    c.b = b;
    c.digits = kind == 'i' ? 4 : 8;
    return c;
}

Cell none()
{
    return Cell{};
}

Section &Report::section(std::string key, std::string heading, std::vector<Column> columns)
{
    sections.push_back({std::move(key), std::move(heading), std::move(columns), {}, false, 0});
    return sections.back();
}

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

std::string device_text(const Device &d)
{
    std::string s = d.name;
    if (!d.ids.empty())
        s += " [" + d.ids + "]";
    s += d.driver.empty() ? " (no driver)" : " (" + d.driver + ")";
    return s;
}

Cell driver_cell(const Device &d)
{
    return text(d.driver);
}

std::string owners_text(const std::vector<const Device *> &devs, bool inferred)
{
    std::string s;
    for (const Device *d : devs) {
        if (!s.empty())
            s += "; ";
        s += device_text(*d);
        if (inferred)
            s += " (inferred)";
    }
    return s;
}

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
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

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

void device_tree(Section &s, const std::vector<const Device *> &devs,
                 const std::vector<std::vector<Cell>> &cells)
{
    s.tree = true;
    size_t desc = 0;
    for (size_t i = 0; i < s.columns.size(); ++i)
        if (std::string_view(s.columns[i].key) == "description")
            desc = i;
    std::string_view top;
    std::vector<std::string_view> stack;
    for (size_t k = 0; k < devs.size(); ++k) {
        std::string_view rel = devs[k]->rel;
        std::string_view t = rel.substr(0, rel.find('/'));
        if (t != top) {
            top = t;
            stack.clear();
            std::vector<Cell> row(s.columns.size());
            row[s.tree_column] = text(std::string(t));
            if (desc)
                row[desc] = text(std::string(container_title(t)));
            s.row(std::move(row), 0);
        }
        while (!stack.empty() &&
               !(rel.size() > stack.back().size() &&
                 rel.substr(0, stack.back().size()) == stack.back() &&
                 rel[stack.back().size()] == '/'))
            stack.pop_back();
        int depth = static_cast<int>(stack.size()) + 1;
        s.row(cells[k], depth);
        stack.push_back(rel);
    }
}

// ---- text ----

static std::string cell_text(const Cell &c)
{
    switch (c.kind) {
    case Cell::kNone: return "-";
    case Cell::kText: return escape(c.text);
    case Cell::kCount: return std::to_string(c.a);
    case Cell::kRange: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%0*llx-%0*llx", c.digits,
                      static_cast<unsigned long long>(c.a), c.digits,
                      static_cast<unsigned long long>(c.b));
        return buf;
    }
    }
    return "-";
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

static void print_section(std::string &out, const Section &s)
{
    if (s.rows.empty()) {
        out += "  (none)\n";
        return;
    }
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> head;
    for (const auto &c : s.columns)
        head.push_back(c.title);
    lines.push_back(std::move(head));
    for (const auto &row : s.rows) {
        std::vector<std::string> l;
        for (size_t i = 0; i < s.columns.size(); ++i) {
            std::string t = i < row.cells.size() ? cell_text(row.cells[i]) : "-";
            if (i == s.tree_column && s.tree)
                t.insert(0, static_cast<size_t>(row.depth) * 2, ' ');
            l.push_back(std::move(t));
        }
        lines.push_back(std::move(l));
    }
    std::vector<size_t> widths(s.columns.size(), 0);
    for (const auto &l : lines)
        for (size_t i = 0; i + 1 < l.size(); ++i)
            widths[i] = std::max(widths[i], width(l[i]));
    for (const auto &l : lines) {
        std::string line = "  ";
        for (size_t i = 0; i < l.size(); ++i) {
            line += l[i];
            if (i + 1 < l.size())
                line.append(widths[i] - width(l[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line;
        out += '\n';
    }
}

// Lines wider than the terminal are cut, the cut marked with '>' in the last column.
static std::string fit(const std::string &text, int columns)
{
    if (columns <= 1)
        return text;
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t nl = text.find('\n', i);
        if (nl == std::string::npos)
            nl = text.size();
        std::string_view line(text.data() + i, nl - i);
        if (width(line) > static_cast<size_t>(columns)) {
            size_t w = 0, k = 0;
            for (; k < line.size(); ++k) {
                if ((static_cast<unsigned char>(line[k]) & 0xc0) != 0x80 &&
                    ++w == static_cast<size_t>(columns))
                    break;
            }
            out.append(line.substr(0, k));
            out += '>';
        } else {
            out.append(line);
        }
        out += '\n';
        i = nl + 1;
    }
    return out;
}

// "?" stands for a fact that could not be read.
static std::string known(const std::string &s)
{
    return s.empty() ? "?" : escape(s);
}

std::string render_text(const Report &r, int columns)
{
    std::string out = "Host: " + known(r.host.name) + " (kernel " + known(r.host.kernel) + ")\n";
    out += escape(r.title) + "\n";
    for (const auto &n : r.notes)
        out += "Note: " + escape(n) + "\n";
    bool first = true;
    for (const auto &s : r.sections) {
        if (!s.title.empty()) {
            if (!first || !r.notes.empty())
                out += '\n';
            out += escape(s.title) + "\n";
        }
        print_section(out, s);
        first = false;
    }
    for (const auto &f : r.footer)
        out += escape(f) + "\n";
    return fit(out, columns);
}

// ---- JSON ----

static void json_string(std::string &out, std::string_view s)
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
            if (c >= 0xf5)
                n = 0;
            bool ok = n && i + n <= s.size();
            for (size_t k = 1; ok && k < n; ++k)
                ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
            if (ok && n == 3) {
                unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                ok = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
            }
            if (ok && n == 4) {
                unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
                ok = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
            }
            if (ok) {
                out.append(s.substr(i, n));
                i += n;
                continue;
            }
            out += "\\ufffd";
        }
        ++i;
    }
    out += '"';
}

static std::string hex(std::uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

static void json_cell(std::string &out, const Cell &c)
{
    switch (c.kind) {
    case Cell::kNone: out += "null"; break;
    case Cell::kText: json_string(out, c.text); break;
    case Cell::kCount: out += std::to_string(c.a); break;
    case Cell::kRange:
        out += "{\"start\": \"" + hex(c.a) + "\", \"end\": \"" + hex(c.b) + "\"}";
        break;
    }
}

std::string render_json(const Report &r)
{
    std::string out = "{\n  \"schema\": \"rmview-report\",\n  \"version\": 1,\n  \"report\": ";
    json_string(out, r.name);
    // Who and when, apart from the facts, so that reports of several machines can be told
    // apart and compared.
    out += ",\n  \"header\": {\"schema\": 1, \"report\": ";
    json_string(out, r.name);
    auto member = [&](const char *key, const std::string &value) {
        out += ", \"";
        out += key;
        out += "\": ";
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
    out += "}";
    out += ",\n  \"title\": ";
    json_string(out, r.title);
    auto list = [&](const char *key, const std::vector<std::string> &v) {
        out += ",\n  \"";
        out += key;
        out += "\": [";
        for (size_t i = 0; i < v.size(); ++i) {
            out += i ? ", " : "";
            json_string(out, v[i]);
        }
        out += "]";
    };
    list("partial", r.partial);
    list("notes", r.notes);
    list("footer", r.footer);
    out += ",\n  \"tables\": {";
    for (size_t t = 0; t < r.sections.size(); ++t) {
        const Section &s = r.sections[t];
        out += t ? ",\n    " : "\n    ";
        json_string(out, s.key);
        out += ": {\"title\": ";
        json_string(out, s.title);
        out += ", \"rows\": [";
        for (size_t i = 0; i < s.rows.size(); ++i) {
            const auto &row = s.rows[i];
            out += i ? ",\n      {" : "\n      {";
            bool any = false;
            if (s.tree) {
                out += "\"depth\": " + std::to_string(row.depth);
                any = true;
            }
            for (size_t k = 0; k < s.columns.size(); ++k) {
                out += any ? ", " : "";
                any = true;
                json_string(out, s.columns[k].key);
                out += ": ";
                json_cell(out, k < row.cells.size() ? row.cells[k] : Cell{});
            }
            out += "}";
        }
        out += s.rows.empty() ? "]}" : "\n    ]}";
    }
    out += r.sections.empty() ? "}\n}\n" : "\n  }\n}\n";
    return out;
}

}  // namespace rmview
