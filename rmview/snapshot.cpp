// Writing, reading and pruning the per-boot records of detected devices.
#include "snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace rmview {

namespace {

// Keeps one text record per boot of the devices found, and finds the newest record of an earlier
// boot. record_boot formats the entries, writes them under a temporary name, renames the file into
// place and then prunes old ones. previous_boot checks the folder, picks a record from the sorted
// list and reads it again for its entries. Writer and reader share one layout: a magic line, a
// boot_id line, a btime line, then a line of five tab-separated fields per device.
constexpr std::string_view kMagic = "rmview-snapshot 1";
// Counts only records that list_snapshots accepts: a file it skips takes no place and is not
// pruned.
constexpr size_t kKeep = 10;

// Tabs and line breaks separate fields and entries in a record, so one inside a field would shift
// what follows: "a\tb" is stored as "a b".
std::string clean(std::string_view s)
{
    std::string o(s);
    for (auto &c : o)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return o;
}

// The id becomes part of a file name. Neither a slash nor a dot passes, so it cannot lead out of
// the folder.
bool valid_boot_id(std::string_view id)
{
    if (id.empty() || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
            c == '-';
    });
}

// mkdir -p with mode 0700 for what it creates.
bool make_dirs(const std::string &dir, std::string &err)
{
    struct stat st;
    // stat follows links, so a link to a directory passes here; unsafe_state_dir refuses it later.
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        err = dir + " is not a directory";
        return false;
    }
    // With only "/a" there, "/a/b/c" first recurses to create "/a/b". The recursion ends where
    // dirname no longer shortens the path.
    std::string parent(dirname(dir));
    if (parent != dir && parent != "/" && parent != "." && !make_dirs(parent, err))
        return false;
    // EEXIST means that another process made the directory since the stat, which is as good as
    // making it here.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        err = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// What sorting and choosing need; the entries are dropped, so a chosen record is read again.
struct Header {
    std::string file, boot_id;
    std::uint64_t btime = 0;
};

// The note in list_snapshots spells this limit out as 4 MiB, so the two must change together.
constexpr off_t kMaxRecord = 4 << 20;

// A record is read only when it is a regular file of this user's, and not a huge one: a link
// to /dev/zero or someone else's file must not be trusted or read for ever.
std::optional<std::string> read_record(const std::string &path, std::string &refused)
{
    // O_NOFOLLOW fails with ELOOP when the file is a link; O_NONBLOCK keeps a FIFO from holding up
    // the open until a writer comes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP)
            refused = basename(path);
        return std::nullopt;
    }
    struct stat st;
    std::optional<std::string> out;
    // fstat looks at the file already open, so the path cannot be swapped between check and read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size <= kMaxRecord) {
        std::string text(static_cast<size_t>(st.st_size), '\0');
        ssize_t n = ::read(fd, text.data(), text.size());
        if (n >= 0) {
            text.resize(static_cast<size_t>(n));
            out = std::move(text);
        }
    } else {
        refused = basename(path);
    }
    ::close(fd);
    return out;
}

std::vector<Header> list_snapshots(const std::string &dir, std::string &note)
{
    Fs fs;
    std::vector<Header> out;
    int refused = 0;
    for (const auto &name : fs.list(dir)) {
        // Something must precede ".snap". The temporary names of record_boot do not match: they
        // start with a dot and end in a process id.
        if (name.size() < 6 || name.substr(name.size() - 5) != ".snap" || name[0] == '.')
            continue;
        std::string why;
        auto text = read_record(dir + "/" + name, why);
        if (!why.empty())
            ++refused;
        Snapshot s;
        if (!text || !parse_snapshot(*text, s))
            continue;
        out.push_back({name, s.boot_id, s.btime});
    }
    if (refused)
        note = std::to_string(refused) + " boot record(s) in " + dir +
            " refused: not regular files of this user's of at most 4 MiB";
    std::sort(out.begin(), out.end(), [](const Header &a, const Header &b) {
        // Equal start times fall back to the file name, so the order does not vary between runs.
        return a.btime != b.btime ? a.btime > b.btime : a.file > b.file;
    });
    return out;
}

}  // namespace

std::string unsafe_state_dir(const std::string &dir)
{
    struct stat st;
    // lstat judges a link itself, not its target.
    if (::lstat(dir.c_str(), &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode))
        return dir + " is not a directory";
    if (st.st_uid != ::geteuid())
        return dir + " belongs to another user, so its records are not trusted";
    // Write bits of group and others: 0755 passes, 0775 is refused.
    if (st.st_mode & 022)
        return dir + " is writable by other users, so its records are not trusted";
    return {};
}

BootInfo read_boot(const Fs &fs)
{
    BootInfo b;
    std::string id = fs.attr("/proc/sys/kernel/random/boot_id");
    if (valid_boot_id(id))
        b.boot_id = id;
    if (auto stat = fs.read("/proc/stat")) {
        for (auto line : split_lines(*stat))
            if (line.substr(0, 6) == "btime ")
                if (auto v = parse_dec(line.substr(6)))
                    b.btime = *v;
    }
    return b;
}

