// Peak memory of Edit -> Select All and Edit -> Copy on a 64 MiB view, each
// measured in a fresh process, beside the size of the text itself. The view's
// own memory (its text, line index and undo) is the baseline: what the two
// commands add on top of it is the figure, held to at most 3 times the text.
//
// Run: bench_copy                     (offscreen)
//      DISPLAY=:N QT_QPA_PLATFORM=xcb bench_copy   (a real X server, which
//      has a primary selection as well as the clipboard)
#include "compare.h"
#include "gantrel.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t MiB = 1 << 20;

// The peak resident size starts again from the current size.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void Settle(HWND client)
{
    QMSG qmsg;
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (WinPeekMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE))
            WinDispatchMsg(AnchorBlock, &qmsg);
    }
    (void)client;
}

// In the child: fills the view, then runs the commands and prints the peaks.
int Measure(std::size_t size)
{
    HWND client = StartProgramWindow();
    std::string line = "  0x0000fed00000-0x0000fed003ff : HPET 0  (PNP0103)\n";
    std::string piece;
    while (piece.size() + line.size() < 65536)
        piece += line;
    for (std::size_t at = 0; at < size; at += piece.size())
        WinSendMsg(ReportView, MLM_INSERT, MPFROMP(piece.c_str()), MPVOID);
    std::size_t length = LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    piece.clear();
    piece.shrink_to_fit();
    Settle(client);
    ResetPeak();
    long base = StatusKiB("VmRSS:");
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(IDM_SELECTALL), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    Settle(client);
    long afterSelect = StatusKiB("VmHWM:");
    WinSendMsg(client, WM_COMMAND, MPFROMSHORT(IDM_COPY), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    Settle(client);
    long afterCopy = StatusKiB("VmHWM:");
    std::printf("%zu %ld %ld %ld\n", length, base, afterSelect, afterCopy);
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return Measure(std::strtoull(argv[2], nullptr, 10) * MiB);
    const std::size_t sizes[] = {64};
    std::printf("%-10s %12s %14s %14s %14s %8s  %s\n", "text", "view (MiB)", "select (MiB)",
                "copy (MiB)", "peak (MiB)", "x text", "target");
    for (std::size_t mib : sizes) {
        std::string command = std::string(argv[0]) + " --child " + std::to_string(mib);
        FILE *child = popen(command.c_str(), "r");
        std::size_t length = 0;
        long base = 0, select = 0, copy = 0;
        if (!child || std::fscanf(child, "%zu %ld %ld %ld", &length, &base, &select, &copy) != 4) {
            std::printf("%zu MiB: the measuring process failed\n", mib);
            if (child)
                pclose(child);
            continue;
        }
        pclose(child);
        double text = double(length) / MiB;
        double added = (copy - base) / 1024.0;
        std::printf("%-10s %12.1f %14.1f %14.1f %14.1f %8.2f  <= 3x: %s\n",
                    (std::to_string(mib) + " MiB").c_str(), base / 1024.0, (select - base) / 1024.0,
                    (copy - select) / 1024.0, added, added / text,
                    added <= 3 * text ? "met" : "MISSED");
    }
    return 0;
}
