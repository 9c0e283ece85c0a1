// Reading the kernel's files under a root, and the small text helpers every reader uses.
#include "sysfs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rmview {

// Reads kernel files and folders through a root put in front of each path, so the same code serves
// the live system (an empty root) and a captured tree. The file readers share open_file, which
// sorts outcomes into read, missing and failed; read_source and list_source also note a missing
// path as a problem. Problems gather in one list, each text once. The free functions below handle
// paths, numbers and lines; the views they return point into the caller's text, which must outlive
// them.
Fs::Fs(std::string root) : root_(std::move(root))
{
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    if (root_ == "/")
        root_.clear();
}

// Plain joining, so path must start with a slash: root "/cap" and "/proc/stat" give
// "/cap/proc/stat".
std::string Fs::at(std::string_view path) const
{
    std::string out = root_;
    out += path;
    return out;
}

void Fs::problem(std::string what) const
{
    if (std::find(problems_.begin(), problems_.end(), what) == problems_.end())
        problems_.push_back(std::move(what));
}

// A missing file is not noted as a problem here; got is how a caller tells it from a failed read.
std::optional<std::string> Fs::read(std::string_view path, Got *got) const
{
    Got g;
    auto text = read_file(path, false, g);
    if (got)
        *got = g;
    return text;
}

std::optional<std::string> Fs::read_source(std::string_view path) const
{
    Got g;
    return read_file(path, true, g);
}

// On success the caller owns the descriptor and must close it. On -1, got holds the reason and any
// problem is already noted.
int Fs::open_file(std::string_view path, bool missing_is_problem, Got &got) const
{
    // Kernel attribute files are regular files; a FIFO or device planted in a root would block
    // or never end, so only regular files are read, and never more than kMaxFile bytes.
    int fd = ::open(at(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is a plain file, so the path does not exist
        // either.
        bool missing = errno == ENOENT || errno == ENOTDIR;
        got = missing ? Got::kMissing : Got::kFailed;
        if (!missing || missing_is_problem)
            problem(std::string(path) + " could not be read (" + std::strerror(errno) + ")");
        return -1;
    }
    struct stat st;
    // The live /proc and /sys hold only kernel files; a root given by the user may hold anything.
    if (!root_.empty() && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        got = Got::kFailed;
        problem(std::string(path) + " could not be read (" +
                (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file") + ")");
        return -1;
    }
    got = Got::kRead;
    return fd;
}

static void note_cut(const Fs &fs, std::string_view path)
{
    fs.problem(std::string(path) + " was cut at " + std::to_string(Fs::kMaxFile >> 20) +
               " MiB; what follows is left out");
}

// Returns the whole text or nothing: an error halfway discards the pieces read so far.
std::optional<std::string> Fs::read_file(std::string_view path, bool missing_is_problem,
                                         Got &got) const
{
    int fd = open_file(path, missing_is_problem, got);
    if (fd < 0)
        return std::nullopt;
    // A sysfs attribute comes whole from the first read; /proc files may come in pieces.
    const bool whole = path.substr(0, 5) == "/sys/";
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, as close may change errno.
            int err = errno;
            ::close(fd);
            got = Got::kFailed;
            problem(std::string(path) + " could not be read (" + std::strerror(err) + ")");
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() >= kMaxFile) {
            // One more byte tells whether the file ends here or goes on; only a longer one is cut
            // and noted.
            char probe;
            if (::read(fd, &probe, 1) > 0) {
                out.resize(kMaxFile);
                // Keep whole lines only: a half line would read as a different fact.
                auto nl = out.rfind('\n');
                // "ab\ncd" keeps "ab\n"; without a newline nothing is kept.
                out.resize(nl == std::string::npos ? 0 : nl + 1);
                note_cut(*this, path);
            }
            break;
        }
        // A short read of a /sys file is its end, which saves the extra read that would return 0.
        // A full buffer means there may be more.
        if (whole && static_cast<size_t>(n) < sizeof buf)
            break;
    }
    ::close(fd);
    return out;
}

// Hands over lines without holding the whole file. Each view points into the buffer and is good
// only during the call to line. On kFailed, lines read before the error have already been handed
// over.
Got Fs::read_lines(std::string_view path, bool missing_is_problem,
                   const std::function<void(std::string_view)> &line) const
{
    Got got;
    int fd = open_file(path, missing_is_problem, got);
    if (fd < 0)
        return got;
    // Lines are handed over as they complete; only a line that spans two reads is copied.
    std::string buf(16u << 10, '\0');
    // held counts the bytes of an unfinished line at the front of buf, total the bytes of the file
    // already passed before them.
    size_t held = 0, total = 0;
    bool cut = false;
    for (;;) {
        // A full buffer would ask read for 0 bytes, and the 0 it returns would look like the end
        // of the file. The size may reach one byte past the cap, so that going over it can be
        // seen.
        if (held == buf.size())  // one line longer than the buffer
            buf.resize(std::min(buf.size() * 2, kMaxFile + 1));
        ssize_t n = ::read(fd, buf.data() + held, buf.size() - held);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            problem(std::string(path) + " could not be read (" + std::strerror(err) + ")");
            return Got::kFailed;
        }
        if (n == 0)
            break;
        size_t end = held + static_cast<size_t>(n);
        // With a cap of 10, total 6 and end 7 reach 13, so end becomes 4 and the buffer stops
        // exactly at the cap.
        if (total + end > kMaxFile) {
            // Past the cap: whole lines up to it, then nothing more.
            end = kMaxFile - total;
            cut = true;
        }
        size_t from = 0;
        for (size_t nl;
             (nl = std::string_view(buf.data(), end).find('\n', from)) != std::string_view::npos;
             from = nl + 1)
            line(std::string_view(buf.data() + from, nl - from));
        if (cut) {
            // What follows the last newline before the cap is a broken line and is dropped.
            held = 0;
            break;
        }
        // With 100 bytes in buf and the last newline at index 79, from is 80: total grows by 80
        // and the 20 bytes left move to the front. The two areas may overlap, hence memmove.
        total += from;
        held = end - from;
        std::memmove(buf.data(), buf.data() + from, held);
    }
    ::close(fd);
    if (cut)
        note_cut(*this, path);
    else if (held)
        line(std::string_view(buf.data(), held));  // a last line without its newline
    return Got::kRead;
}

