// Starting programs with redirected standard output, the way the report runner does.
#include "bsedos.h"
#include "bsesess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts small scripts and system programs through DosStartSession and checks what they print,
// which descriptors they get and leave behind, and how they are collected once they end. Most
// tests go through RunWithOutputCaptured, then look in /proc to tell a running process from a
// zombie or one that is gone. Two cases need a process that starts out in a special state, so a
// test forks, executes this same program with a filter and compares the line it reports on handle
// 2.
constexpr const char *SCRIPT_ENV = "GANTREL_SESSION_TEST_PROGRAM";

// endOfFile stays false when the wait times out or a read fails, so output that looks complete can
// still be told from a run that was cut off.
struct CapturedRun {
    APIRET startRc = 0;
    ULONG pid = 0;
    std::string output;
    bool endOfFile = false;
};

// The report runner's sequence: save handle 1, point it at a new pipe, start
// the program, drop the write end, restore handle 1, read 256 bytes at a time
// to end of file. A read that would wait 20 s ends the run without end of file.
CapturedRun RunWithOutputCaptured(const std::string &name, const char *inputs,
                                  STARTDATA *sdOut = nullptr)
{
    CapturedRun run;
    // NEW_HANDLE asks for a fresh handle, while one = 1 names the handle to be replaced. The same
    // variable serves again below to put the saved output back.
    HFILE saved = NEW_HANDLE, r = NEW_HANDLE, w = NEW_HANDLE, one = 1;
    DosDupHandle(1, &saved);
    DosCreatePipe(&r, &w, 256);
    DosDupHandle(w, &one);

    char pgmName[256];
    snprintf(pgmName, sizeof pgmName, "%s", name.c_str());
    STARTDATA sd = {};
    sd.Length = 60;
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_FORE;
    sd.TraceOpt = SSF_TRACEOPT_NONE;
    sd.PgmName = pgmName;
    sd.PgmInputs = reinterpret_cast<PBYTE>(const_cast<char *>(inputs));
    sd.InheritOpt = SSF_INHERTOPT_PARENT;
    sd.SessionType = SSF_TYPE_WINDOWABLEVIO;
    sd.PgmControl = SSF_CONTROL_MINIMIZE;
    // Only these three fields are taken from the caller's record; whatever else it sets is
    // ignored.
    if (sdOut) {
        sd.Environment = sdOut->Environment;
        sd.ObjectBuffer = sdOut->ObjectBuffer;
        sd.ObjectBuffLen = sdOut->ObjectBuffLen;
    }
    ULONG session = 0;
    run.startRc = DosStartSession(&sd, &session, &run.pid);

    // Both copies of the write end, w and handle 1, must be gone from this process before the loop
    // reads. A pipe reports end of file only after its last write end closes, so a copy kept here
    // would turn every run into a 20 s timeout.
    DosClose(w);
    DosDupHandle(saved, &one);
    DosClose(saved);

    char buf[257];
    for (;;) {
        // The handle goes to poll as it is, which relies on the layer's handles being descriptor
        // numbers. A pipe whose writers are all gone also counts as ready, so the loop gets to the
        // read that returns nothing.
        pollfd ready = {static_cast<int>(r), POLLIN, 0};
        int polled;
        // A signal handler running in this process interrupts poll, as can happen in
        // RunReportWithOwnChildHandler. That is no timeout, so the wait starts again with its full
        // 20 s.
        do
            polled = poll(&ready, 1, 20000);
        while (polled == -1 && errno == EINTR);
        if (polled != 1)
            break;
        ULONG got = 0;
        if (DosRead(r, buf, 256, &got) != NO_ERROR)
            break;
        if (got == 0) {
            run.endOfFile = true;
            break;
        }
        // Appending by length keeps zero bytes, which the report test sends on purpose.
        run.output.append(buf, got);
    }
    DosClose(r);
    return run;
}

void WriteScript(const std::string &path, const std::string &body)
{
    // The unnamed stream is destroyed at the end of this statement, so the script is written out
    // and closed before anyone tries to execute it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
}

