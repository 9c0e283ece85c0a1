// Handles, pipes, reads, writes and opens against real descriptors and files.
#include "bsedos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the program passes when it saves: create or replace, write only, private.
constexpr ULONG SAVE_FLAGS = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
constexpr ULONG SAVE_MODE =
    OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_WRITEONLY;

bool IsPrivate(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC);
}

bool SameFile(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
        sa.st_ino == sb.st_ino;
}

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Runs a check in a forked child, so that it may close or redirect the
// standard handles or change limits; returns what went wrong, empty if nothing.
std::string InChild(const std::function<std::string()> &check)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) == -1)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        std::string failure = check();
        if (!failure.empty() && write(report[1], failure.data(), failure.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(report[1]);
    std::string failure;
    char buf[256];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0)
        failure.append(buf, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failure += " [child ended abnormally]";
    return failure;
}

#define CHILD_EXPECT(cond)                                                                         \
    do {                                                                                           \
        if (!(cond))                                                                               \
            return std::string("failed: ") + #cond;                                                \
    } while (0)

std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

std::string ReadAll(HFILE h)
{
    std::string all;
    char buf[4096];
    ULONG got = 0;
    while (DosRead(h, buf, sizeof buf, &got) == NO_ERROR && got > 0)
        all.append(buf, got);
    return all;
}

// Interrupts the thread that holds it with SIGALRM every half millisecond, and
// the handler is installed without SA_RESTART: every blocking call sees EINTR.
class InterruptTimer {
public:
    InterruptTimer()
    {
        struct sigaction sa = {};
        sa.sa_handler = [](int) {};
        sigaction(SIGALRM, &sa, &saved_);
        itimerval every = {{0, 500}, {0, 500}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~InterruptTimer()
    {
        itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
    }
    // Threads started while a timer runs must not take its signals.
    static void IgnoreInThisThread()
    {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    }

private:
    struct sigaction saved_;
};

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/gantrel-dos-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    void WriteFile(const std::string &name, const std::string &contents) const
    {
        FILE *f = fopen(Path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(contents.data(), 1, contents.size(), f);
        fclose(f);
    }
    std::string dir_;
};

class DosOpenTest : public TempDir {};
class DosWriteFileTest : public TempDir {};

}  // namespace

// ---------------------------------------------------------------- DosDupHandle

TEST(DosDupHandle, NewHandleIsAPrivateCopyOfTheSameFile)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 256), NO_ERROR);
    HFILE copy = NEW_HANDLE;
    ASSERT_EQ(DosDupHandle(w, &copy), NO_ERROR);
    EXPECT_NE(copy, w);
    EXPECT_GE(copy, 3u);
    EXPECT_TRUE(IsPrivate(static_cast<int>(copy)));
    EXPECT_TRUE(SameFile(static_cast<int>(copy), static_cast<int>(w)));

    ULONG done = 0;
    ASSERT_EQ(DosWrite(copy, "via copy", 8, &done), NO_ERROR);
    EXPECT_EQ(DosClose(copy), NO_ERROR);
    EXPECT_EQ(DosClose(w), NO_ERROR);
    EXPECT_EQ(ReadAll(r), "via copy");
    EXPECT_EQ(DosClose(r), NO_ERROR);
}

TEST(DosDupHandle, NewHandleNeverLandsOnAClosedStandardHandle)
{
    EXPECT_EQ(InChild([] {
                  int source = open("/dev/null", O_RDONLY | O_CLOEXEC);
                  close(0);
                  close(1);
                  close(2);
                  HFILE copy = NEW_HANDLE;
                  CHILD_EXPECT(DosDupHandle(static_cast<HFILE>(source), &copy) == NO_ERROR);
                  CHILD_EXPECT(copy >= 3);
                  CHILD_EXPECT(IsPrivate(static_cast<int>(copy)));
                  CHILD_EXPECT(!IsOpen(0) && !IsOpen(1) && !IsOpen(2));
                  return std::string();
              }),
              "");
}

