// rmview --diff: each saved report flattened into rows found by what identifies them (an IRQ by
// its number, a device by its bus address, a range by its start and owner), the rows of all
// inputs lined up by that key, and every row that is not the same everywhere written out with
// the machines that agree on it named together, as dshbak -c groups identical output.
#include "diff.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "json.h"
#include "report.h"
#include "sysfs.h"

namespace rmview {

namespace {

enum { kSame = 0, kDifferent = 1, kTrouble = 2 };

// A saved report is a few MiB at most; a larger file is no report to read into memory.
constexpr size_t kMaxInput = 256u << 20;

// One fact of a row. Nested objects (an owner, its ids) give dotted names: "owner.driver".
struct Fact {
    std::string name;
    const Json *node = nullptr;  // the value; nullptr: the string `plain`
    std::string value;  // an array as compact JSON, compared as text; empty for the rest
    std::string plain;
    bool unknown = false;  // null because it could not be read ("?")

    bool operator==(const Fact &o) const
    {
        if (!node || !o.node)
            return !node && !o.node && plain == o.plain;
        return node->type == o.node->type && node->flag == o.node->flag &&
            node->text == o.node->text && value == o.value;
    }
    // The value as JSON.
    void write(std::string &out) const
    {
        if (!node)
            json_string(out, plain);
        else if (!value.empty())
            out += value;
        else
            write_json(out, *node);
    }
};

struct Line {
    std::string id;  // section, '\n', key: unique within one document
    size_t split = 0;  // where the key starts
    std::vector<Fact> facts;
    std::string_view section() const { return std::string_view(id).substr(0, split); }
    std::string_view key() const { return std::string_view(id).substr(split + 1); }
};

struct Input {
    std::string file;
    Json doc;
    std::string label;  // "host time" as the output names it
    std::deque<Line> rows;  // a deque: ids stay where the index points
    std::unordered_map<std::string_view, const Line *> index;
};

bool trouble(const std::string &file, const std::string &why)
{
    write_all(2, "rmview: " + escape(file == "-" ? "standard input" : file) + ": " + why + "\n");
    return false;
}

bool read_input(Input &in, std::string &text)
{
    int fd = in.file == "-" ? 0 : ::open(in.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return trouble(in.file, std::string("cannot open: ") + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (fd)
            ::close(fd);
        return trouble(in.file, "is a directory");
    }
    char buf[1 << 16];
    int error = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxInput)
            break;
    }
    if (fd)
        ::close(fd);
    if (error)
        return trouble(in.file, std::string("cannot read: ") + std::strerror(error));
    if (text.size() > kMaxInput)
        return trouble(in.file, "larger than 256 MiB: no saved report is");
    return true;
}

const char kResave[] = "; --diff compares schema 2 reports: save it again with rmview --json";

// The report's name when the document is an rmview --json report that can be compared.
bool read_header(const Input &in, std::string &report)
{
    const Json &doc = in.doc;
    const Json *h = doc.get("header");
    if (doc.type != Json::kObject || !h) {
        const Json *version = doc.get("version");
        if (version && version->type == Json::kNumber)
            return trouble(in.file,
                           "a version " + version->text + " report (it has no header)" + kResave);
        return trouble(in.file, "not an rmview --json report (no header)");
    }
    const Json *format = h->get("format");
    if (format && format->type == Json::kString && format->text == "rmview-diff")
        return trouble(in.file, "an rmview --diff result, not a report");
    const Json *schema = h->get("schema");
    if (!schema || schema->type != Json::kNumber)
        return trouble(in.file,
                       std::string("a version 1 report (no schema in its header)") + kResave);
    if (schema->text == "1")
        return trouble(in.file, std::string("a version 1 report (schema 1)") + kResave);
    if (schema->text != "2")
        return trouble(in.file,
                       "schema " + escape(schema->text) +
                           ", written by a newer rmview: this one reads schema 2");
    const Json *name = h->get("report");
    if (!name || name->type != Json::kString || name->text.empty())
        return trouble(in.file, "its header names no report");
    report = name->text;
    return true;
}

std::string header_text(const Json &doc, const char *member)
{
    const Json *h = doc.get("header");
    const Json *v = h ? h->get(member) : nullptr;
    return v && v->type == Json::kString ? escape(v->text) : "?";
}

// ---- rows and their keys ----

// A range's start as /proc/ioports and /proc/iomem write it: "0x03f8", "0xe6000000".
std::string start_text(const Json &v)
{
    char buf[32];
    if (v.type == Json::kNumber && v.text.find_first_not_of("0123456789") == std::string::npos &&
        v.text.size() < 20) {
        std::snprintf(buf, sizeof buf, "0x%04llx", std::stoull(v.text));
        return buf;
    }
    if (v.type == Json::kString && v.text.starts_with("0x")) {
        size_t zeros = v.text.find_first_not_of('0', 2);
        size_t digits = zeros == std::string::npos ? 0 : v.text.size() - zeros;
        return "0x" + v.text.substr(v.text.size() - std::max<size_t>(digits, 8));
    }
    std::string out;
    write_json(out, v);
    return out;
}

// One word of a key: the member at a dotted path ("device.name"), "" when absent or null.
std::string key_part(const Json &obj, std::string_view path)
{
    const Json *v = &obj;
    std::string_view last = path;
    while (v && !path.empty()) {
        auto dot = path.find('.');
        last = path.substr(0, dot);
        v = v->get(last);
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    if (!v || v->type == Json::kNull)
        return "";
    if (last == "start")
        return start_text(*v);
    if (v->type == Json::kString)
        return v->text;
    std::string out;
    write_json(out, *v);
    return out;
}

// "irq {irq}": words as written, a {member} replaced by its value, dropped when it has none.
std::string key_from(const Json &obj, std::string_view pattern)
{
    std::string key;
    while (!pattern.empty()) {
        auto blank = pattern.find(' ');
        std::string_view w = pattern.substr(0, blank);
        std::string part = w.starts_with('{') && w.ends_with('}')
            ? key_part(obj, w.substr(1, w.size() - 2))
            : std::string(w);
        if (!part.empty())
            key += (key.empty() ? "" : " ") + part;
        pattern = blank == std::string_view::npos ? std::string_view() : pattern.substr(blank + 1);
    }
    return key;
}

// What identifies a row, by the array it stands in. The same keys name the rows in rmview(1).
struct KeyRule {
    std::string_view member, pattern;
};

constexpr KeyRule kKeys[] = {
    {"irqs", "irq {irq}"},
    {"counters", "{name}"},
    {"claims", "{start} {name}"},
    {"device_io", "{start} {device.name}"},
    {"device_memory", "{start} {device.name}"},
    {"firmware_map", "{start} {type}"},
    {"channels", "dma {channel}"},
    {"engines", "{channel}"},
    {"drivers", "driver {bus} {name}"},
    {"idle_drivers", "driver {bus} {name}"},
    {"classes", "{class} {name}"},
};

// Devices, in a tree or a list, go by bus and name: "pci 0000:00:1f.2", "pnp 00:05".
constexpr std::string_view kDeviceArrays[] = {"devices", "children", "tree", "unbound_devices",
                                              "driver_unknown"};
// What a device holds, and claims no device owns: "irq 11", "dma 2", "io 0x0170 NAME".
constexpr std::string_view kResourceArrays[] = {"resources", "unowned"};
// Arrays of a row that are rows of their own below it.
constexpr std::string_view kNested[] = {"children", "devices", "resources", "classes"};

template <size_t N> bool one_of(std::string_view s, const std::string_view (&set)[N])
{
    for (auto w : set)
        if (w == s)
            return true;
    return false;
}

std::string row_key(std::string_view member, const Json &obj)
{
    if (obj.type != Json::kObject) {
        std::string out;
        write_json(out, obj);
        return out;
    }
    for (const auto &rule : kKeys)
        if (rule.member == member)
            return key_from(obj, rule.pattern);
    if (one_of(member, kDeviceArrays)) {
        const Json *kind = obj.get("kind");
        if (kind && kind->type == Json::kString && kind->text == "machine")
            return "machine";  // the machine's own name is its host's, which differs
        return key_from(obj, "{bus} {name}");
    }
    if (one_of(member, kResourceArrays)) {
        if (obj.get("irq"))
            return key_from(obj, "irq {irq}");
        if (obj.get("channel"))
            return key_from(obj, "dma {channel}");
        return key_from(obj, "{type} {start} {name}");
    }
    if (obj.get("name"))
        return key_from(obj, "{name}");
    std::string out;
    write_json(out, obj);
    return out;
}

bool listed(const Json *list, std::string_view name)
{
    if (!list || list->type != Json::kArray)
        return false;
    for (const auto &v : list->items)
        if (v.type == Json::kString && v.text == name)
            return true;
    return false;
}

class Flatten {
public:
    Flatten(Input &in, bool counts) : in_(in), counts_(counts) {}

    void document()
    {
        for (const auto &[name, v] : in_.doc.members) {
            // Who, when and which boot say which document this is, not what it found; the
            // notes are words about the facts, which are compared themselves.
            if (name == "header" || name == "title" || name == "notes" || name == "footer" ||
                name == "boots")
                continue;
            if (v.type == Json::kArray) {
                rows(name, name, v, "", nullptr);
            } else if (v.type == Json::kObject) {
                // Tables in a group ("classes": {"block": [...]}): the table's name leads.
                for (const auto &[table, t] : v.members)
                    if (t.type == Json::kArray)
                        rows(name, name, t, table + " ", nullptr);
                    else
                        value_row(name, table, t);
            } else {
                value_row(name, name, v);
            }
        }
    }

private:
    Input &in_;
    bool counts_;

    Line &line(std::string_view section, std::string key)
    {
        Line &row = in_.rows.emplace_back();
        row.id.reserve(section.size() + 1 + key.size());
        row.id.append(section).append(1, '\n').append(key);
        row.split = section.size();
        // A key twice in one table (the same name claiming one start twice) is told apart
        // by its place among its kind.
        if (in_.index.contains(row.id)) {
            const std::string once = row.id;
            for (unsigned n = 2; in_.index.contains(row.id); ++n)
                row.id = once + " #" + std::to_string(n);
        }
        in_.index.emplace(row.id, &row);
        return row;
    }

    void value_row(std::string_view section, std::string_view key, const Json &v)
    {
        Line &row = line(section, std::string(key));
        Fact &f = row.facts.emplace_back();
        f.name = "value";
        f.node = &v;
        if (v.type == Json::kArray || v.type == Json::kObject)
            write_json(f.value, v);
    }

    void rows(std::string_view section, std::string_view member, const Json &array,
              const std::string &prefix, const std::string *parent)
    {
        std::vector<std::pair<std::string_view, const Json *>> nested;
        for (const Json &item : array.items) {
            Line &row = line(section, prefix + row_key(member, item));
            if (parent) {
                // A tree's rows are keyed on their own: a move shows as a new parent.
                Fact &f = row.facts.emplace_back();
                f.name = "parent";
                f.plain = *parent;
            }
            nested.clear();
            if (item.type == Json::kObject)
                facts(row, "", item, &nested);
            // The machine's name is its host's, which the label says already.
            if (row.key() == "machine")
                std::erase_if(row.facts, [](const Fact &f) { return f.name == "name"; });
            const std::string key(row.key());
            for (const auto &[name, array_of] : nested) {
                if (name == "children")
                    rows(section, name, *array_of, "", &key);
                else
                    rows(section, name, *array_of, key + ", ", nullptr);
            }
        }
    }

    void facts(Line &row, const std::string &path, const Json &obj,
               std::vector<std::pair<std::string_view, const Json *>> *nested)
    {
        const Json *unknown = obj.get("unknown");
        for (const auto &[name, v] : obj.members) {
            if (name == "unknown")
                continue;
            // Counts move from one second to the next: compared only when asked for.
            if (!counts_ && (name == "count" || name == "counts"))
                continue;
            if (nested && v.type == Json::kArray && one_of(name, kNested)) {
                nested->push_back({name, &v});
                continue;
            }
            if (v.type == Json::kObject) {
                facts(row, path + name + ".", v, nullptr);
                continue;
            }
            Fact &f = row.facts.emplace_back();
            f.name = path + name;
            f.node = &v;
            f.unknown = v.type == Json::kNull && listed(unknown, name);
            if (v.type == Json::kArray)
                write_json(f.value, v);
        }
    }
};

// ---- comparing ----

std::string shown(const Fact &f)
{
    if (!f.node)
        return escape(f.plain);
    switch (f.node->type) {
    case Json::kNull: return f.unknown ? "?" : "-";
    case Json::kString: return f.node->text.empty() ? "\"\"" : escape(f.node->text);
    default: {
        std::string out;
        f.write(out);
        return out;
    }
    }
}

const Fact *find_fact(const Line *row, std::string_view name)
{
    if (!row)
        return nullptr;
    for (const auto &f : row->facts)
        if (f.name == name)
            return &f;
    return nullptr;
}

bool same_facts(const Line &a, const Line &b)
{
    if (a.facts.size() != b.facts.size())
        return false;
    for (size_t i = 0; i < a.facts.size(); ++i)
        if (a.facts[i].name != b.facts[i].name || !(a.facts[i] == b.facts[i]))
            return false;
    return true;
}

// The inputs that show a row alike: absent from all, or present with the same shown facts.
struct Group {
    std::vector<size_t> inputs;
    const Line *row = nullptr;
};

class Compare {
public:
    Compare(std::vector<Input> &in, const DiffOptions &o, std::string report)
        : in_(in), o_(o), report_(std::move(report)), out_(1, 0)
    {
    }

    int run()
    {
        if (o_.json)
            begin_json();
        for (auto id : merged_order())
            compare(id);
        if (o_.json)
            out_.put(any_ ? "\n  ]\n}\n" : "]\n}\n");
        if (!out_.flush()) {
            write_all(2,
                      std::string("rmview: cannot write the comparison: ") +
                          std::strerror(out_.error()) + "\n");
            return kTrouble;
        }
        return any_ ? kDifferent : kSame;
    }

private:
    std::vector<Input> &in_;
    const DiffOptions &o_;
    std::string report_;
    Output out_;
    bool any_ = false;
    std::string_view section_;
    std::string buf_;

    // Every row once, each input's rows in their order, a row one input lacks placed after
    // the row it follows there.
    std::list<std::string_view> merged_order()
    {
        std::list<std::string_view> order;
        std::unordered_map<std::string_view, std::list<std::string_view>::iterator> at;
        for (auto &input : in_) {
            auto after = order.end();  // end: nothing of this input placed yet
            for (const auto &row : input.rows) {
                auto found = at.find(row.id);
                if (found != at.end()) {
                    after = found->second;
                    continue;
                }
                auto where = after == order.end() ? order.begin() : std::next(after);
                after = order.insert(where, row.id);
                at.emplace(row.id, after);
            }
        }
        return order;
    }

    void compare(std::string_view id)
    {
        const size_t n = in_.size();
        std::vector<const Line *> rows(n);
        bool everywhere = true;
        for (size_t i = 0; i < n; ++i) {
            auto found = in_[i].index.find(id);
            rows[i] = found == in_[i].index.end() ? nullptr : found->second;
            everywhere &= rows[i] != nullptr;
        }
        if (everywhere) {
            bool same = true;
            for (size_t i = 1; i < n && same; ++i)
                same = same_facts(*rows[0], *rows[i]);
            if (same)
                return;
        }
        // The facts to show: all of a row some inputs lack, else those that differ.
        std::vector<std::string_view> names;
        for (const Line *row : rows)
            if (row)
                for (const auto &f : row->facts)
                    if (std::find(names.begin(), names.end(), f.name) == names.end())
                        names.push_back(f.name);
        if (everywhere)
            std::erase_if(names, [&](std::string_view name) {
                const Fact *first = find_fact(rows[0], name);
                for (size_t i = 1; i < n; ++i) {
                    const Fact *f = find_fact(rows[i], name);
                    if (!f != !first || (f && !(*f == *first)))
                        return false;
                }
                return true;
            });
        if (everywhere && names.empty())
            return;  // the same facts in another order
        std::vector<Group> groups;
        for (size_t i = 0; i < n; ++i) {
            auto alike = [&](const Group &g) {
                const Line *a = g.row, *b = rows[i];
                if (!a || !b)
                    return !a && !b;
                for (auto name : names) {
                    const Fact *fa = find_fact(a, name), *fb = find_fact(b, name);
                    if (!fa != !fb || (fa && !(*fa == *fb)))
                        return false;
                }
                return true;
            };
            auto g = std::find_if(groups.begin(), groups.end(), alike);
            if (g == groups.end())
                groups.push_back({{i}, rows[i]});
            else
                g->inputs.push_back(i);
        }
        const Line &any = **std::find_if(rows.begin(), rows.end(), [](auto r) { return r; });
        o_.json ? json_row(any, names, groups) : text_row(any, names, groups);
        any_ = true;
    }

    void text_row(const Line &row, const std::vector<std::string_view> &names,
                  const std::vector<Group> &groups)
    {
        buf_.clear();
        if (row.section() != section_) {
            section_ = row.section();
            buf_ += "[" + escape(section_) + "]\n";
        }
        escape_to(buf_, row.key());
        buf_ += '\n';
        for (const auto &g : groups) {
            buf_ += "  ";
            for (size_t k = 0; k < g.inputs.size(); ++k)
                buf_ += (k ? ", " : "") + in_[g.inputs[k]].label;
            buf_ += ": ";
            if (!g.row) {
                buf_ += "absent";
            } else if (names.empty()) {
                buf_ += "present";
            } else {
                for (size_t k = 0; k < names.size(); ++k) {
                    buf_ += k ? "; " : "";
                    escape_to(buf_, names[k]);
                    const Fact *f = find_fact(g.row, names[k]);
                    buf_ += f ? " " + shown(*f) : " (none)";
                }
            }
            buf_ += '\n';
        }
        out_.put(buf_);
    }

    void begin_json()
    {
        std::string s =
            "{\n  \"header\": {\"format\": \"rmview-diff\", \"schema\": 1, \"report\": ";
        json_string(s, report_);
        s += o_.counts ? ", \"counts\": true" : ", \"counts\": false";
        s += ", \"rmview_version\": \"" RMVIEW_VERSION "\"},\n  \"inputs\": [";
        for (size_t i = 0; i < in_.size(); ++i) {
            s += i ? ",\n    {\"file\": " : "\n    {\"file\": ";
            json_string(s, in_[i].file);
            const Json *h = in_[i].doc.get("header");
            for (const char *m : {"host", "boot_id", "kernel", "time"}) {
                s += ", \"";
                s += m;
                s += "\": ";
                const Json *v = h->get(m);
                if (v && v->type == Json::kString)
                    json_string(s, v->text);
                else
                    s += "null";
            }
            s += '}';
        }
        s += "\n  ],\n  \"differences\": [";
        out_.put(s);
    }

    void json_row(const Line &row, const std::vector<std::string_view> &names,
                  const std::vector<Group> &groups)
    {
        buf_ = any_ ? ",\n    {\"section\": " : "\n    {\"section\": ";
        json_string(buf_, row.section());
        buf_ += ", \"key\": ";
        json_string(buf_, row.key());
        buf_ += ", \"groups\": [";
        for (size_t k = 0; k < groups.size(); ++k) {
            const Group &g = groups[k];
            buf_ += k ? ", {\"inputs\": [" : "{\"inputs\": [";
            for (size_t i = 0; i < g.inputs.size(); ++i)
                buf_ += (i ? ", " : "") + std::to_string(g.inputs[i]);
            buf_ += g.row ? "], \"present\": true, \"facts\": {" : "], \"present\": false";
            if (!g.row) {
                buf_ += '}';
                continue;
            }
            std::vector<std::string_view> unknown;
            bool first = true;
            for (auto name : names)
                if (const Fact *f = find_fact(g.row, name)) {
                    buf_ += first ? "" : ", ";
                    first = false;
                    json_string(buf_, name);
                    buf_ += ": ";
                    f->write(buf_);
                    if (f->unknown)
                        unknown.push_back(name);
                }
            buf_ += '}';
            if (!unknown.empty()) {
                buf_ += ", \"unknown\": [";
                for (size_t i = 0; i < unknown.size(); ++i) {
                    buf_ += i ? ", " : "";
                    json_string(buf_, unknown[i]);
                }
                buf_ += ']';
            }
            buf_ += '}';
        }
        buf_ += "]}";
        out_.put(buf_);
    }
};

// Each input named by its machine and time; two alike (a tree and its copy, read in one
// second) by their files as well.
void label_inputs(std::vector<Input> &in)
{
    for (auto &input : in)
        input.label = header_text(input.doc, "host") + " " + header_text(input.doc, "time");
    std::vector<bool> twin(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        for (size_t j = i + 1; j < in.size(); ++j)
            if (in[i].label == in[j].label)
                twin[i] = twin[j] = true;
    for (size_t i = 0; i < in.size(); ++i)
        if (twin[i])
            in[i].label += " (" + escape(in[i].file) + ")";
}

}  // namespace

int diff_reports(const DiffOptions &o)
{
    // Kept to the end of the process: freeing a large report node by node costs more than
    // comparing it.
    static auto *kept = new std::vector<Input>(o.files.size());
    std::vector<Input> &in = *kept;
    std::string report;
    const Input *first = nullptr;
    for (size_t i = 0; i < in.size(); ++i) {
        Input &input = in[i];
        input.file = o.files[i];
        std::string text, why, name;
        if (!read_input(input, text))
            return kTrouble;
        if (!parse_json(text, input.doc, why)) {
            trouble(input.file, "not JSON: " + why);
            return kTrouble;
        }
        if (!read_header(input, name))
            return kTrouble;
        if (first && name != report) {
            trouble(input.file,
                    "report '" + escape(name) + "', but " + escape(first->file) + " is report '" +
                        escape(report) + "': only reports of one switch compare");
            return kTrouble;
        }
        if (!first) {
            first = &input;
            report = name;
        }
    }
    label_inputs(in);
    for (auto &input : in)
        Flatten(input, o.counts).document();
    return Compare(in, o, report).run();
}

}  // namespace rmview