std::string ExecutableDirectory()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::map<int, std::string> OpenDescriptors(const std::string &dir = "/proc/self/fd")
{
    std::vector<int> fds;
    // The listing opens a descriptor of its own, which shows up in /proc/self/fd. Numbers are
    // collected first and the links read after the iterator is gone, so that descriptor no longer
    // resolves and is left out.
    for (const auto &entry : fs::directory_iterator(dir))
        fds.push_back(std::stoi(entry.path().filename()));
    std::map<int, std::string> open;
    for (int fd : fds) {
        std::error_code ec;
        fs::path target = fs::read_symlink(dir + "/" + std::to_string(fd), ec);
        if (!ec)
            open[fd] = target.string();
    }
    return open;
}

char ProcessState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return '\0';
    // The process name stands in parentheses and may itself contain blanks or a closing
    // parenthesis, hence the search from the right. In "42 (sleep) S 1" the last parenthesis is at
    // index 9 and the state letter at 11.
    size_t paren = line.rfind(')');
    return paren + 2 < line.size() ? line[paren + 2] : '\0';
}

// Waits until a process has ended: a zombie or gone. False if it still runs after 20 s.
bool AwaitEnded(pid_t pid)
{
    for (int i = 0; i < 2000; ++i) {
        char state = ProcessState(pid);
        if (state == '\0' || state == 'Z')
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Waits until a process is gone, reaped. False if it is still there after 20 s.
bool AwaitGone(pid_t pid)
{
    // A zombie keeps its /proc entry until someone waits for it, so an entry that has vanished
    // shows that the process was collected, not just that it ended.
    for (int i = 0; i < 2000; ++i) {
        if (ProcessState(pid) == '\0')
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A read that reaches end of file: the layer's cue to reap ended programs.
void ReadToEndOfFile()
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    DosCreatePipe(&r, &w, 0);
    // With no write end left, the read below returns zero bytes at once instead of blocking.
    DosClose(w);
    char c;
    ULONG got = 0;
    DosRead(r, &c, 1, &got);
    DosClose(r);
}

// The layer's reaper keeps one descriptor of its own from the first start on,
// and one per program until the program is reaped: start one and see it gone.
void StartReaper()
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    DosCreatePipe(&r, &w, 0);
    char name[] = "/bin/true";
    STARTDATA sd = {};
    sd.PgmName = name;
    ULONG session = 0, pid = 0;
    DosStartSession(&sd, &session, &pid);
    DosClose(r);
    DosClose(w);
    AwaitGone(static_cast<pid_t>(pid));
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the six X in place, so the name can be copied to dir_ only after the
        // call.
        char templ[] = "/tmp/gantrel-session-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        // The descriptor that the layer keeps from its first start on has to exist before a test
        // takes its "before" snapshot, or the later comparison would count it as left open.
        StartReaper();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

}  // namespace

TEST_F(SessionTest, ReportSequenceDeliversEveryByteThenEndOfFile)
{
    const std::string program = dir_ + "/report";
    // The shell's printf repeats its format for each argument, so every argument appears in its
    // own brackets and an empty one would show as []. The 300000 bytes at the end are more than a
    // pipe normally holds, so the program can finish only while the reader drains it.
    WriteScript(program,
                "printf 'line one\\r\\nline two\\n\\000after zero\\r'\n"
                "printf '[%s]' \"$@\" \"$GANTREL_SESSION_PROBE\"\n"
                "head -c 300000 /dev/zero | tr '\\000' z");
    setenv("GANTREL_SESSION_PROBE", "inherited", 1);
    struct stat stdoutBefore;
    ASSERT_EQ(fstat(1, &stdoutBefore), 0);
    const auto before = OpenDescriptors();

    // Leading, trailing and repeated blanks and the tab only separate: three arguments arrive,
    // /DMA, /x and y, and the fourth bracket in the output is the inherited variable.
    CapturedRun run = RunWithOutputCaptured(program, "  /DMA\t/x   y ");

    unsetenv("GANTREL_SESSION_PROBE");
    EXPECT_EQ(run.startRc, NO_ERROR);
    EXPECT_TRUE(run.endOfFile);
    // The layer holds a descriptor for the program until it is reaped, so the descriptor
    // comparison below must wait for this.
    EXPECT_TRUE(AwaitGone(static_cast<pid_t>(run.pid)));
    // The length is given because the text contains a zero byte, where a plain C string would
    // stop: 10 + 9 + 1 + 10 + 1 = 31.
    const std::string expected = std::string("line one\r\nline two\n\0after zero\r", 31) +
        "[/DMA][/x][y][inherited]" + std::string(300000, 'z');
    EXPECT_EQ(run.output.size(), expected.size());
    // Compared inside EXPECT_TRUE, a mismatch does not print both long strings; the size check
    // above gives the first hint.
    EXPECT_TRUE(run.output == expected);
    struct stat stdoutAfter;
    ASSERT_EQ(fstat(1, &stdoutAfter), 0);
    EXPECT_EQ(stdoutAfter.st_ino, stdoutBefore.st_ino) << "standard output restored";
    EXPECT_EQ(OpenDescriptors(), before) << "no handle of the run left open";
}

TEST_F(SessionTest, ProgramInheritsOnlyTheStandardHandles)
{
    // Inheritable, as a descriptor left by other code or by this process's parent may be.
    int stray = open("/dev/null", O_RDONLY);
    // Below 3 it would be one of the standard handles itself, and the check on inherited numbers
    // would prove nothing.
    ASSERT_GE(stray, 3);
    HFILE file = NEW_HANDLE, copy = NEW_HANDLE, r = NEW_HANDLE, w = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(
        DosOpen((dir_ + "/open").c_str(), &file, &action, 0, FILE_NORMAL, 0x12, 0x20C1, nullptr),
        NO_ERROR);
    ASSERT_EQ(DosDupHandle(file, &copy), NO_ERROR);
    ASSERT_EQ(DosCreatePipe(&r, &w, 256), NO_ERROR);

    HFILE saved = NEW_HANDLE, one = 1;
    ASSERT_EQ(DosDupHandle(1, &saved), NO_ERROR);
    ASSERT_EQ(DosDupHandle(w, &one), NO_ERROR);
    char name[] = "/bin/sleep";
    char inputs[] = "30";
    STARTDATA sd = {};
    sd.Length = 60;
    sd.PgmName = name;
    sd.PgmInputs = reinterpret_cast<PBYTE>(inputs);
    sd.InheritOpt = SSF_INHERTOPT_PARENT;
    ULONG session = 0, pid = 0;
    // The result is kept and checked only after handle 1 is back, so a failing assertion neither
    // writes into the pipe nor leaves the test program's output redirected.
    APIRET rc = DosStartSession(&sd, &session, &pid);
    DosDupHandle(saved, &one);
    DosClose(saved);
    ASSERT_EQ(rc, NO_ERROR) << "returned while the program runs on";
    EXPECT_EQ(session, pid);

    // Until the exec is done the child still holds this process's descriptors.
    const std::string childExe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 2000 && fs::read_symlink(childExe).filename() != "sleep"; ++i)
        std::this_thread::sleep_for(10ms);
    // The loader's own descriptors (the libraries it maps) are gone once the
    // program sleeps.
    const std::string childStat = "/proc/" + std::to_string(pid) + "/stat";
    auto sleeping = [&] {
        std::ifstream stat(childStat);
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    };
    for (int i = 0; i < 2000 && !sleeping(); ++i)
        std::this_thread::sleep_for(10ms);
    const std::string childFds = "/proc/" + std::to_string(pid) + "/fd";
    auto inherited = OpenDescriptors(childFds);
    std::set<int> numbers;
    for (const auto &[fd, target] : inherited)
        numbers.insert(fd);
    // The set must match exactly: a missing standard handle fails just as an extra one does.
    EXPECT_EQ(numbers, (std::set<int>{0, 1, 2}));
    // The link of a pipe descriptor carries the pipe's inode number, as in pipe:[1234], and is the
    // same for both ends. Equal text therefore means the same pipe.
    EXPECT_EQ(inherited[1], OpenDescriptors()[static_cast<int>(w)]) << "output goes to the pipe";

    kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(AwaitEnded(static_cast<pid_t>(pid)));
    for (HFILE h : {file, copy, r, w})
        DosClose(h);
    close(stray);
}

TEST_F(SessionTest, ProgramLookupIsBesideThisProgramThenAbsolutePath)
{
    const std::string exeDir = ExecutableDirectory();
    // The process number keeps the file placed beside the executable from clashing with that of
    // another run at the same time.
    const std::string tag = "gantrel-probe-" + std::to_string(getpid());
    const std::string pathDir = dir_ + "/bin", cwdDir = dir_ + "/cwd";
    fs::create_directories(pathDir);
    fs::create_directories(cwdDir);
    // This file lies outside dir_, so TearDown does not remove it; the loop at the end of the test
    // does.
    const std::vector<std::string> besideFiles = {exeDir + "/" + tag + "-a"};
    // Each script prints where it lies, so the output tells which copy was run. The name ending in
    // -a exists twice, beside this program and on PATH.
    WriteScript(besideFiles[0], "printf beside");
    WriteScript(pathDir + "/" + tag + "-a", "printf path");
    WriteScript(pathDir + "/" + tag + "-b", "printf path");
    WriteScript(cwdDir + "/" + tag + "-c", "printf cwd");
    WriteScript(pathDir + "/" + tag + "-g", "printf 'not executable'");
    chmod((pathDir + "/" + tag + "-g").c_str(), 0644);
    // Directories normally carry execute permission, so a lookup that tested only the permission
    // would accept this one.
    fs::create_directories(pathDir + "/" + tag + "-h");

    const struct {
        const char *what;
        std::string name;
        APIRET rc;
        std::string output;
    } cases[] = {
        {"beside this program beats PATH", tag + "-a", NO_ERROR, "beside"},
        {"on PATH", tag + "-b", NO_ERROR, "path"},
        {"current directory never searched", tag + "-c", ERROR_FILE_NOT_FOUND, ""},
        {"a name with a slash is used as written", cwdDir + "/" + tag + "-c", NO_ERROR, "cwd"},
        {"relative path as written", "./" + tag + "-c", NO_ERROR, "cwd"},
        {"a file without execute permission is skipped", tag + "-g", ERROR_FILE_NOT_FOUND, ""},
        {"a directory is no program", tag + "-h", ERROR_FILE_NOT_FOUND, ""},
        {"missing", tag + "-missing", ERROR_FILE_NOT_FOUND, ""},
        {"missing with a slash", dir_ + "/nothing/here", ERROR_FILE_NOT_FOUND, ""},
    };

    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
    const fs::path savedCwd = fs::current_path();
    // The empty first entry and "." both mean the current directory, which holds the -c script.
    // The case that expects it not to be found therefore shows that such entries are passed over,
    // while pathDir, an absolute entry further on, is still searched.
    setenv("PATH", (":.:" + tag + ":cwd:" + pathDir + ":/usr/bin:/bin").c_str(), 1);
    fs::current_path(cwdDir);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CapturedRun run = RunWithOutputCaptured(c.name, "");
        EXPECT_EQ(run.startRc, c.rc);
        EXPECT_EQ(run.output, c.output);
        // This holds for failed starts too: no program received the write end, so closing this
        // process's copies ends the pipe at once.
        EXPECT_TRUE(run.endOfFile);
    }
    // The current directory is inside dir_, so it has to be left before TearDown deletes the tree.
    fs::current_path(savedCwd);
    setenv("PATH", savedPath.c_str(), 1);
    for (const auto &file : besideFiles)
        fs::remove(file);
}