TEST(DosDupHandle, OntoStandardOutputIsInheritableAndRestores)
{
    EXPECT_EQ(InChild([] {
                  int original = open("/dev/null", O_WRONLY);
                  dup2(original, 1);
                  HFILE saved = NEW_HANDLE, r = NEW_HANDLE, w = NEW_HANDLE, one = 1;
                  CHILD_EXPECT(DosDupHandle(1, &saved) == NO_ERROR);
                  CHILD_EXPECT(DosCreatePipe(&r, &w, 256) == NO_ERROR);
                  CHILD_EXPECT(DosDupHandle(w, &one) == NO_ERROR && one == 1);
                  CHILD_EXPECT(SameFile(1, static_cast<int>(w)));
                  CHILD_EXPECT(!IsPrivate(1));
                  CHILD_EXPECT(DosDupHandle(saved, &one) == NO_ERROR);
                  CHILD_EXPECT(SameFile(1, original));
                  CHILD_EXPECT(!IsPrivate(1));
                  return std::string();
              }),
              "");
}

TEST(DosDupHandle, OntoAnotherHandleKeepsItPrivate)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE, r2 = NEW_HANDLE, w2 = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    ASSERT_EQ(DosCreatePipe(&r2, &w2, 0), NO_ERROR);
    HFILE target = w2;
    ASSERT_EQ(DosDupHandle(w, &target), NO_ERROR);
    EXPECT_EQ(target, w2);
    EXPECT_TRUE(SameFile(static_cast<int>(w2), static_cast<int>(w)));
    EXPECT_TRUE(IsPrivate(static_cast<int>(w2)));

    HFILE same = w;
    EXPECT_EQ(DosDupHandle(w, &same), NO_ERROR);
    EXPECT_TRUE(IsOpen(static_cast<int>(w)));
    for (HFILE h : {r, w, r2, w2})
        DosClose(h);
}

TEST(DosDupHandle, BadHandlesFailAndLeaveTargetsAlone)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    int closed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(closed);
    const struct {
        const char *what;
        HFILE source;
        HFILE target;
    } cases[] = {
        {"unset source (a failed save of standard output)", NEW_HANDLE, NEW_HANDLE},
        {"unset source onto standard output", NEW_HANDLE, 1},
        {"closed source", static_cast<HFILE>(closed), NEW_HANDLE},
        {"closed source onto standard output", static_cast<HFILE>(closed), 1},
        {"source beyond any descriptor", 0x80000000u, NEW_HANDLE},
        {"target beyond the descriptor limit", w, 0x7FFFFFF0u},
        {"target beyond any descriptor", w, 0xFFFFFFFEu},
    };
    struct stat before;
    ASSERT_EQ(fstat(1, &before), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HFILE target = c.target;
        EXPECT_EQ(DosDupHandle(c.source, &target), ERROR_INVALID_HANDLE);
        EXPECT_EQ(target, c.target);
    }
    struct stat after;
    ASSERT_EQ(fstat(1, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(DosDupHandle(w, nullptr), ERROR_INVALID_PARAMETER);
    DosClose(r);
    DosClose(w);
}

// --------------------------------------------------------------- DosCreatePipe

TEST(DosCreatePipe, EndsArePrivateCarryDataAndDoNotShrink)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 256), NO_ERROR);
    EXPECT_GE(r, 3u);
    EXPECT_GE(w, 3u);
    EXPECT_TRUE(IsPrivate(static_cast<int>(r)));
    EXPECT_TRUE(IsPrivate(static_cast<int>(w)));
    int plain[2];
    ASSERT_EQ(pipe(plain), 0);
    EXPECT_GE(fcntl(static_cast<int>(w), F_GETPIPE_SZ), fcntl(plain[1], F_GETPIPE_SZ));
    close(plain[0]);
    close(plain[1]);

    const std::string data = Pattern(1000);
    ULONG done = 0;
    ASSERT_EQ(DosWrite(w, data.data(), static_cast<ULONG>(data.size()), &done), NO_ERROR);
    DosClose(w);
    EXPECT_EQ(ReadAll(r), data);
    DosClose(r);

    EXPECT_EQ(DosCreatePipe(nullptr, &w, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreatePipe(&r, nullptr, 0), ERROR_INVALID_PARAMETER);
}

