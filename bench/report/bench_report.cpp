// Reports through the whole path (command, tool, pipe, view) against their
// peers: the same tool read through a bare pipe, and the same bytes inserted
// straight into the view.
#include "compare.h"
#include "gantrel.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static HWND Client;
static std::string ToolDir;

static std::string ReportLikeText(size_t size)
{
    std::string text;
    text.reserve(size + 128);
    for (int n = 0; text.size() < size; ++n)
        text += "  " + std::to_string(n % 256) +
                "   IO-APIC   17-fasteoi   ehci_hcd:usb1, uhci_hcd:usb5   0000:00:1d.7\n";
    text.resize(size);
    return text;
}

static void WriteSource(const std::string &name, size_t size)
{
    std::ofstream(ToolDir + "/" + name, std::ios::binary) << ReportLikeText(size);
}

static void SelectSource(const std::string &name)
{
    std::ofstream(ToolDir + "/rmview") << "#!/bin/sh\nexec /bin/cat " << ToolDir << "/" << name
                                       << "\n";
}

static void BM_RunReport(benchmark::State &state, const char *source)
{
    SelectSource(source);
    for (auto _ : state)
        WinSendMsg(Client, WM_COMMAND, MPFROMSHORT(IDM_CLAIMED_DMA), MPVOID);
    ULONG length = LONGFROMMR(WinSendMsg(ReportView, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    state.counters["bytes"] = length;
}

// The peer: start the same tool with its output on a pipe and read to the end.
static void BM_SpawnAndRead(benchmark::State &state, const char *source)
{
    SelectSource(source);
    std::string tool = ToolDir + "/rmview";
    char buffer[65536];
    for (auto _ : state) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return state.SkipWithError("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        char *argv[] = {tool.data(), (char *)"/DMA", nullptr};
        pid_t pid;
        posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        while (read(fds[0], buffer, sizeof buffer) > 0) {
        }
        close(fds[0]);
        waitpid(pid, nullptr, 0);
    }
}

// The peer of throughput: the same bytes straight into the view, 256 at a time.
static void BM_InsertDirect(benchmark::State &state)
{
    std::string text = ReportLikeText(state.range(0));
    char piece[257];
    for (auto _ : state) {
        WinSendMsg(Client, WM_COMMAND, MPFROMSHORT(IDM_CLEAR), MPVOID);
        for (size_t at = 0; at < text.size(); at += 256) {
            size_t n = std::min<size_t>(256, text.size() - at);
            memcpy(piece, text.data() + at, n);
            piece[n] = '\0';
            WinSendMsg(ReportView, MLM_INSERT, MPFROMP(piece), MPVOID);
        }
    }
}

BENCHMARK_CAPTURE(BM_RunReport, 4KiB, "4k")->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_SpawnAndRead, 4KiB, "4k")->Unit(benchmark::kMillisecond)->MinTime(1);
// Big runs are noisy on a shared machine: the comparison takes their medians.
#define THROUGHPUT Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)
BENCHMARK_CAPTURE(BM_RunReport, 16MiB, "16m")->THROUGHPUT;
BENCHMARK(BM_InsertDirect)->Arg(16 << 20)->THROUGHPUT;
BENCHMARK_CAPTURE(BM_RunReport, 64MiB, "64m")->THROUGHPUT;
BENCHMARK(BM_InsertDirect)->Arg(64 << 20)->THROUGHPUT;

int main(int argc, char **argv)
{
    Client = StartProgramWindow();
    ToolDir = InstallStandInTool("exit 0");
    WriteSource("4k", 4096);
    WriteSource("16m", 16 << 20);
    WriteSource("64m", 64 << 20);
    int result = RunComparisons(
        argc, argv,
        {{"BM_RunReport/4KiB", "BM_SpawnAndRead/4KiB", 1.2, 2.0},
         {"BM_RunReport/16MiB", "BM_InsertDirect/16777216", 1.2},
         {"BM_RunReport/64MiB", "BM_InsertDirect/67108864", 1.2}});
    std::filesystem::remove_all(ToolDir);
    return result;
}
