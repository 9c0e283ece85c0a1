// A strict reader of RFC 8259 JSON: what rmview wrote comes back exactly, anything else is
// refused with where and why.
#include "json.h"

#include <cstdint>

#include "report.h"

namespace rmview {

// Looks through the members in order, so the first of two equal names wins. A value without
// members, such as a number or an empty object, gives null.
const Json *Json::get(std::string_view key) const
{
    for (const auto &[k, v] : members)
        if (k == key)
            return &v;
    return nullptr;
}

namespace {

// Deep enough for any report tree; a hostile nesting ends here, not in a stack overflow.
constexpr int kMaxDepth = 512;

// A recursive descent parser over one string, with at_ as the only position. Each step returns
// false on failure and leaves at_ near the trouble, from which document() works out line and
// column. It holds a view, so the text must outlive it.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    bool document(Json &out, std::string &why)
    {
        blanks();
        // Depth starts at 0 and a container is refused at kMaxDepth, so 512 nested arrays or
        // objects pass and the 513th fails.
        if (!value(out, 0)) {
            why = where() + why_;
            return false;
        }
        blanks();
        // The document is a single value: "1 2" parses the 1 and is refused at the 2.
        if (at_ < s_.size()) {
            why = where() + "more after the end of the document";
            return false;
        }
        return true;
    }

private:
    std::string_view s_;
    size_t at_ = 0;
    std::string why_;

    // Always returns false, so a caller can record the reason and leave in one statement. Callers
    // further out pass the false on without calling it again, which keeps the innermost reason.
    bool fail(std::string why)
    {
        why_ = std::move(why);
        return false;
    }

    std::string where() const
    {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < at_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a
                // two-byte "é" moves the column by one.
                column = 1;
            } else if ((static_cast<unsigned char>(s_[i]) & 0xc0) != 0x80) {
                ++column;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    }

    void blanks()
    {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }

    // Matches only the letters of w. In "truex" the word is accepted and the x is refused by
    // whoever reads on after the value.
    bool word(std::string_view w)
    {
        if (s_.substr(at_, w.size()) != w)
            return fail("unknown word");
        at_ += w.size();
        return true;
    }

    // Chooses by the first character alone and expects blanks to be skipped already. v must be a
    // fresh Json: strings and members are appended to it, and "false" sets only the type, leaving
    // flag as it was.
    bool value(Json &v, int depth)
    {
        if (at_ >= s_.size())
            return fail("the document ends where a value was expected");
        switch (s_[at_]) {
        case '{': return object(v, depth);
        case '[': return array(v, depth);
        case '"': v.type = Json::kString; return string(v.text);
        case 't':
            v.type = Json::kBool;
            v.flag = true;
            return word("true");
        case 'f': v.type = Json::kBool; return word("false");
        case 'n': v.type = Json::kNull; return word("null");
        // Whatever starts no other value goes to number(), which refuses it with "a value
        // expected" if it is not a number either.
        default: v.type = Json::kNumber; return number(v.text);
        }
    }

    bool object(Json &v, int depth)
    {
        if (depth >= kMaxDepth)
            return fail("nested too deeply");
        v.type = Json::kObject;
        ++at_;
        blanks();
        if (at_ < s_.size() && s_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            blanks();
            // After a comma the loop comes back here and insists on another name, so a trailing
            // comma as in {"a":1,} is refused.
            if (at_ >= s_.size() || s_[at_] != '"')
                return fail("a member name in quotes expected");
            // The member is added before it is parsed and filled in place. The reference stays
            // good because the recursion adds only to m.second, not to v. Repeated names are all
            // kept, in order.
            auto &m = v.members.emplace_back();
            if (!string(m.first))
                return false;
            blanks();
            if (at_ >= s_.size() || s_[at_] != ':')
                return fail("':' expected after a member name");
            ++at_;
            blanks();
            if (!value(m.second, depth + 1))
                return false;
            blanks();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') {
                ++at_;
                return true;
            }
            return fail("',' or '}' expected");
        }
    }