// Small reads of a pipe are served from what one read took in; nothing of it
// may outlive the handle or show up on another pipe that reuses its number.
TEST(DosRead, SmallReadsOfAPipeKeepOrderAndNothingOutlivesTheHandle)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 256), NO_ERROR);
    const std::string data = Pattern(5000);
    ULONG done = 0;
    ASSERT_EQ(DosWrite(w, data.data(), static_cast<ULONG>(data.size()), &done), NO_ERROR);
    std::string got;
    char piece[7];
    ULONG n = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(DosRead(r, piece, sizeof piece, &n), NO_ERROR);
        ASSERT_GT(n, 0u);
        got.append(piece, n);
    }
    EXPECT_EQ(got, data.substr(0, got.size()));
    DosClose(w);
    DosClose(r);  // with most of the data still unread

    HFILE r2 = NEW_HANDLE, w2 = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r2, &w2, 256), NO_ERROR);
    EXPECT_EQ(r2, r) << "the lowest free number comes back";
    ASSERT_EQ(DosWrite(w2, "new", 3, &done), NO_ERROR);
    DosClose(w2);
    EXPECT_EQ(ReadAll(r2), "new");

    // A handle duplicated onto the read end now reads its own file.
    HFILE r3 = NEW_HANDLE, w3 = NEW_HANDLE, r4 = NEW_HANDLE, w4 = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r3, &w3, 256), NO_ERROR);
    ASSERT_EQ(DosCreatePipe(&r4, &w4, 256), NO_ERROR);
    ASSERT_EQ(DosWrite(w3, "first pipe", 10, &done), NO_ERROR);
    ASSERT_EQ(DosRead(r3, piece, 2, &n), NO_ERROR);
    ASSERT_EQ(DosWrite(w4, "second", 6, &done), NO_ERROR);
    DosClose(w4);
    ASSERT_EQ(DosDupHandle(r4, &r3), NO_ERROR);
    EXPECT_EQ(ReadAll(r3), "second");
    for (HFILE h : {r2, r3, w3, r4})
        DosClose(h);
}

TEST(DosCreatePipe, EndsStayAboveClosedStandardHandles)
{
    EXPECT_EQ(InChild([] {
                  close(0);
                  close(1);
                  close(2);
                  HFILE r = NEW_HANDLE, w = NEW_HANDLE;
                  CHILD_EXPECT(DosCreatePipe(&r, &w, 256) == NO_ERROR);
                  CHILD_EXPECT(r >= 3 && w >= 3);
                  CHILD_EXPECT(IsPrivate(static_cast<int>(r)) && IsPrivate(static_cast<int>(w)));
                  CHILD_EXPECT(!IsOpen(0) && !IsOpen(1) && !IsOpen(2));
                  ULONG done = 0;
                  CHILD_EXPECT(DosWrite(w, "x", 1, &done) == NO_ERROR && done == 1);
                  char c = 0;
                  CHILD_EXPECT(DosRead(r, &c, 1, &done) == NO_ERROR && done == 1 && c == 'x');
                  return std::string();
              }),
              "");
}

// ------------------------------------------------------------ DosRead/DosWrite

TEST(DosWrite, WritesEverythingThroughPartialWritesAndSignals)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 256), NO_ERROR);
    const std::string data = Pattern(8 << 20);
    std::string received;
    std::thread reader;
    ULONG done = 0;
    APIRET rc;
    {
        InterruptTimer interrupts;
        reader = std::thread([&] {
            InterruptTimer::IgnoreInThisThread();
            // Small, slow reads: the writer blocks with a full pipe again and again.
            char buf[3000];
            ULONG got = 0;
            while (DosRead(r, buf, sizeof buf, &got) == NO_ERROR && got > 0) {
                received.append(buf, got);
                if (received.size() % 64 == 0)
                    std::this_thread::yield();
            }
        });
        rc = DosWrite(w, data.data(), static_cast<ULONG>(data.size()), &done);
    }
    DosClose(w);
    reader.join();
    DosClose(r);
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(done, data.size());
    EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
}

TEST(DosRead, WaitsThroughSignalsForData)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    std::atomic<bool> reading = false;
    char buf[16] = {};
    ULONG got = 0;
    APIRET rc;
    std::thread writer;
    {
        InterruptTimer interrupts;
        writer = std::thread([&] {
            InterruptTimer::IgnoreInThisThread();
            while (!reading)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ULONG done = 0;
            DosWrite(w, "late", 4, &done);
        });
        reading = true;
        rc = DosRead(r, buf, sizeof buf, &got);
    }
    writer.join();
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(std::string(buf, got), "late");
    DosClose(r);
    DosClose(w);
}

