// Save of a 64 MiB view (written beside the old file, flushed, renamed into
// place) against cp of a file of the same size followed by sync of the copy.
#include "compare.h"
#include "fileio.h"
#include "gantrel.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

extern char **environ;

static HWND Client;
static std::string Dir;

// Each run starts with nothing waiting to be written back, for ours and cp alike.
static void Settle(benchmark::State &state)
{
    state.PauseTiming();
    sync();
    state.ResumeTiming();
}

static void BM_SaveReportView(benchmark::State &state)
{
    std::string path = Dir + "/saved.txt";
    for (auto _ : state) {
        Settle(state);
        SaveReportView(Client, ReportView, path.c_str());
    }
    state.counters["bytes"] = std::filesystem::file_size(path);
}

static void Run(char **argv)
{
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) == 0)
        waitpid(pid, nullptr, 0);
}

// The peer of a save that is on the disk when it returns: cp, then sync of
// the copy.
static void BM_CpSync(benchmark::State &state)
{
    std::string from = Dir + "/source.txt", to = Dir + "/copied.txt";
    char *cp[] = {(char *)"cp", from.data(), to.data(), nullptr};
    char *sync[] = {(char *)"sync", to.data(), nullptr};
    for (auto _ : state) {
        Settle(state);
        Run(cp);
        Run(sync);
    }
}

// The steps of a save, each on its own, to show where the time goes.
static void BM_StepFormatLength(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            WinSendMsg(ReportView, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)));
}

static const ULONG PIECE = 65536;

static void BM_StepExportInPieces(benchmark::State &state)
{
    std::string buffer(PIECE, '\0');
    for (auto _ : state) {
        IPT start = 0;
        ULONG left = LONGFROMMR(
            WinSendMsg(ReportView, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)));
        WinSendMsg(ReportView, MLM_SETIMPORTEXPORT, MPFROMP(buffer.data()), MPFROMLONG(PIECE));
        while (left > 0 && WinSendMsg(ReportView, MLM_EXPORT, MPFROMP(&start), MPFROMP(&left)))
            ;
    }
}

static void BM_StepWriteInPieces(benchmark::State &state)
{
    const size_t size = std::filesystem::file_size(Dir + "/source.txt");
    std::string piece(PIECE, 'x');
    std::string path = Dir + "/written.txt";
    for (auto _ : state) {
        HFILE file;
        if (OpenFileForSave(path.c_str(), &file) != 0)
            continue;
        for (size_t at = 0; at < size; at += PIECE)
            WriteBuffer(file, std::min<size_t>(PIECE, size - at), piece.data());
        CloseSavedFile(file, TRUE);
    }
}

#define RUNS Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)
BENCHMARK(BM_StepFormatLength)->RUNS;
BENCHMARK(BM_StepExportInPieces)->RUNS;
BENCHMARK(BM_StepWriteInPieces)->RUNS;
BENCHMARK(BM_SaveReportView)->RUNS;
BENCHMARK(BM_CpSync)->RUNS;

int main(int argc, char **argv)
{
    Client = StartProgramWindow();
    if (!Client)
        return 1;
    Dir = (std::filesystem::temp_directory_path() / "gantrel-bench-XXXXXX").string();
    if (!mkdtemp(Dir.data()))
        return 1;
    std::string line = "  0x0000fed00000-0x0000fed003ff : HPET 0  (PNP0103)\n";
    std::string text;
    while (text.size() + line.size() <= (64u << 20))
        text += line;
    for (size_t at = 0; at < text.size(); at += 65536) {
        std::string piece = text.substr(at, 65536);
        WinSendMsg(ReportView, MLM_INSERT, MPFROMP(piece.c_str()), MPVOID);
    }
    // The file cp copies has the size that Save writes: LF as CR LF.
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    std::ofstream(Dir + "/source.txt", std::ios::binary) << crlf;
    int result = RunComparisons(argc, argv, {{"BM_SaveReportView", "BM_CpSync", 2.0}});
    std::filesystem::remove_all(Dir);
    return result;
}
