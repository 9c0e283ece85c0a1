#include "pciids.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rmview {

IdDb::~IdDb() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
}

bool IdDb::open(const Fs& fs, std::string_view file) {
    static constexpr std::string_view dirs[] = {"/usr/share/misc/", "/usr/share/hwdata/", "/usr/share/"};
    for (auto dir : dirs) {
        std::string p = fs.at(dir);
        p += file;
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (m != MAP_FAILED) {
                data_ = static_cast<const char*>(m);
                size_ = static_cast<size_t>(st.st_size);
                path_ = std::string(dir) + std::string(file);
            }
        }
        ::close(fd);
        if (data_) return true;
    }
    return false;
}

size_t IdDb::find_line(std::string_view prefix, size_t from, size_t to) const {
    if (!data_) return std::string_view::npos;
    if (from == 0 && text().substr(0, prefix.size()) == prefix) return 0;
    std::string needle = "\n";
    needle += prefix;
    if (to > size_) to = size_;
    while (from < to) {
        const void* hit = ::memmem(data_ + from, to - from, needle.data(), needle.size());
        if (!hit) return std::string_view::npos;
        return static_cast<size_t>(static_cast<const char*>(hit) - data_) + 1;
    }
    return std::string_view::npos;
}

// End of the block of lines indented deeper than `tabs` that follows `from`'s line.
size_t IdDb::block_end(size_t from, int tabs) const {
    size_t pos = from;
    for (;;) {
        const void* nl = std::memchr(data_ + pos, '\n', size_ - pos);
        if (!nl) return size_;
        pos = static_cast<size_t>(static_cast<const char*>(nl) - data_) + 1;
        if (pos >= size_) return size_;
        char c = data_[pos];
        if (c == '#' || c == '\n') continue;
        int depth = 0;
        while (pos + static_cast<size_t>(depth) < size_ && data_[pos + static_cast<size_t>(depth)] == '\t') ++depth;
        if (depth <= tabs) return pos;
    }
}

std::string IdDb::name_at(size_t line, size_t skip) const {
    size_t start = line + skip;
    const void* nl = std::memchr(data_ + start, '\n', size_ - start);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data_) : size_;
    return std::string(trim(text().substr(start, end - start)));
}

std::string IdDb::vendor(unsigned v) const {
    char key[16];
    std::snprintf(key, sizeof key, "%04x  ", v);
    size_t at = find_line(key, 0, size_);
    return at == std::string_view::npos ? std::string() : name_at(at, 6);
}

std::string IdDb::device(unsigned v, unsigned d) const {
    char key[16];
    std::snprintf(key, sizeof key, "%04x  ", v);
    size_t at = find_line(key, 0, size_);
    if (at == std::string_view::npos) return {};
    size_t end = block_end(at, 0);
    std::snprintf(key, sizeof key, "\t%04x  ", d);
    size_t dev = find_line(key, at, end);
    return dev == std::string_view::npos ? std::string() : name_at(dev, 7);
}

std::string IdDb::klass(unsigned cls, int sub, int prog) const {
    char key[16];
    std::snprintf(key, sizeof key, "C %02x  ", cls);
    size_t at = find_line(key, 0, size_);
    if (at == std::string_view::npos) return {};
    std::string name = name_at(at, 6);
    if (sub < 0) return name;
    size_t end = block_end(at, 0);
    std::snprintf(key, sizeof key, "\t%02x  ", static_cast<unsigned>(sub));
    size_t s = find_line(key, at, end);
    if (s == std::string_view::npos) return name;
    name = name_at(s, 5);
    if (prog < 0) return name;
    size_t send = block_end(s, 1);
    std::snprintf(key, sizeof key, "\t\t%02x  ", static_cast<unsigned>(prog));
    size_t p = find_line(key, s, send);
    if (p != std::string_view::npos) name += " (" + name_at(p, 6) + ")";
    return name;
}

}  // namespace rmview