TEST_F(SessionTest, EnvironmentBlockReplacesTheInheritedOne)
{
    const std::string program = dir_ + "/env";
    // The form with "-unset" gives that word only when the variable does not exist, so an
    // inherited value and an empty one both show up as a difference. The script needs no PATH,
    // which the block does not supply, since printf is built into the shell.
    WriteScript(program,
                "printf '%s|%s|%s' \"$FIRST\" \"$SECOND\" \"${GANTREL_SESSION_PROBE-unset}\"");
    setenv("GANTREL_SESSION_PROBE", "inherited", 1);
    // Each entry ends with a zero byte and an extra zero ends the block. The last one written out
    // closes SECOND, and the literal's own terminator is the extra one.
    static const char block[] = "FIRST=1\0SECOND=two words\0";
    STARTDATA sd = {};
    sd.Environment = reinterpret_cast<PBYTE>(const_cast<char *>(block));
    CapturedRun run = RunWithOutputCaptured(program, "", &sd);
    unsetenv("GANTREL_SESSION_PROBE");
    EXPECT_EQ(run.startRc, NO_ERROR);
    EXPECT_EQ(run.output, "1|two words|unset");
}

TEST_F(SessionTest, FailedStartNamesTheProgramAndBadRecordsAreRefused)
{
    char failing[64] = "unchanged";
    STARTDATA sd = {};
    sd.ObjectBuffer = failing;
    // The buffer has room for 64, but the layer is told 8: the 17 characters of the name are cut
    // to 7 plus the terminating zero, giving "NOSUCHP".
    sd.ObjectBuffLen = 8;
    CapturedRun run = RunWithOutputCaptured("NOSUCHPROGRAM.EXE", "/P", &sd);
    EXPECT_EQ(run.startRc, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(run.endOfFile);
    EXPECT_STREQ(failing, "NOSUCHP");

    const std::string plain = dir_ + "/plain-text";
    std::ofstream(plain) << "no interpreter line\n";
    // With execute permission the file passes the lookup, so the failure has to come from the
    // attempt to execute it. A shell would run such a file as a script; the layer must report a
    // bad format.
    chmod(plain.c_str(), 0755);
    EXPECT_EQ(RunWithOutputCaptured(plain, "").startRc, ERROR_BAD_EXE_FORMAT);

    ULONG session = 0, pid = 0;
    EXPECT_EQ(DosStartSession(nullptr, &session, &pid), ERROR_INVALID_PARAMETER);
    STARTDATA empty = {};
    EXPECT_EQ(DosStartSession(&empty, &session, &pid), ERROR_INVALID_PARAMETER);
    char nothing[] = "";
    empty.PgmName = nothing;
    EXPECT_EQ(DosStartSession(&empty, &session, &pid), ERROR_INVALID_PARAMETER);
}

TEST_F(SessionTest, ManyRunsLeaveNoDescriptorsAndNoZombies)
{
    const std::string program = dir_ + "/tiny";
    WriteScript(program, "printf x");
    // The snapshot is taken after one complete run of the same kind, so whatever a first run
    // leaves open for good does not count as a leak.
    CapturedRun warmUp = RunWithOutputCaptured(program, "");
    ASSERT_EQ(warmUp.output, "x");
    ASSERT_TRUE(AwaitGone(static_cast<pid_t>(warmUp.pid)));
    const auto before = OpenDescriptors();

    std::vector<pid_t> started;
    int wrong = 0;
    for (int i = 0; i < 200; ++i) {
        CapturedRun run = RunWithOutputCaptured(program, "");
        // Failures are counted and checked once after the loop, so a fault common to all runs
        // gives one message rather than 200.
        wrong += run.startRc != NO_ERROR || run.output != "x" || !run.endOfFile;
        started.push_back(static_cast<pid_t>(run.pid));
    }
    EXPECT_EQ(wrong, 0);
    // Reaped as each one ends, with no further call into the layer.
    int lingering = 0;
    for (pid_t pid : started)
        lingering += !AwaitGone(pid);
    EXPECT_EQ(lingering, 0);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SessionTest, ProgramThatOutlivesItsOutputIsReapedWhenItEnds)
{
    const std::string program = dir_ + "/lingering";
    // "exec >&-" closes the shell's output before sleep starts, so neither process holds the pipe
    // and the reader sees end of file about 0.3 s before the program ends.
    WriteScript(program, "printf x\nexec >&-\nsleep 0.3");
    CapturedRun run = RunWithOutputCaptured(program, "");
    EXPECT_EQ(run.output, "x");
    EXPECT_TRUE(run.endOfFile);
    // This look has to fall within those 0.3 s.
    EXPECT_NE(ProcessState(static_cast<pid_t>(run.pid)), '\0') << "still running after end of file";
    EXPECT_TRUE(AwaitGone(static_cast<pid_t>(run.pid)));
}

TEST_F(SessionTest, NoChildSignalHandlerIsInstalledAndEndedProgramsAreStillReaped)
{
    struct sigaction before = {};
    sigaction(SIGCHLD, nullptr, &before);
    // The test is meaningful only if no handler was there to begin with.
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    const std::string program = dir_ + "/tiny";
    WriteScript(program, "printf x");
    std::vector<pid_t> started;
    for (int i = 0; i < 20; ++i)
        started.push_back(static_cast<pid_t>(RunWithOutputCaptured(program, "").pid));
    int unreaped = 0;
    for (pid_t pid : started) {
        unreaped += !AwaitGone(pid);
        errno = 0;
        // A second view of the same fact: ECHILD means this process has no such child left to
        // collect. A program that fails both checks adds 2, which is harmless as the sum must be
        // 0.
        unreaped += !(waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD);
    }
    EXPECT_EQ(unreaped, 0);
    struct sigaction after = {};
    sigaction(SIGCHLD, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL) << "the layer left SIGCHLD alone";
    EXPECT_FALSE(after.sa_flags & SA_SIGINFO);
}

TEST_F(SessionTest, WaitChildReportsHowTheProgramEnded)
{
    // For a normal exit codeResult is the exit code, for a death by signal it is the signal
    // number. 200 lies above 127 and would come out negative if the code were treated as a signed
    // byte.
    const struct {
        const char *body;
        ULONG codeTerminate;
        ULONG codeResult;
    } cases[] = {
        {"exit 0", TC_EXIT, 0},
        {"exit 3", TC_EXIT, 3},
        {"exit 200", TC_EXIT, 200},
        {"kill -TERM $$", TC_KILLPROCESS, SIGTERM},
        {"kill -SEGV $$", TC_TRAP, SIGSEGV},
    };
    const std::string program = dir_ + "/ends";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        WriteScript(program, c.body);
        CapturedRun run = RunWithOutputCaptured(program, "");
        ASSERT_EQ(run.startRc, NO_ERROR);
        // Preset to values that no case expects, so a call that reports success without filling
        // them in is noticed.
        RESULTCODES result = {99, 99};
        PID ended = 0;
        // Programs are reaped without any call from here, possibly before this one, so the layer
        // has to keep the result until it is asked for.
        EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &result, &ended, run.pid), NO_ERROR);
        EXPECT_EQ(ended, run.pid);
        EXPECT_EQ(result.codeTerminate, c.codeTerminate);
        EXPECT_EQ(result.codeResult, c.codeResult);
        EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &result, &ended, run.pid),
                  ERROR_WAIT_NO_CHILDREN)
            << "collected once";
    }
}

