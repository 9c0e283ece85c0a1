// Running rmview as a real process, scratch trees, expected texts and the JSON check.
#include "helpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rmtest {

// Puts RMVIEW_PATH in front of args, so it becomes both argv[0] and the path that run_process
// executes; env is handed on unchanged.
Result run_rmview(const std::vector<std::string> &args,
                  const std::map<std::string, std::string> &env)
{
    std::vector<std::string> argv{RMVIEW_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env);
}

// Forks, runs args[0] as a path with no PATH search, collects both output streams until each one
// closes, and only then reaps the child. args needs at least one element, because copy[0] is read
// without a check.
Result run_process(const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &env)
{
    int out[2], err[2];
    // The close-on-exec flag drops the original pipe ends at execv. The copies dup2 makes on 1 and
    // 2 don't carry it, so they are the pipe ends the new program keeps.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        // A program that reads standard input gets end of file at once instead of waiting on the
        // test runner's input.
        dup2(devnull, 0);
        // This runs after the fork, so the variables change in the child and the test process
        // keeps its own environment.
        for (const auto &[k, v] : env) {
            if (v.empty())
                unsetenv(k.c_str());
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char *> argv;
        // execv takes writable char pointers, so argv points into this copy rather than into the
        // const args.
        std::vector<std::string> copy = args;
        for (auto &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(copy[0].c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // While the parent holds a write end, read can't report end of file and the loop below would
    // never finish.
    close(out[1]);
    close(err[1]);
    Result r;
    // Both pipes are watched together, since draining one first could deadlock once the child
    // fills the other and blocks.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up may arrive without POLLIN, and it still has to lead to the read that
            // returns 0 and closes the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores entries with a negative descriptor, so the finished stream stays in
                // the array without waking the loop.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code of 3 is returned as 3, while death by signal 11 gives -11, so the two can't be
    // confused.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return r;
}

TempDir::TempDir()
{
    // mkdtemp overwrites the six X characters in place, so afterwards tmpl holds the real
    // directory name.
    std::string tmpl = (fs::temp_directory_path() / "rmview-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overloads are used because an exception leaving a destructor would end the
    // test program.
    std::error_code ec;
    // Undo any permission change a test made so that removal works.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string fixture(const std::string &rel)
{
    return std::string(RMVIEW_FIXTURES) + "/" + rel;
}

// The document goes through a scratch file because run_process ties standard input to /dev/null.
// Trailing newlines are cut, so results compare directly with literals such as [1].
std::string jq(const std::string &filter, const std::string &json)
{
    TempDir dir;
    write_file(dir / "in.json", json);
    Result r = run_process({"/usr/bin/jq", "-c", filter, dir / "in.json"});
    if (r.status != 0)
        throw std::runtime_error("jq " + filter + ": " + r.err);
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    f << text;
}

void copy_tree(const std::string &from, const std::string &to)
{
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::string copy_of(const std::string &machine, const TempDir &dir)
{
    const std::string root = dir / "root";
    copy_tree(fixture(machine + "/root"), root);
    return root;
}

std::string replace_all(std::string text, const std::string &what, const std::string &with)
{
    // An empty pattern matches at every position, so the loop below would never end.
    if (what.empty())
        return text;
    // The search resumes after the inserted text, so a replacement that contains the pattern isn't
    // expanded again: "a" to "aa" turns "aba" into "aabaa".
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string expected(const std::string &dir, const std::string &name, const std::string &actual)
{
    std::string path = fixture(dir + "/expected/" + name + ".txt");
    const char *update = std::getenv("UPDATE_EXPECTED");
    // Only the exact value 1 rewrites the file. It is then read back below, so the caller's
    // comparison sees the text just written.
    if (update && std::string(update) == "1")
        write_file(path, actual);
    std::ifstream f(path, std::ios::binary);
    // A missing file comes back as text rather than an exception, so the caller's comparison fails
    // and shows what to do.
    if (!f)
        return "<missing expected file " + path + "; run with UPDATE_EXPECTED=1 and review it>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace rmtest

namespace rmtest {

std::string json_disagreements(const std::vector<std::string> &args, bool live)
{
    static const char *kSwitches[] = {"/P", "/P1",  "/D",  "/DA",  "/D1",  "/DC",  "/DP",
                                      "/L", "/IRQ", "/IO", "/IOA", "/DMA", "/MEM", "/HW"};
    TempDir dir, state;
    // State goes to a directory of its own, apart from the one handed to the checker, and the
    // empty value unsets any RMVIEW_SYSROOT inherited from the caller.
    std::map<std::string, std::string> env{{"XDG_STATE_HOME", state.path()},
                                           {"RMVIEW_SYSROOT", ""}};
    for (const char *sw : kSwitches) {
        std::vector<std::string> a = args;
        a.push_back(sw);
        Result text = run_rmview(a, env);
        a.push_back("--json");
        Result json = run_rmview(a, env);
        // Returns at the first switch whose two exit codes differ, before the checker is run at
        // all.
        if (text.status != json.status)
            return std::string(sw) + ": text exits " + std::to_string(text.status) +
                ", JSON exits " + std::to_string(json.status);
        // Skipping the slash turns /IRQ into IRQ.txt, IRQ.json and IRQ.rc.
        std::string name = dir / std::string(sw + 1);
        write_file(name + ".txt", text.out);
        write_file(name + ".json", json.out);
        write_file(name + ".rc", std::to_string(json.status) + "\n");
    }
    std::vector<std::string> check{"/usr/bin/python3", RMVIEW_TOOLS "/json-matches-text"};
    if (live)
        check.push_back("--live");
    check.push_back(RMVIEW_SCHEMA);
    check.push_back(dir.path());
    Result r = run_process(check);
    return r.status == 0 ? "" : "exit " + std::to_string(r.status) + ": " + r.out + r.err;
}

}  // namespace rmtest
