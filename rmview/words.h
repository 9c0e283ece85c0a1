// Names that a large table holds many of, kept compactly: a huge source costs its facts, not
// a string object per fact.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rmview {

// Text kept for the life of a table, in blocks that never move.
class Arena {
public:
    std::string_view keep(std::string_view s);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t left_ = 0;
    size_t block_ = 2048;
    char *next_ = nullptr;
};

// Words that recur (chip names, flow handlers, CPU lists) kept once and named by a number;
// 0 is the empty word.
class Words {
public:
    Words() { all_.push_back({}); }
    std::uint32_t id(std::string_view w);
    std::string_view operator[](std::uint32_t i) const { return all_[i]; }

private:
    Arena text_;
    std::vector<std::string_view> all_;
    std::unordered_map<std::string_view, std::uint32_t> index_;
};

}  // namespace rmview