std::string state_dir()
{
    const char *xdg = std::getenv("XDG_STATE_HOME");
    // A relative value would name a different folder for each working directory, so it is passed
    // over.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/rmview";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/rmview";
    return {};
}

std::vector<SnapEntry> detected_entries(const Machine &m)
{
    std::vector<SnapEntry> out;
    for (const auto &d : m.devices)
        if (!d.firmware)
            out.push_back({d.rel, d.bus, d.ids, d.driver, d.desc});
    return out;
}

std::string format_snapshot(const Snapshot &s)
{
    std::string out(kMagic);
    // These two are not passed through clean(): the id must already have met valid_boot_id.
    out += "\nboot_id " + s.boot_id + "\nbtime " + std::to_string(s.btime) + "\n";
    for (const auto &e : s.entries)
        out += clean(e.rel) + '\t' + clean(e.bus) + '\t' + clean(e.ids) + '\t' + clean(e.driver) +
            '\t' + clean(e.desc) + '\n';
    return out;
}

// Entries are appended and s may be partly filled on false, so pass a fresh Snapshot.
bool parse_snapshot(std::string_view text, Snapshot &s)
{
    auto lines = split_lines(text);
    if (lines.size() < 3 || lines[0] != kMagic)
        return false;
    if (lines[1].substr(0, 8) != "boot_id " || lines[2].substr(0, 6) != "btime ")
        return false;
    s.boot_id = std::string(lines[1].substr(8));
    auto bt = parse_dec(lines[2].substr(6));
    if (!valid_boot_id(s.boot_id) || !bt)
        return false;
    s.btime = *bt;
    for (size_t i = 3; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        std::string_view f[5];
        int n = 0;
        // Cuts off four fields; all after the fourth tab is the description. A line with fewer
        // tabs leaves n below 4 and is skipped.
        while (n < 4) {
            auto tab = l.find('\t');
            if (tab == std::string_view::npos)
                break;
            f[n++] = l.substr(0, tab);
            l.remove_prefix(tab + 1);
        }
        if (n != 4 || f[0].empty())
            continue;
        f[4] = l;
        s.entries.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]),
                             std::string(f[3]), std::string(f[4])});
    }
    return true;
}

std::string record_boot(const Fs &fs, const std::string &dir)
{
    if (dir.empty())
        return "neither XDG_STATE_HOME nor HOME names a directory to keep boot records in";
    // Most runs stop at the stat: this boot is already recorded.
    std::string id = fs.attr("/proc/sys/kernel/random/boot_id");
    if (!valid_boot_id(id))
        return "the boot id (/proc/sys/kernel/random/boot_id) could not be read";
    std::string file = dir + "/" + id + ".snap";
    struct stat st;
    if (::lstat(file.c_str(), &st) == 0)
        return {};
    BootInfo boot = read_boot(fs);
    std::string err;
    if (!make_dirs(dir, err))
        return err;
    if (std::string unsafe = unsafe_state_dir(dir); !unsafe.empty())
        return unsafe;

    // Loading the devices waits until the folder has passed its checks.
    Machine m(fs);
    m.load(kNames);
    Snapshot s{boot.boot_id, boot.btime, detected_entries(m)};
    // In the same folder, so that rename replaces the name in one step; the process id keeps two
    // runs apart.
    std::string tmp = dir + "/." + boot.boot_id + ".snap." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot write in " + dir + ": " + std::strerror(errno);
    // Synced before the rename, so a crash does not leave the final name on unfinished contents.
    bool ok = write_all(fd, format_snapshot(s)) && ::fsync(fd) == 0;
    // Saved before close and unlink can change errno.
    int saved = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
        if (ok)
            saved = errno;
        ::unlink(tmp.c_str());
        return "cannot write " + file + ": " + std::strerror(saved);
    }
    // The record is already written, and a returned text would mean failure.
    std::string ignored;
    auto all = list_snapshots(dir, ignored);
    // With 12 records, indexes 10 and 11 go: the two oldest.
    for (size_t i = kKeep; i < all.size(); ++i)
        ::unlink((dir + "/" + all[i].file).c_str());
    return {};
}

std::optional<Snapshot> previous_boot(const std::string &dir, const BootInfo &current,
                                      std::string &note)
{
    if (dir.empty())
        return std::nullopt;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    if (std::string unsafe = unsafe_state_dir(dir); !unsafe.empty()) {
        note = unsafe;
        return std::nullopt;
    }
    if (!current.btime) {
        note = "The current boot's start (btime in /proc/stat) could not be read, so no record "
               "can be told to be of an earlier boot";
        return std::nullopt;
    }
    // Newest first; a record of a boot that started later than this one is no previous boot.
    for (const auto &h : list_snapshots(dir, note)) {
        if (h.boot_id == current.boot_id || h.btime >= current.btime)
            continue;
        std::string why;
        // If the file has gone or changed since it was listed, the next older one is tried.
        auto text = read_record(dir + "/" + h.file, why);
        Snapshot s;
        if (text && parse_snapshot(*text, s))
            return s;
    }
    return std::nullopt;
}

}  // namespace rmview