    bool array(Json &v, int depth)
    {
        if (depth >= kMaxDepth)
            return fail("nested too deeply");
        v.type = Json::kArray;
        ++at_;
        blanks();
        if (at_ < s_.size() && s_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            blanks();
            // After a comma a value must follow: in "[1,]" the closing bracket reaches number()
            // and fails there.
            if (!value(v.items.emplace_back(), depth + 1))
                return false;
            blanks();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') {
                ++at_;
                return true;
            }
            return fail("',' or ']' expected");
        }
    }

    // Takes as many digits as there are and tells whether there was at least one.
    bool digits()
    {
        size_t from = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9')
            ++at_;
        return at_ > from;
    }

    // Checks the shape of the number and keeps its characters as written, with no conversion, so a
    // long number loses no digits and is written back unchanged.
    bool number(std::string &out)
    {
        size_t from = at_;
        if (at_ < s_.size() && s_[at_] == '-')
            ++at_;
        // A leading 0 stands alone. In "[01]" the number ends after the 0, and array() then
        // refuses the 1 because it expected a comma or a bracket.
        if (at_ < s_.size() && s_[at_] == '0')
            ++at_;
        else if (!digits())
            return fail(at_ == from ? "a value expected" : "a digit expected");
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!digits())
                return fail("a digit expected after '.'");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-'))
                ++at_;
            if (!digits())
                return fail("a digit expected in the exponent");
        }
        // from still marks the start, so the sign, fraction and exponent are all part of the text.
        out.assign(s_.substr(from, at_ - from));
        return true;
    }

    bool hex4(std::uint32_t &u)
    {
        // Checked once up front, so the four reads in the loop stay inside the text.
        if (at_ + 4 > s_.size())
            return fail("four hex digits expected after \\u");
        u = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[at_++];
            // Each digit shifts the earlier ones up by four bits: "00e9" runs through 0, 0, 0xe
            // and ends at 0xe9. Setting bit 0x20 turns A-F into a-f, so one test serves both
            // cases.
            u <<= 4;
            if (c >= '0' && c <= '9')
                u |= static_cast<std::uint32_t>(c - '0');
            else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                u |= static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
            else
                return fail("four hex digits expected after \\u");
        }
        return true;
    }

    // Appends u as one to four bytes, with the high bits in the lead byte and six bits in each
    // byte after it. U+00E9 becomes c3 a9, and U+20AC becomes e2 82 ac. string() has replaced
    // surrogate halves before it calls this.
    static void utf8(std::string &out, std::uint32_t u)
    {
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xc0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3f));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xe0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (u & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (u & 0x3f));
        }
    }

    // Appends the decoded text to out and ends just past the closing quote. Plain runs are copied
    // in one piece, and only escapes are handled character by character.
    bool string(std::string &out)
    {
        ++at_;  // the opening quote
        for (;;) {
            size_t from = at_;
            // The cast to unsigned matters where char is signed: without it, bytes from 0x80 up
            // would be negative and be taken for control characters.
            while (at_ < s_.size() && s_[at_] != '"' && s_[at_] != '\\' &&
                   static_cast<unsigned char>(s_[at_]) >= 0x20)
                ++at_;
            out.append(s_.substr(from, at_ - from));
            if (at_ >= s_.size())
                return fail("the document ends inside a string");
            char c = s_[at_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                // Steps back so that the reported position is the control character itself; the
                // unknown escape below does the same.
                --at_;
                return fail("a control character inside a string");
            }
            if (at_ >= s_.size())
                return fail("the document ends inside a string");
            switch (s_[at_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t u;
                if (!hex4(u))
                    return false;
                // A lone half of a surrogate pair stands for nothing: U+FFFD in its place.
                if (u >= 0xd800 && u < 0xdc00 && s_.substr(at_, 2) == "\\u") {
                    size_t back = at_;
                    at_ += 2;
                    std::uint32_t low;
                    if (!hex4(low))
                        return false;
                    // Each half carries ten bits. For d83d and de00 that is 0x10000 + (0x3d << 10)
                    // + 0x200 = 0x1f600. The largest pair gives 0x10ffff, which still fits the
                    // four-byte form.
                    if (low >= 0xdc00 && low < 0xe000)
                        u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
                    else
                        at_ = back;
                }
                utf8(out, u >= 0xd800 && u < 0xe000 ? 0xfffd : u);
                break;
            }
            default: --at_; return fail("an unknown escape in a string");
            }
        }
    }
};

}  // namespace

// Clears out first, so nothing from an earlier parse remains. On failure it may hold the part read
// so far, and why is set only then, so go by the return value.
bool parse_json(std::string_view text, Json &out, std::string &why)
{
    out = Json{};
    return Reader(text).document(out, why);
}

// Appends the value to out without blanks or line breaks, members in their stored order. It
// recurses once per level and has no depth limit of its own; trees from parse_json are bounded by
// kMaxDepth.
void write_json(std::string &out, const Json &v)
{
    switch (v.type) {
    case Json::kNull: out += "null"; return;
    case Json::kBool: out += v.flag ? "true" : "false"; return;
    // The number goes out with the characters it was read with, so 1.0 stays 1.0.
    case Json::kNumber: out += v.text; return;
    case Json::kString: json_string(out, v.text); return;
    case Json::kArray:
        out += '[';
        for (size_t i = 0; i < v.items.size(); ++i) {
            if (i)
                out += ',';
            write_json(out, v.items[i]);
        }
        out += ']';
        return;
    case Json::kObject:
        out += '{';
        for (size_t i = 0; i < v.members.size(); ++i) {
            if (i)
                out += ',';
            json_string(out, v.members[i].first);
            out += ':';
            write_json(out, v.members[i].second);
        }
        out += '}';
        return;
    }
}

}  // namespace rmview
