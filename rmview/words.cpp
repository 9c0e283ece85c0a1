// Keeping names once: an arena of text and a table of recurring words.
#include "words.h"

#include <algorithm>
#include <cstring>

namespace rmview {

std::string_view Arena::keep(std::string_view s)
{
    if (s.empty())
        return {};
    // Blocks grow from a page to a megabyte: a small machine's names fit in the first.
    if (s.size() > left_) {
        block_ = std::min<size_t>(block_ * 2, 1u << 20);
        size_t size = std::max(block_, s.size());
        blocks_.push_back(std::unique_ptr<char[]>(new char[size]));
        next_ = blocks_.back().get();
        left_ = size;
    }
    std::memcpy(next_, s.data(), s.size());
    std::string_view kept(next_, s.size());
    next_ += s.size();
    left_ -= s.size();
    return kept;
}

std::uint32_t Words::id(std::string_view w)
{
    if (w.empty())
        return 0;
    auto it = index_.find(w);
    if (it != index_.end())
        return it->second;
    std::string_view kept = text_.keep(w);
    auto n = static_cast<std::uint32_t>(all_.size());
    all_.push_back(kept);
    index_.emplace(kept, n);
    return n;
}

}  // namespace rmview