// The first line only, trimmed. An empty result may be an empty file or an unread one; got tells
// which.
std::string Fs::attr(std::string_view path, Got *got) const
{
    auto text = read(path, got);
    if (!text)
        return {};
    std::string_view s = *text;
    auto nl = s.find('\n');
    if (nl != std::string_view::npos)
        s = s.substr(0, nl);
    return std::string(trim(s));
}

bool Fs::exists(std::string_view path) const
{
    // lstat does not follow a link, so one whose target is gone still exists.
    struct stat st;
    return ::lstat(at(path).c_str(), &st) == 0;
}

std::vector<std::string> Fs::list(std::string_view dir, Got *got) const
{
    Got g;
    auto names = list_dir(dir, false, g);
    if (got)
        *got = g;
    return names;
}

std::vector<std::string> Fs::list_source(std::string_view dir) const
{
    Got g;
    return list_dir(dir, true, g);
}

// A folder that cannot be opened gives an empty list, as an empty one does; only got differs.
std::vector<std::string> Fs::list_dir(std::string_view dir, bool missing_is_problem, Got &got) const
{
    std::vector<std::string> out;
    DIR *d = ::opendir(at(dir).c_str());
    if (!d) {
        bool missing = errno == ENOENT || errno == ENOTDIR;
        got = missing ? Got::kMissing : Got::kFailed;
        if (!missing || missing_is_problem)
            problem(std::string(dir) + " could not be read (" + std::strerror(errno) + ")");
        return out;
    }
    got = Got::kRead;
    while (dirent *e = ::readdir(d)) {
        std::string_view n = e->d_name;
        // The kernel names no entry with a leading dot; skipping them keeps ".", "..",
        // editors' leftovers and the placeholders of captured trees out.
        if (n.empty() || n[0] == '.')
            continue;
        out.emplace_back(n);
    }
    ::closedir(d);
    // Byte order, independent of how the directory stores its names: "irq10" comes before "irq9".
    std::sort(out.begin(), out.end());
    return out;
}

// Follows one link by its text alone, without checking that the target is there. The result leaves
// out the root, so it can be passed back to the other methods; it is empty when path is not a
// link.
std::string Fs::link(std::string_view path) const
{
    char buf[4096];
    ssize_t n = ::readlink(at(path).c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string_view target(buf, static_cast<size_t>(n));
    if (!target.empty() && target[0] == '/') {
        // An absolute link from a capture points at the real machine; keep it in the root.
        if (!root_.empty() && target.substr(0, root_.size()) == root_)
            target.remove_prefix(root_.size());
        return normalize(target);
    }
    // A relative target counts from the link's own folder: "../../../devices/x" read at
    // "/sys/bus/pci/devices/x" gives "/sys/devices/x".
    std::string joined(dirname(path));
    joined += '/';
    joined += target;
    return normalize(joined);
}

// Works on the text and looks up no links. The result starts with a slash, and ".." at the top is
// ignored: "a//b/./c/.." gives "/a/b" and "/../a" gives "/a".
std::string normalize(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (auto p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

// A trailing slash leaves an empty name: "/a/b/" gives "".
std::string_view basename(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". Both "/" and "." give themselves, which
// make_dirs relies on to stop.
std::string_view dirname(std::string_view path)
{
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s)
{
    std::string o(s);
    for (auto &c : o)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c | 0x20);
    return o;
}

std::optional<unsigned long long> parse_hex(std::string_view s)
{
    s = trim(s);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    // 16 hex digits fill 64 bits exactly, so v cannot overflow; leading zeros count towards them.
    // "0x1af4" gives 6900.
    if (s.empty() || s.size() > 16)
        return std::nullopt;
    unsigned long long v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

std::optional<unsigned long long> parse_dec(std::string_view s)
{
    s = trim(s);
    // The largest number of 19 digits is below 2^64, so v cannot overflow. A number of 20 digits
    // is refused even if it would fit.
    if (s.empty() || s.size() > 19)
        return std::nullopt;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

std::optional<unsigned> parse_u32(std::string_view s)
{
    auto v = parse_dec(s);
    if (!v || *v > 0xffffffffull)
        return std::nullopt;
    return static_cast<unsigned>(*v);
}

std::string escape(std::string_view s)
{
    std::string out;
    escape_to(out, s);
    return out;
}

// Appends to out. Text without control characters, the usual case, is copied in one go; otherwise
// a newline becomes the four characters \x0a.
void escape_to(std::string &out, std::string_view s)
{
    if (std::none_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        out.append(s);
        return;
    }
    // As unsigned, bytes from 0x80 up are not taken for control characters, so UTF-8 passes
    // unchanged.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string_view::npos)
            j = text.size();
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// write may take only part of the text, so the rest is offered again. On false, errno still holds
// the reason and some of the text may already be written.
bool write_all(int fd, std::string_view s)
{
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace rmview
