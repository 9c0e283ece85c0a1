// Shared by the control-program file tests: the flags the program saves
// with, checks on descriptors, a check run in a forked child, test data, a
// timer that interrupts every blocking call, and a folder of one's own.
#pragma once
#include "bsedos.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// What the program passes when it saves: create or replace, write only, private.
inline constexpr ULONG SAVE_FLAGS = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
inline constexpr ULONG SAVE_MODE =
    OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_WRITEONLY;

inline bool IsPrivate(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC);
}

inline bool SameFile(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
        sa.st_ino == sb.st_ino;
}

inline bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Runs a check in a forked child, so that it may close or redirect the
// standard handles or change limits; returns what went wrong, empty if nothing.
inline std::string InChild(const std::function<std::string()> &check)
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

inline std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

inline std::string ReadAll(HFILE h)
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