TEST_F(SessionTest, StopSessionEndsTheProgramAndWhatItStartedInItsGroup)
{
    const std::string program = dir_ + "/parent";
    // The shell records the background sleep's number and then becomes the second sleep through
    // exec, keeping its own number. Without job control the background process stays in the
    // shell's group, which is what the stop must reach.
    WriteScript(program, "sleep 300 & echo $! > " + dir_ + "/grandchild; exec sleep 300");
    HFILE saved = NEW_HANDLE, one = 1, r = NEW_HANDLE, w = NEW_HANDLE;
    DosCreatePipe(&r, &w, 0);
    DosDupHandle(1, &saved);
    DosDupHandle(w, &one);
    char name[256];
    snprintf(name, sizeof name, "%s", program.c_str());
    STARTDATA sd = {};
    sd.PgmName = name;
    ULONG session = 0, pid = 0;
    ASSERT_EQ(DosStartSession(&sd, &session, &pid), NO_ERROR);
    // From here to the closing of w this process gives up its write ends, leaving the started
    // programs as the holders of the pipe. The final read depends on that.
    DosDupHandle(saved, &one);
    DosClose(saved);
    DosClose(w);
    RESULTCODES result = {};
    PID ended = 0;
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &result, &ended, pid),
              ERROR_CHILD_NOT_COMPLETE);
    pid_t grandchild = 0;
    // The shell creates the file before echo fills it, so an empty file counts as not ready and is
    // read again.
    for (int i = 0; i < 2000 && grandchild == 0; ++i) {
        std::ifstream in(dir_ + "/grandchild");
        if (!(in >> grandchild))
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid)) << "a group of its own";

    EXPECT_EQ(DosStopSession(STOP_SESSION_SPECIFIED, session), NO_ERROR);
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &result, &ended, pid), NO_ERROR);
    EXPECT_EQ(result.codeTerminate, TC_KILLPROCESS);
    EXPECT_EQ(result.codeResult, static_cast<ULONG>(SIGKILL));
    // Its parent is dead, so another process has to collect it, at a time this test does not
    // control; a zombie is enough.
    EXPECT_TRUE(AwaitEnded(grandchild));
    char c;
    ULONG got = 1;
    // The read would block while either sleep still had the pipe open. got starts at 1, so the 0
    // must come from the call.
    EXPECT_EQ(DosRead(r, &c, 1, &got), NO_ERROR);
    EXPECT_EQ(got, 0u) << "nothing holds the output any more";
    DosClose(r);
}