TEST(DosRead, EndOfFileAndBadHandles)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    char buf[8];
    ULONG got = 99;
    EXPECT_EQ(DosRead(w, buf, sizeof buf, &got), ERROR_INVALID_HANDLE) << "read from a write end";
    EXPECT_EQ(got, 0u);
    DosClose(w);
    got = 99;
    EXPECT_EQ(DosRead(r, buf, sizeof buf, &got), NO_ERROR);
    EXPECT_EQ(got, 0u);
    DosClose(r);

    for (HFILE bad : {r, NEW_HANDLE, 0x80000000u}) {
        got = 99;
        EXPECT_EQ(DosRead(bad, buf, sizeof buf, &got), ERROR_INVALID_HANDLE) << bad;
        EXPECT_EQ(got, 0u);
    }
    EXPECT_EQ(DosRead(0, buf, sizeof buf, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosRead(0, nullptr, 8, &got), ERROR_INVALID_PARAMETER);
}

TEST(DosWrite, FailuresReportWhatWasWritten)
{
    const std::string data = Pattern(25000);
    ULONG done = 99;

    // /dev/full takes nothing: every write fails for lack of space.
    HFILE full = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("/dev/full", &full, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_WRITEONLY, nullptr),
              NO_ERROR);
    EXPECT_EQ(DosWrite(full, data.data(), 100, &done), ERROR_DISK_FULL);
    EXPECT_EQ(done, 0u);
    DosClose(full);

    // A reader that went away: an error, not the end of the process.
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    DosClose(r);
    done = 99;
    EXPECT_EQ(DosWrite(w, data.data(), 100, &done), ERROR_BROKEN_PIPE);
    EXPECT_EQ(done, 0u);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    DosClose(w);

    done = 99;
    EXPECT_EQ(DosWrite(w, data.data(), 100, &done), ERROR_INVALID_HANDLE);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(DosWrite(1, data.data(), 1, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosWrite(1, nullptr, 1, &done), ERROR_INVALID_PARAMETER);
}

TEST_F(DosWriteFileTest, WriteStoppedPartWayReportsTheBytesThatLanded)
{
    const std::string path = Path("limited");
    EXPECT_EQ(InChild([&] {
                  // A file size limit stops the write after 10000 bytes, as a full disk would.
                  signal(SIGXFSZ, SIG_IGN);
                  rlimit limit = {10000, 10000};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  const std::string data = Pattern(25000);
                  HFILE f = NEW_HANDLE;
                  ULONG action = 0, done = 0;
                  CHILD_EXPECT(DosOpen(path.c_str(), &f, &action, 0, FILE_NORMAL, SAVE_FLAGS,
                                       SAVE_MODE, nullptr) == NO_ERROR);
                  APIRET rc = DosWrite(f, data.data(), static_cast<ULONG>(data.size()), &done);
                  CHILD_EXPECT(rc != NO_ERROR);
                  CHILD_EXPECT(done == 10000);
                  DosClose(f);
                  return std::string();
              }),
              "");
    EXPECT_EQ(fs::file_size(path), 10000u);
}

// -------------------------------------------------------------------- DosClose

TEST(DosClose, ClosesOnceThenRefuses)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    EXPECT_EQ(DosClose(w), NO_ERROR);
    EXPECT_FALSE(IsOpen(static_cast<int>(w)));
    for (HFILE bad : {w, NEW_HANDLE, 0x80000000u})
        EXPECT_EQ(DosClose(bad), ERROR_INVALID_HANDLE) << bad;
    EXPECT_EQ(DosClose(r), NO_ERROR);
}

// --------------------------------------------------------------------- DosOpen

