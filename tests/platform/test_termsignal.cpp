// SIGTERM and SIGINT: each ends the loop with WM_QUIT, and ends the process
// with its started programs when the window thread is stuck.
#include "wintest.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Sends SIGTERM and SIGINT to a process with a message queue and checks both ways out. The first
// test raises them in its own process and must get WM_QUIT from the loop with its window intact.
// The second signals a fresh copy of this program that never reads its queue, expects exit status
// 0, and then looks in /proc for the program that copy had started. The copy passes that program's
// process number through a file, which also tells the parent when to send the signal.
class QuitSignals : public WindowTest {};

TEST_F(QuitSignals, EndTheLoopAndLeaveTheWindows)
{
    HWND top = Own(WinCreateWindow(HWND_DESKTOP, "Recorder", "top", WS_VISIBLE, 100, 100, 300, 200,
                                   NULLHANDLE, HWND_TOP, 7, nullptr, nullptr));
    ASSERT_NE(top, NULLHANDLE);
    QMSG qmsg;
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ASSERT_EQ(raise(sig), 0);
        // The second round shows that one WM_QUIT does not use up the queue: WinGetMsg must return
        // FALSE again for the next signal.
        EXPECT_FALSE(WinGetMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0));
        EXPECT_EQ(qmsg.msg, ULONG(WM_QUIT));
    }
    EXPECT_TRUE(WinIsWindow(TestAnchor, top));
}

// Run in a fresh copy of this test program by the test below: the window
// thread busy for good, with a started program running.
TEST(FreshProcess, DISABLED_StuckWindowThread)
{
    const char *ready = getenv("GANTREL_STUCK_READY");
    if (!ready)
        GTEST_SKIP() << "run by QuitSignals.EndAProgramWhoseWindowThreadIsStuck";
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    char name[] = "/bin/sleep", inputs[] = "300";
    STARTDATA sd = {};
    sd.PgmName = name;
    sd.PgmInputs = reinterpret_cast<PBYTE>(inputs);
    ULONG session = 0, pid = 0;
    DosStartSession(&sd, &session, &pid);
    std::ofstream(ready) << pid;
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(QuitSignals, EndAProgramWhoseWindowThreadIsStuck)
{
    char dir[] = "/tmp/gantrel-stuck-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string ready = std::string(dir) + "/ready";
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // Without this the SIGINT round would read the number left by the SIGTERM round and signal
        // too early.
        unlink(ready.c_str());
        pid_t child = fork();
        if (child == 0) {
            setenv("GANTREL_STUCK_READY", ready.c_str(), 1);
            execl("/proc/self/exe", "test",
                  "--gtest_filter=FreshProcess.DISABLED_StuckWindowThread",
                  "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
            _exit(127);
        }
        pid_t started = 0;
        for (int i = 0; i < 3000 && started == 0; ++i) {
            // A missing or still empty file leaves started at 0, and the loop tries again for up
            // to 30 s.
            std::ifstream in(ready);
            if (!(in >> started))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(started, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the stuck procedure
        kill(child, sig);
        int status = -1;
        pid_t waited = 0;
        for (int i = 0; i < 3000 && waited == 0; ++i) {
            waited = waitpid(child, &status, WNOHANG);
            if (waited == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // waited stays 0 on this path, so the child is cleaned up and the assertion below still
        // fails.
        if (waited == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_EQ(waited, child) << "still running 30 s after the signal";
        // The process must exit by itself with status 0; death by the signal's default action
        // would fail WIFEXITED.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        bool gone = false;
        for (int i = 0; i < 1000 && !gone; ++i) {
            std::ifstream stat("/proc/" + std::to_string(started) + "/stat");
            std::string line;
            // A zombie counts as gone, since collecting it is up to whichever process inherited
            // it.
            gone = !std::getline(stat, line) || line[line.rfind(')') + 2] == 'Z';
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << "the started program outlived the process";
        if (!gone)
            kill(started, SIGKILL);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
