// The anchor block: made, torn down and made again in one process; the
// services fail cleanly without one; Qt's diagnostics stay off stderr.
#include "os2.h"
#include "winwidget.h"

#include <QApplication>
#include <QWidget>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

MRESULT EXPENTRY PlainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Everything written to standard error while body runs.
std::string StandardErrorOf(const std::function<void()> &body)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_NONBLOCK) != 0)
        return "no pipe";
    int saved = dup(2);
    dup2(pipeFds[1], 2);
    body();
    dup2(saved, 2);
    close(saved);
    close(pipeFds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    return out;
}

TEST(AnchorBlock, CanBeMadeAgainAfterTerminateAndNothingWorksWithoutOne)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HAB hab = WinInitialize(0);
        ASSERT_NE(hab, NULLHANDLE);
        EXPECT_EQ(WinInitialize(0), NULLHANDLE);  // one per process at a time
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, NULLHANDLE);
        ASSERT_TRUE(WinRegisterClass(hab, "Plain", PlainWndProc, 0, 0));
        HWND client = NULLHANDLE;
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU;
        HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Plain", "Round", 0,
                                        NULLHANDLE, 0, &client);
        ASSERT_NE(frame, NULLHANDLE);
        EXPECT_TRUE(WinPostMsg(client, WM_USER, MPVOID, MPVOID));
        // Qt speaks through the layer's handler, which keeps it quiet.
        EXPECT_EQ(StandardErrorOf([] {
                      qWarning("a warning");
                      qCritical("a critical message");
                      qDebug("a debug message");
                  }),
                  "");
        // Windows still standing at the end go with the anchor block.
        EXPECT_TRUE(WinDestroyMsgQueue(hmq));
        EXPECT_TRUE(WinTerminate(hab));
        EXPECT_EQ(QApplication::instance(), nullptr);
        EXPECT_FALSE(WinIsWindow(hab, frame));
        EXPECT_EQ(WinpWidget(client), nullptr);
        EXPECT_FALSE(WinTerminate(hab));
    }
    QMSG qmsg;
    EXPECT_FALSE(WinPostMsg(NULLHANDLE, WM_USER, MPVOID, MPVOID));
    EXPECT_FALSE(WinGetMsg(1, &qmsg, NULLHANDLE, 0, 0));
    EXPECT_FALSE(WinRegisterClass(1, "Plain", PlainWndProc, 0, 0));
    EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP, 1,
                              nullptr, nullptr),
              NULLHANDLE);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, NULLHANDLE, "x", "y", 0, MB_OK), ULONG(MBID_ERROR));
    EXPECT_FALSE(WinShowPointer(HWND_DESKTOP, FALSE));
}

}  // namespace