TEST_F(DosOpenTest, OpenActionsFollowTheFlags)
{
    const std::string old = "old contents\n";
    const ULONG RO = OPEN_ACCESS_READONLY, RW = OPEN_ACCESS_READWRITE;
    const struct {
        const char *what;
        bool exists;
        ULONG flags;
        ULONG mode;
        APIRET rc;
        ULONG action;
        long sizeAfter;  // -1: the file must not exist afterwards
    } cases[] = {
        {"save, new file", false, SAVE_FLAGS, SAVE_MODE, NO_ERROR, FILE_CREATED, 0},
        {"save, existing file", true, SAVE_FLAGS, SAVE_MODE, NO_ERROR, FILE_TRUNCATED, 0},
        {"create or open, new", false, 0x11, RW, NO_ERROR, FILE_CREATED, 0},
        {"create or open, existing", true, 0x11, RW, NO_ERROR, FILE_EXISTED, 13},
        {"open only, new", false, 0x01, RO, ERROR_FILE_NOT_FOUND, 0, -1},
        {"open only, existing", true, 0x01, RO, NO_ERROR, FILE_EXISTED, 13},
        {"create only, new", false, 0x10, SAVE_MODE, NO_ERROR, FILE_CREATED, 0},
        {"create only, existing", true, 0x10, SAVE_MODE, ERROR_FILE_EXISTS, 0, 13},
        {"replace only, new", false, 0x02, RW, ERROR_FILE_NOT_FOUND, 0, -1},
        {"replace only, existing", true, 0x02, RW, NO_ERROR, FILE_TRUNCATED, 0},
        {"fail either way", true, 0x00, RW, ERROR_INVALID_PARAMETER, 0, 13},
        {"replace without write access", true, SAVE_FLAGS, RO, ERROR_INVALID_PARAMETER, 0, 13},
        {"unknown access", true, 0x11, 0x3, ERROR_INVALID_PARAMETER, 0, 13},
        {"unknown action", false, 0x13, RW, ERROR_INVALID_PARAMETER, 0, -1},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string index = std::to_string(n++);
        const std::string path = Path("f" + index);
        if (c.exists)
            WriteFile(path.substr(dir_.size() + 1), old);
        HFILE h = NEW_HANDLE;
        ULONG action = 99;
        EXPECT_EQ(DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, c.flags, c.mode, nullptr),
                  c.rc);
        EXPECT_EQ(action, c.action);
        if (c.rc == NO_ERROR) {
            EXPECT_GE(h, 3u);
            EXPECT_TRUE(IsPrivate(static_cast<int>(h)));
            EXPECT_EQ(DosClose(h), NO_ERROR);
        } else {
            EXPECT_EQ(h, NEW_HANDLE);
        }
        if (c.sizeAfter < 0)
            EXPECT_FALSE(fs::exists(path));
        else
            EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(c.sizeAfter));
    }
}

TEST_F(DosOpenTest, SavedFileReadsBackAndReplacesTheOldOne)
{
    const std::string path = Path("report.txt");
    WriteFile("report.txt", Pattern(50000));
    const std::string text = "first line\r\nsecond line\r\n";
    HFILE h = NEW_HANDLE;
    ULONG action = 0, done = 0;
    ASSERT_EQ(DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, SAVE_FLAGS, SAVE_MODE, nullptr),
              NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    EXPECT_EQ(DosWrite(h, text.data(), static_cast<ULONG>(text.size()), &done), NO_ERROR);
    EXPECT_EQ(done, text.size());
    EXPECT_EQ(DosClose(h), NO_ERROR);

    ASSERT_EQ(DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READONLY, nullptr),
              NO_ERROR);
    EXPECT_EQ(ReadAll(h), text);
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

