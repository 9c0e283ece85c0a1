// Names from the pci.ids and usb.ids databases, looked up in place (mapped, never parsed whole).
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sysfs.h"

namespace rmview {

class IdDb {
public:
    IdDb() = default;
    IdDb(const IdDb &) = delete;
    IdDb &operator=(const IdDb &) = delete;
    ~IdDb();

    // Maps the first database found under the root; false when none is installed.
    bool open(const Fs &fs, std::string_view file /* "pci.ids" */);
    bool loaded() const { return data_ != nullptr; }
    const std::string &path() const { return path_; }

    std::string vendor(unsigned v) const;
    std::string device(unsigned v, unsigned d) const;
    // Class name, refined by subclass and programming interface when they are listed.
    std::string klass(unsigned cls, int sub = -1, int prog = -1) const;

private:
    std::string_view text() const { return {data_, size_}; }
    // Offset of the line that starts with `prefix` after `from`, or npos.
    size_t find_line(std::string_view prefix, size_t from, size_t to) const;
    size_t block_end(size_t from, int tabs) const;
    size_t vendor_line(unsigned v) const;
    size_t class_line(unsigned c) const;
    std::string name_at(size_t line, size_t skip) const;

    const char *data_ = nullptr;
    size_t size_ = 0;
    std::string path_;
    mutable size_t classes_ = std::string::npos - 1;  // start of the "C xx" section, found once
    mutable std::vector<std::pair<unsigned, size_t>> vendors_;  // looked-up vendor lines
};

}  // namespace rmview
