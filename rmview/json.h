// A reader of JSON documents: saved reports read back for --diff.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rmview {

struct Json {
    enum Type : unsigned char { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = kNull;
    bool flag = false;  // kBool
    std::string text;  // kString decoded to UTF-8; kNumber as written
    std::vector<Json> items;  // kArray
    std::vector<std::pair<std::string, Json>> members;  // kObject, in document order

    // The member named key, or nullptr (also when this is no object).
    const Json *get(std::string_view key) const;
};

// Reads one whole document. On failure returns false and says why in `why`, with the line
// and column: "line 3, column 7: ',' or '}' expected".
bool parse_json(std::string_view text, Json &out, std::string &why);

// The value as compact JSON: no blanks, members in their order.
void write_json(std::string &out, const Json &v);

}  // namespace rmview