TEST_F(DosOpenTest, NewFilesTakeModeFromUmaskAttributeAndSize)
{
    mode_t savedMask = umask(027);
    const struct {
        const char *name;
        ULONG attribute;
        ULONG size;
        mode_t mode;
    } cases[] = {
        {"normal", FILE_NORMAL, 0, 0640},
        {"readonly", FILE_READONLY, 0, 0440},
        {"sized", FILE_NORMAL, 4096, 0640},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HFILE h = NEW_HANDLE;
        ULONG action = 0, done = 0;
        ASSERT_EQ(DosOpen(Path(c.name).c_str(), &h, &action, c.size, c.attribute, SAVE_FLAGS,
                          SAVE_MODE, nullptr),
                  NO_ERROR);
        EXPECT_EQ(action, FILE_CREATED);
        // A read-only attribute binds later openers, not the one that created the file.
        EXPECT_EQ(DosWrite(h, "abc", 3, &done), NO_ERROR);
        EXPECT_EQ(DosClose(h), NO_ERROR);
        struct stat st;
        ASSERT_EQ(stat(Path(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(static_cast<ULONG>(st.st_size), std::max<ULONG>(c.size, 3));
    }
    umask(savedMask);
}

TEST_F(DosOpenTest, OpenFailuresNameTheCause)
{
    WriteFile("plain", "x");
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    const struct {
        const char *what;
        std::string path;
        ULONG flags;
        ULONG mode;
        APIRET rc;
    } cases[] = {
        {"directory for writing", Path("dir"), SAVE_FLAGS, SAVE_MODE, ERROR_ACCESS_DENIED},
        {"directory for reading", Path("dir"), 0x01, OPEN_ACCESS_READONLY, ERROR_ACCESS_DENIED},
        {"under a plain file", Path("plain/x"), SAVE_FLAGS, SAVE_MODE, ERROR_PATH_NOT_FOUND},
        {"in a missing directory", Path("missing/x"), SAVE_FLAGS, SAVE_MODE, ERROR_PATH_NOT_FOUND},
        {"name too long", Path(std::string(300, 'n')), SAVE_FLAGS, SAVE_MODE,
         ERROR_FILENAME_EXCED_RANGE},
        {"empty name", "", 0x01, OPEN_ACCESS_READONLY, ERROR_FILE_NOT_FOUND},
        // Read-only even for root: the kernel has no writer for this attribute.
        {"read-only kernel attribute", "/sys/kernel/uevent_seqnum", 0x01, OPEN_ACCESS_WRITEONLY,
         ERROR_ACCESS_DENIED},
        // Only where permissions bind: root passes them.
        {"read-only file", Path("readonly"), 0x01, OPEN_ACCESS_WRITEONLY, ERROR_ACCESS_DENIED},
    };
    WriteFile("readonly", "x");
    chmod(Path("readonly").c_str(), 0444);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path.starts_with("/sys/") && access(c.path.c_str(), F_OK) != 0)
            continue;
        if (c.path == Path("readonly") && geteuid() == 0)
            continue;
        HFILE h = NEW_HANDLE;
        ULONG action = 99;
        EXPECT_EQ(DosOpen(c.path.c_str(), &h, &action, 0, FILE_NORMAL, c.flags, c.mode, nullptr),
                  c.rc);
        EXPECT_EQ(h, NEW_HANDLE);
        EXPECT_EQ(action, 0u);
    }
    HFILE h = NEW_HANDLE;
    ULONG action = 0;
    EXPECT_EQ(DosOpen(nullptr, &h, &action, 0, 0, 0x01, 0, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosOpen(Path("plain").c_str(), nullptr, &action, 0, 0, 0x01, 0, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosOpen(Path("plain").c_str(), &h, nullptr, 0, 0, 0x01, 0, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(DosOpenTest, FifoWithoutWriterDoesNotBlock)
{
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    HFILE h = NEW_HANDLE;
    ULONG action = 0, got = 99;
    ASSERT_EQ(DosOpen(Path("fifo").c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READONLY, nullptr),
              NO_ERROR);
    char buf[4];
    EXPECT_EQ(DosRead(h, buf, sizeof buf, &got), NO_ERROR);
    EXPECT_EQ(got, 0u);
    DosClose(h);
}

// ------------------------------------------------ DosOpen with a safe replace

constexpr ULONG REPLACE_MODE = SAVE_MODE | OPEN_FLAGS_REPLACE_SAFELY;
constexpr uid_t NOBODY = 65534;

class SafeReplaceTest : public TempDir {
protected:
    // The names in a folder, sorted.
    std::vector<std::string> Names(const std::string &folder) const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Contents(const std::string &path) const
    {
        HFILE h = NEW_HANDLE;
        ULONG action = 0;
        if (DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY, nullptr) != NO_ERROR)
            return "<cannot open>";
        std::string all = ReadAll(h);
        DosClose(h);
        return all;
    }
    mode_t Mode(const std::string &path) const
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // Opens name for a safe replace and writes text; the handle stays open.
    APIRET Write(const std::string &name, const std::string &text, HFILE *h, ULONG *action)
    {
        ULONG done = 0;
        APIRET rc =
            DosOpen(name.c_str(), h, action, 0, FILE_NORMAL, SAVE_FLAGS, REPLACE_MODE, nullptr);
        if (rc != NO_ERROR)
            return rc;
        return DosWrite(*h, text.data(), static_cast<ULONG>(text.size()), &done);
    }
    // Runs check in a forked child as an ordinary user: permissions bind there
    // even when the tests run as root. The folder is handed to that user.
    std::string AsOrdinaryUser(const std::function<std::string()> &check)
    {
        if (geteuid() == 0) {
            for (const auto &entry : fs::recursive_directory_iterator(dir_))
                lchown(entry.path().c_str(), NOBODY, NOBODY);
            lchown(dir_.c_str(), NOBODY, NOBODY);
        }
        return InChild([&] {
            if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
                return std::string("cannot become an ordinary user");
            return check();
        });
    }
};

TEST_F(SafeReplaceTest, TheOldFileStaysUntilTheCommitThenTheNewOneTakesItsPlace)
{
    const std::string path = Path("report.txt");
    WriteFile("report.txt", Pattern(11500));
    chmod(path.c_str(), 0640);
    if (geteuid() == 0)
        chown(path.c_str(), NOBODY, NOBODY);
    mode_t savedMask = umask(022);
    HFILE h = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(Write(path, "new text\r\n", &h, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    EXPECT_TRUE(IsPrivate(static_cast<int>(h)));
    EXPECT_EQ(Contents(path), Pattern(11500)) << "written, not yet committed";
    EXPECT_EQ(Names(dir_).size(), 2u) << "the new file lies beside the old one";
    EXPECT_EQ(DosCommitFile(h), NO_ERROR);
    EXPECT_EQ(Contents(path), "new text\r\n");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"report.txt"});
    EXPECT_EQ(Mode(path), 0640u) << "the old file's permission bits, not the umask's";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, NOBODY) << "and its owner, where the process may give it";
    }
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(Contents(path), "new text\r\n");
    umask(savedMask);
}

TEST_F(SafeReplaceTest, ClosedWithoutACommitNothingChanges)
{
    WriteFile("old.txt", "old contents\n");
    const struct {
        const char *what;
        std::string name;
        std::vector<std::string> after;
    } cases[] = {
        {"an existing file", Path("old.txt"), {"old.txt"}},
        {"a new file", Path("new.txt"), {"old.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HFILE h = NEW_HANDLE;
        ULONG action = 0;
        ASSERT_EQ(Write(c.name, Pattern(30000), &h, &action), NO_ERROR);
        EXPECT_EQ(DosClose(h), NO_ERROR);
        EXPECT_EQ(Names(dir_), c.after);
        EXPECT_EQ(Contents(Path("old.txt")), "old contents\n");
    }
    // A handle reused by DosDupHandle is closed too: its new file goes.
    HFILE h = NEW_HANDLE, other = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(Write(Path("old.txt"), "lost", &h, &action), NO_ERROR);
    ASSERT_EQ(DosDupHandle(0, &other), NO_ERROR);
    ASSERT_EQ(DosDupHandle(other, &h), NO_ERROR);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"old.txt"});
    DosClose(h);
    DosClose(other);
}

TEST_F(SafeReplaceTest, NewFilesTakeTheUmask)
{
    mode_t savedMask = umask(027);
    HFILE h = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(Write(Path("new.txt"), "abc", &h, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_CREATED);
    EXPECT_FALSE(fs::exists(Path("new.txt")));
    EXPECT_EQ(DosCommitFile(h), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(Contents(Path("new.txt")), "abc");
    EXPECT_EQ(Mode(Path("new.txt")), 0640u);
    umask(savedMask);
}

TEST_F(SafeReplaceTest, ALinkIsFollowedAndStays)
{
    ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
    WriteFile("real/report.txt", "old\n");
    ASSERT_EQ(symlink("real/report.txt", Path("relative").c_str()), 0);
    ASSERT_EQ(symlink(Path("relative").c_str(), Path("absolute").c_str()), 0);
    ASSERT_EQ(symlink("real/missing.txt", Path("dangling").c_str()), 0);
    const struct {
        const char *link;
        const char *target;
    } cases[] = {
        {"relative", "real/report.txt"},
        {"absolute", "real/report.txt"},  // a link to a link
        {"dangling", "real/missing.txt"},  // the file it names is made
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const std::string text = std::string("through ") + c.link + "\n";
        HFILE h = NEW_HANDLE;
        ULONG action = 0;
        ASSERT_EQ(Write(Path(c.link), text, &h, &action), NO_ERROR);
        EXPECT_EQ(DosCommitFile(h), NO_ERROR);
        EXPECT_EQ(DosClose(h), NO_ERROR);
        EXPECT_TRUE(fs::is_symlink(Path(c.link)));
        EXPECT_EQ(Contents(Path(c.target)), text);
    }
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"absolute", "dangling", "real", "relative"}));
    EXPECT_EQ(Names(Path("real")), (std::vector<std::string>{"missing.txt", "report.txt"}));
}

// A device cannot be replaced by a file, and its folder must not get one.
TEST_F(SafeReplaceTest, ADeviceIsWrittenInPlace)
{
    const auto before = Names("/dev");
    HFILE h = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(Write("/dev/null", "gone\n", &h, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    EXPECT_EQ(DosCommitFile(h), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(Names("/dev"), before);
    EXPECT_EQ(Write("/dev/full", "full\n", &h, &action), ERROR_DISK_FULL);
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

// A folder that takes no new file: the file itself is written in place, as
// nothing else can be done; a new file cannot be made at all.
TEST_F(SafeReplaceTest, AReadOnlyFolderWithAWritableFile)
{
    WriteFile("report.txt", Pattern(11500));
    chmod(dir_.c_str(), 0555);
    EXPECT_EQ(AsOrdinaryUser([&] {
                  HFILE h = NEW_HANDLE;
                  ULONG action = 0;
                  CHILD_EXPECT(Write(Path("report.txt"), "in place\n", &h, &action) == NO_ERROR);
                  CHILD_EXPECT(action == FILE_TRUNCATED);
                  CHILD_EXPECT(DosCommitFile(h) == NO_ERROR);
                  CHILD_EXPECT(DosClose(h) == NO_ERROR);
                  CHILD_EXPECT(Write(Path("new.txt"), "x", &h, &action) == ERROR_ACCESS_DENIED);
                  return std::string();
              }),
              "");
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(Contents(Path("report.txt")), "in place\n");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"report.txt"});
}

// Replacing a file that may not be written would go round its permissions.
TEST_F(SafeReplaceTest, AReadOnlyFileIsNotReplaced)
{
    WriteFile("report.txt", "kept\n");
    chmod(Path("report.txt").c_str(), 0444);
    EXPECT_EQ(AsOrdinaryUser([&] {
                  HFILE h = NEW_HANDLE;
                  ULONG action = 0;
                  CHILD_EXPECT(Write(Path("report.txt"), "new\n", &h, &action) ==
                               ERROR_ACCESS_DENIED);
                  return std::string();
              }),
              "");
    EXPECT_EQ(Contents(Path("report.txt")), "kept\n");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"report.txt"});
}

// A file size limit stops the write part-way. Its signal, SIGXFSZ, would end
// the process by default; the write reports the failure instead.
TEST_F(SafeReplaceTest, AWriteStoppedPartWayLeavesTheOldFile)
{
    WriteFile("report.txt", Pattern(11500));
    EXPECT_EQ(InChild([&] {
                  rlimit limit = {4096, 4096};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  HFILE h = NEW_HANDLE;
                  ULONG action = 0;
                  CHILD_EXPECT(Write(Path("report.txt"), Pattern(20000), &h, &action) ==
                               ERROR_WRITE_FAULT);
                  CHILD_EXPECT(DosClose(h) == NO_ERROR);
                  sigset_t pending;
                  sigpending(&pending);
                  CHILD_EXPECT(!sigismember(&pending, SIGXFSZ));
                  return std::string();
              }),
              "");
    EXPECT_EQ(Contents(Path("report.txt")), Pattern(11500));
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"report.txt"});
}

TEST_F(SafeReplaceTest, OnlyWithReplaceAndOnlyOnGoodHandles)
{
    HFILE h = NEW_HANDLE;
    ULONG action = 0;
    EXPECT_EQ(DosOpen(Path("x").c_str(), &h, &action, 0, FILE_NORMAL, 0x11, REPLACE_MODE, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosOpen(Path("x").c_str(), &h, &action, 0, FILE_NORMAL, 0x02, REPLACE_MODE, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosOpen(dir_.c_str(), &h, &action, 0, FILE_NORMAL, SAVE_FLAGS, REPLACE_MODE, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosOpen(Path("missing/x").c_str(), &h, &action, 0, FILE_NORMAL, SAVE_FLAGS,
                      REPLACE_MODE, nullptr),
              ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(Names(dir_).empty());
    EXPECT_EQ(DosCommitFile(NEW_HANDLE), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCommitFile(0x7FFFFF00), ERROR_INVALID_HANDLE);
}