TEST_F(SessionTest, ChildrenStartedElsewhereAreLeftToTheirOwner)
{
    pid_t own = fork();
    ASSERT_NE(own, -1);
    if (own == 0)
        _exit(7);
    // The child is already a zombie before the layer does any work, so a layer that waited for any
    // child at all would take it.
    ASSERT_TRUE(AwaitEnded(own));
    const std::string program = dir_ + "/tiny";
    WriteScript(program, "printf x");
    CapturedRun run = RunWithOutputCaptured(program, "");
    ASSERT_TRUE(AwaitEnded(static_cast<pid_t>(run.pid)));
    ReadToEndOfFile();
    run = RunWithOutputCaptured(program, "");
    EXPECT_EQ(run.output, "x");

    int status = 0;
    // Succeeds only if nobody has collected this child yet; otherwise waitpid would return -1.
    EXPECT_EQ(waitpid(own, &status, WNOHANG), own);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

// The two tests below run in a fresh copy of this test program, started by
// the test that follows them; they report on handle 2 what they found.

// Started with handle 1 closed.
TEST(FreshProcess, DISABLED_RunReportWithoutStandardOutput)
{
    // The DISABLED_ prefix keeps this out of normal runs, and without the variable it skips itself
    // when someone enables disabled tests by hand.
    const char *program = getenv(SCRIPT_ENV);
    if (!program)
        GTEST_SKIP() << "run by SessionTest.ReportRunStillEndsWhenStartedWithoutStandardOutput";
    StartReaper();
    const auto before = OpenDescriptors();
    CapturedRun run = RunWithOutputCaptured(program, "/HW");
    AwaitGone(static_cast<pid_t>(run.pid));
    auto after = OpenDescriptors();
    // A good run adds only " eof" and the target of handle 1 to the program's output;
    // "handles-left" appears when the descriptor tables differ.
    std::string report = run.output + (run.endOfFile ? " eof" : " no-eof") +
        (after != before ? " handles-left" : "") + " handle1=" + after[1];
    if (write(2, report.data(), report.size()) < 0)
        FAIL();
}

// Written by the signal handler, hence the type. Signals that arrive close together may merge into
// one, so the count is only compared with zero.
static volatile sig_atomic_t ownChildSignals = 0;

// With a SIGCHLD handler of its own installed before the first start: the
// layer leaves it in place, and it hears of the layer's programs ending.
TEST(FreshProcess, DISABLED_RunReportWithOwnChildHandler)
{
    const char *program = getenv(SCRIPT_ENV);
    if (!program)
        GTEST_SKIP() << "run by SessionTest.OwnChildSignalHandlerIsLeftInPlace";
    struct sigaction own = {};
    own.sa_handler = [](int) { ownChildSignals = ownChildSignals + 1; };
    sigaction(SIGCHLD, &own, nullptr);
    CapturedRun run = RunWithOutputCaptured(program, "/HW");
    bool gone = AwaitGone(static_cast<pid_t>(run.pid));
    // The program can be seen as gone before the handler has run, so the signal gets up to 5 s
    // more.
    for (int i = 0; i < 500 && ownChildSignals == 0; ++i)
        std::this_thread::sleep_for(10ms);
    struct sigaction now = {};
    sigaction(SIGCHLD, nullptr, &now);
    std::string report = run.output + (gone ? " reaped" : " lingering") +
        (now.sa_handler == own.sa_handler ? " kept" : " replaced") +
        (ownChildSignals > 0 ? " heard" : " unheard");
    if (write(2, report.data(), report.size()) < 0)
        FAIL();
}

// Runs one of the tests above in a new process of this program and returns its report.
static std::string RunInFreshProcess(const char *test, const std::string &program, bool closeStdout)
{
    int err[2];
    // Both ends close by themselves at exec. Only the copy that dup2 puts on handle 2 survives,
    // because dup2 does not carry the flag over.
    if (pipe2(err, O_CLOEXEC) != 0)
        return "no pipe";
    // Strings and environment are prepared before the fork, so the child has little to do but
    // arrange its handles and call execl.
    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string filter = std::string("--gtest_filter=FreshProcess.DISABLED_") + test;
    setenv(SCRIPT_ENV, program.c_str(), 1);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        if (closeStdout)
            close(1);
        execl(self.c_str(), self.c_str(), filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    unsetenv(SCRIPT_ENV);
    // With this copy open the loop below would never see end of file.
    close(err[1]);
    std::string report;
    char buf[512];
    for (;;) {
        pollfd ready = {err[0], POLLIN, 0};
        int polled;
        // The 30 s exceed the 20 s after which RunWithOutputCaptured gives up in the child, so a
        // stalled read there can still be reported.
        do
            polled = poll(&ready, 1, 30000);
        while (polled == -1 && errno == EINTR);
        if (polled != 1)
            break;
        ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0)
            break;
        report.append(buf, static_cast<size_t>(n));
    }
    close(err[0]);
    // AwaitEnded only looks at /proc and leaves the zombie for waitpid to collect. A child that is
    // still running is killed first, so that waitpid cannot block for good.
    const bool ended = AwaitEnded(pid);
    if (!ended)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ended)
        return "still running: " + report;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "failed: " + report;
    return report;
}

TEST_F(SessionTest, ReportRunStillEndsWhenStartedWithoutStandardOutput)
{
    const std::string program = dir_ + "/report";
    WriteScript(program, "printf 'report %s' \"$1\"");
    // Handle 1 was closed at the start, and after the run it must lead to /dev/null.
    EXPECT_EQ(RunInFreshProcess("RunReportWithoutStandardOutput", program, true),
              "report /HW eof handle1=/dev/null");
}

TEST_F(SessionTest, OwnChildSignalHandlerIsLeftInPlace)
{
    const std::string program = dir_ + "/report";
    WriteScript(program, "printf 'report %s' \"$1\"");
    EXPECT_EQ(RunInFreshProcess("RunReportWithOwnChildHandler", program, false),
              "report /HW reaped kept heard");
}
