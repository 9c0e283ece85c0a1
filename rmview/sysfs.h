// Read-only access to the kernel's text files under an optional root directory.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rmview {

// How a read went: what was asked for may simply not be there, which is no problem.
enum class Got { kRead, kMissing, kFailed };

class Fs {
public:
    explicit Fs(std::string root = {});

    // Absolute path of a kernel path ("/proc/ioports") under the root.
    std::string at(std::string_view path) const;
    const std::string &root() const { return root_; }

    // Whole file, or nullopt when it can't be read. A file that is there but cannot be read,
    // or that is cut at the size cap, is noted in problems(); a missing one is not.
    std::optional<std::string> read(std::string_view path, Got *got = nullptr) const;
    // Like read(), but a missing file is a problem too: for sources a report depends on.
    std::optional<std::string> read_source(std::string_view path) const;
    // Each whole line of a file of any size up to the cap, without its newline, without
    // holding the file: the way to read a source that may be huge.
    Got read_lines(std::string_view path, bool missing_is_problem,
                   const std::function<void(std::string_view)> &line) const;
    // First line without the trailing newline and blanks; empty when unreadable.
    std::string attr(std::string_view path, Got *got = nullptr) const;
    bool exists(std::string_view path) const;
    // Entries of a directory in byte order, without names that start with a dot.
    // A directory that is there but cannot be listed is noted in problems().
    std::vector<std::string> list(std::string_view dir, Got *got = nullptr) const;
    // Like list(), but a missing directory is a problem too.
    std::vector<std::string> list_source(std::string_view dir) const;

    // What could not be read, or was cut, in words, each once.
    const std::vector<std::string> &problems() const { return problems_; }
    void problem(std::string what) const;
    // Target of a symbolic link resolved lexically against the link's directory,
    // as a kernel path ("/sys/devices/..."); empty when not a link.
    std::string link(std::string_view path) const;

    // The cap on what is read of one file; beyond it a file is cut at a line's end.
    static constexpr size_t kMaxFile = 64u << 20;

private:
    // Opens a file for reading as read_file does; -1 (and got set) when it can't be.
    int open_file(std::string_view path, bool missing_is_problem, Got &got) const;
    std::optional<std::string> read_file(std::string_view path, bool missing_is_problem,
                                         Got &got) const;
    std::vector<std::string> list_dir(std::string_view dir, bool missing_is_problem,
                                      Got &got) const;
    std::string root_;
    mutable std::vector<std::string> problems_;
};

// "/a/b/../c" -> "/a/c"; no filesystem access, so it works inside a root.
std::string normalize(std::string_view path);
std::string_view basename(std::string_view path);
std::string_view dirname(std::string_view path);
std::string_view trim(std::string_view s);
// ASCII letters in lower case; other bytes as they are.
std::string lower(std::string_view s);
// Parse "0x1af4", "1af4" (hex) numbers; nullopt on anything else.
std::optional<unsigned long long> parse_hex(std::string_view s);
std::optional<unsigned long long> parse_dec(std::string_view s);
// A number the kernel keeps in 32 bits (IRQ, DMA channel, major): larger ones are refused.
std::optional<unsigned> parse_u32(std::string_view s);
// The text with control characters written as \xNN, so that no name can start a line of its own.
std::string escape(std::string_view s);
void escape_to(std::string &out, std::string_view s);
std::vector<std::string_view> split_lines(std::string_view text);

// Writes all of s, through short writes and signals; false on a failed write.
bool write_all(int fd, std::string_view s);

}  // namespace rmview
