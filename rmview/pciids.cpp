// Looking names up in pci.ids and usb.ids where they lie, without parsing the whole file.
#include "pciids.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rmview {

// Finds names in an id database that open maps read-only, working with byte offsets into the
// mapping and npos for "not there". A lookup first locates the vendor or class line, then uses
// block_end to limit find_line to the lines indented below it, and name_at cuts out the text. The
// const lookups fill vendors_ and classes_ as caches, so threads sharing one object need a lock
// around them. Until open has succeeded, the name lookups return empty strings.
IdDb::~IdDb()
{
    if (data_)
        ::munmap(const_cast<char *>(data_), size_);
}

bool IdDb::open(const Fs &fs, std::string_view file)
{
    // Tried in this order; the first directory with a non-empty regular file that can be mapped
    // wins.
    static constexpr std::string_view dirs[] = {"/usr/share/misc/", "/usr/share/hwdata/",
                                                "/usr/share/"};
    for (auto dir : dirs) {
        std::string p = fs.at(dir);
        p += file;
        // O_NONBLOCK keeps the open from waiting if the name turns out to be a FIFO, which the
        // S_ISREG test then rejects.
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        // mmap refuses a length of 0, so an empty file is passed over like a missing one.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void *m =
                ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (m != MAP_FAILED) {
                // The mapping outlives the descriptor, which is closed below in either case.
                data_ = static_cast<const char *>(m);
                size_ = static_cast<size_t>(st.st_size);
                path_ = std::string(dir) + std::string(file);
            }
        }
        ::close(fd);
        if (data_)
            return true;
    }
    return false;
}

// Gives the offset of the first line that begins with prefix. The search is for a newline plus
// prefix, so the line starting at `from` is itself not found, except at offset 0.
size_t IdDb::find_line(std::string_view prefix, size_t from, size_t to) const
{
    if (!data_)
        return std::string_view::npos;
    // The first line of the file has no newline before it and needs its own test.
    if (from == 0 && text().substr(0, prefix.size()) == prefix)
        return 0;
    std::string needle = "\n";
    needle += prefix;
    if (to > size_)
        to = size_;
    // Without this test, to - from would wrap around to a huge length.
    if (from >= to)
        return std::string_view::npos;
    const void *hit = ::memmem(data_ + from, to - from, needle.data(), needle.size());
    if (!hit)
        return std::string_view::npos;
    // Steps over the matched newline to the start of the line.
    return static_cast<size_t>(static_cast<const char *>(hit) - data_) + 1;
}

// End of the block of lines indented deeper than `tabs` that follows `from`'s line.
size_t IdDb::block_end(size_t from, int tabs) const
{
    size_t pos = from;
    for (;;) {
        const void *nl = std::memchr(data_ + pos, '\n', size_ - pos);
        if (!nl)
            return size_;
        pos = static_cast<size_t>(static_cast<const char *>(nl) - data_) + 1;
        if (pos >= size_)
            return size_;
        char c = data_[pos];
        // Comments and blank lines do not end a block, even though they have no indentation.
        if (c == '#' || c == '\n')
            continue;
        int depth = 0;
        while (pos + static_cast<size_t>(depth) < size_ &&
               data_[pos + static_cast<size_t>(depth)] == '\t')
            ++depth;
        // With tabs 0, a "\t1234" line has depth 1 and belongs to the block, and the next line at
        // column 0 ends it. With tabs 1, the next "\t03" line already ends it.
        if (depth <= tabs)
            return pos;
    }
}

std::string IdDb::name_at(size_t line, size_t skip) const
{
    // skip is the width of the key before the name: 6 for "1234  ", 7 for "\t1234  ".
    size_t start = line + skip;
    const void *nl = std::memchr(data_ + start, '\n', size_ - start);
    size_t end = nl ? static_cast<size_t>(static_cast<const char *>(nl) - data_) : size_;
    return std::string(trim(text().substr(start, end - start)));
}

