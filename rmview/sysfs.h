// Read-only access to the kernel's text files under an optional root directory.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rmview {

class Fs {
public:
    explicit Fs(std::string root = {});

    // Absolute path of a kernel path ("/proc/ioports") under the root.
    std::string at(std::string_view path) const;
    const std::string &root() const { return root_; }

    // Whole file, or nullopt when it can't be opened (missing or not permitted).
    std::optional<std::string> read(std::string_view path) const;
    // First line without the trailing newline and blanks; empty when unreadable.
    std::string attr(std::string_view path) const;
    bool exists(std::string_view path) const;
    // Entries of a directory in byte order, without names that start with a dot.
    std::vector<std::string> list(std::string_view dir) const;
    // Target of a symbolic link resolved lexically against the link's directory,
    // as a kernel path ("/sys/devices/..."); empty when not a link.
    std::string link(std::string_view path) const;

private:
    std::string root_;
};

// "/a/b/../c" -> "/a/c"; no filesystem access, so it works inside a root.
std::string normalize(std::string_view path);
std::string_view basename(std::string_view path);
std::string_view dirname(std::string_view path);
std::string_view trim(std::string_view s);
// Parse "0x1af4", "1af4" (hex) numbers; nullopt on anything else.
std::optional<unsigned long long> parse_hex(std::string_view s);
std::optional<unsigned long long> parse_dec(std::string_view s);
std::vector<std::string_view> split_lines(std::string_view text);

// Writes all of s, through short writes and signals; false on a failed write.
bool write_all(int fd, std::string_view s);

} // namespace rmview