namespace {

// Takes lower case only, and vendor_line relies on that: "C 03  " has its blanks where a vendor
// line has them, and only the -1 for 'C' tells the two apart.
int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// The databases list vendors in ascending id order as lines "vvvv  name" at column 0, so a
// binary search over byte offsets finds one without reading the whole file.
size_t IdDb::vendor_line(unsigned v) const
{
    if (!data_)
        return std::string_view::npos;
    for (const auto &[id, at] : vendors_)
        if (id == v)
            return at;
    // Reads the id of the line at p, or gives -1 if it is no vendor line: "001c  name" gives 1 *
    // 16 + 12 = 28, while a device line fails on its tab.
    auto id_at = [&](size_t p) -> int {
        if (p + 6 > size_ || data_[p + 4] != ' ' || data_[p + 5] != ' ')
            return -1;
        int x = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hexval(data_[p + static_cast<size_t>(i)]);
            if (h < 0)
                return -1;
            x = x * 16 + h;
        }
        return x;
    };
    // First vendor line starting at or after p and before end, with its id.
    auto next_vendor = [&](size_t p, size_t end, int &id) -> size_t {
        // A probe mostly lands inside a line, so move on to the next line start.
        if (p > 0 && data_[p - 1] != '\n') {
            const void *nl = std::memchr(data_ + p, '\n', size_ - p);
            if (!nl)
                return std::string_view::npos;
            p = static_cast<size_t>(static_cast<const char *>(nl) - data_) + 1;
        }
        while (p < end) {
            if ((id = id_at(p)) >= 0)
                return p;
            const void *nl = std::memchr(data_ + p, '\n', size_ - p);
            if (!nl)
                break;
            p = static_cast<size_t>(static_cast<const char *>(nl) - data_) + 1;
        }
        return std::string_view::npos;
    };
    // If the vendor is listed, its line starts in [lo, hi).
    size_t lo = 0, hi = size_, found = std::string_view::npos;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int id = -1;
        size_t p = next_vendor(mid, hi, id);
        // No vendor line starts in [mid, hi), as in the class section at the end, so the search
        // goes left.
        if (p == std::string_view::npos) {
            hi = mid;
            continue;
        }
        if (static_cast<unsigned>(id) == v) {
            found = p;
            break;
        }
        // Say mid is 500 and the next vendor line starts at 540. A smaller id there moves lo to
        // 541; a larger one moves hi to 500, as no vendor line starts between 500 and 540.
        if (static_cast<unsigned>(id) < v)
            lo = p + 1;
        else
            hi = mid;
    }
    // A miss is stored as npos too, so an unknown vendor is searched for only once.
    vendors_.push_back({v, found});
    return found;
}

size_t IdDb::class_line(unsigned c) const
{
    if (!data_)
        return std::string_view::npos;
    // npos - 1 means "not looked for yet", while npos means "looked for and not there".
    if (classes_ == std::string::npos - 1) {
        // The class section follows the vendors (other sections may follow it): walk back from
        // the end to the last vendor line; the earliest "C xx" line passed on the way starts it.
        classes_ = std::string_view::npos;
        size_t p = size_;
        while (p > 0) {
            // Leaving out the byte at p - 1 keeps the file's final newline from counting as the
            // start of an empty line.
            const void *nl = p > 1 ? ::memrchr(data_, '\n', p - 1) : nullptr;
            size_t start = nl ? static_cast<size_t>(static_cast<const char *>(nl) - data_) + 1 : 0;
            std::string_view line = text().substr(start, 6);
            if (line.size() == 6 && line[0] == 'C' && line[1] == ' ' && line[4] == ' ' &&
                line[5] == ' ')
                classes_ = start;
            else if (line.size() == 6 && hexval(line[0]) >= 0 && hexval(line[3]) >= 0 &&
                     line[4] == ' ' && line[5] == ' ')
                break;
            if (!nl)
                break;
            p = start - 1;
        }
    }
    if (classes_ == std::string_view::npos)
        return std::string_view::npos;
    char key[16];
    std::snprintf(key, sizeof key, "C %02x  ", c);
    // find_line would miss the line at classes_ itself, so the first class is compared directly.
    if (text().substr(classes_, 6) == key)
        return classes_;
    return find_line(key, classes_, size_);
}

std::string IdDb::vendor(unsigned v) const
{
    size_t at = vendor_line(v);
    return at == std::string_view::npos ? std::string() : name_at(at, 6);
}

std::string IdDb::device(unsigned v, unsigned d) const
{
    char key[16];
    size_t at = vendor_line(v);
    if (at == std::string_view::npos)
        return {};
    // Ends the search at the next vendor, which may list the same device id.
    size_t end = block_end(at, 0);
    std::snprintf(key, sizeof key, "\t%04x  ", d);
    size_t dev = find_line(key, at, end);
    return dev == std::string_view::npos ? std::string() : name_at(dev, 7);
}

// Returns the most exact name found. With class A, subclass B and interface C the result is "B
// (C)"; an unknown interface leaves "B", and a negative or unknown subclass leaves "A" whatever
// prog is.
std::string IdDb::klass(unsigned cls, int sub, int prog) const
{
    char key[16];
    size_t at = class_line(cls);
    if (at == std::string_view::npos)
        return {};
    std::string name = name_at(at, 6);
    if (sub < 0)
        return name;
    size_t end = block_end(at, 0);
    std::snprintf(key, sizeof key, "\t%02x  ", static_cast<unsigned>(sub));
    size_t s = find_line(key, at, end);
    if (s == std::string_view::npos)
        return name;
    name = name_at(s, 5);
    if (prog < 0)
        return name;
    // Depth 1 stops at the next subclass, so that its interfaces are not taken for this one's.
    size_t send = block_end(s, 1);
    std::snprintf(key, sizeof key, "\t\t%02x  ", static_cast<unsigned>(prog));
    size_t p = find_line(key, s, send);
    if (p != std::string_view::npos)
        name += " (" + name_at(p, 6) + ")";
    return name;
}

}  // namespace rmview
