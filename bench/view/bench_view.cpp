// The report view against its peers, in one run:
//  - 1, 16 and 64 MiB of report text as 256-byte MLM_INSERTs to a real WC_MLE
//    window, against the same pieces sent straight to a plain QsciScintilla
//    (SCI_ADDTEXT). QScintilla's defaults are quadratic on this path, so the
//    peer for the large sizes is a plain QsciScintilla with only
//    SCI_SETMODEVENTMASK 0; the defaults are timed on small sizes to show it.
//  - peak memory (RSS growth) for 64 MiB, each measured in a fresh process;
//  - MLM_SEARCH over 64 MiB for a text that is only at the end, against
//    grep -F -i -m1 on the same bytes in a file.
// Figures only: nothing here fails on a time.
//
// Run: QT_QPA_PLATFORM=offscreen bench_view
#include "os2.h"
#include "winwidget.h"

#include <Qsci/qsciscintilla.h>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Fills a report view and plain editors with the same generated text, times them with Google
// Benchmark and prints the ratios against fixed targets. main first checks for the --memory form,
// in which this same executable acts as a child that fills one view and prints one number. In a
// normal run the insert benchmarks share one desktop window and a cache of cut pieces, and their
// times land in a Collector. PrintSummary looks those times up by benchmark name and starts the
// memory children itself, so it has to follow RunSpecifiedBenchmarks.
extern char **environ;

namespace {

constexpr std::size_t MiB = 1 << 20;
constexpr std::size_t PieceSize = 256;
// Only at the end of the search text, in other case than the pattern.
const char *const EndLine = "IRQ 255  PCI-MSI  Snd_Hda_Intel:Card9\n";
const char *const FindPattern = "SND_HDA_INTEL:CARD9";

std::string ReportText(std::size_t size)
{
    // The last driver equals FindPattern, case aside, up to its final character, so one line in
    // nine is a near miss that the search must reject.
    static const char *const drivers[] = {
        "ehci_hcd:usb1, ehci_hcd:usb2", "i8042",   "acpi",
        "ahci[0000:00:1f.2]",           "nvme0q3", "xhci_hcd",
        "iwlwifi: default queue",       "i915",    "snd_hda_intel:card0"};
    std::string text;
    // The loop overshoots size by less than one line, and a line stays under 100 bytes, so the
    // extra 128 avoid a reallocation.
    text.reserve(size + 128);
    for (unsigned line = 0; text.size() < size; ++line) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "IRQ %3u  IO-APIC  %2u-fasteoi   %s%.*s\n", line % 256,
                      line % 24, drivers[line % 9], int(line % 37),
                      "  .....................................");
        text += buffer;
    }
    // Cuts the last line wherever size falls, then turns its last byte into a newline, so the
    // result has exactly size bytes and still ends a line. size must be above zero, as back()
    // needs a character.
    text.resize(size);
    text.back() = '\n';
    return text;
}

// Zero-terminated pieces, as the report runner hands them to MLM_INSERT.
struct Pieces {
    // Each piece takes a slot of PieceSize + 1 bytes, a short last one too, so piece 2 starts at
    // byte 514.
    std::vector<char> storage;
    // Text bytes in each piece without the zero, for SCI_ADDTEXT, which takes a count.
    std::vector<unsigned short> lengths;
    const char *at(std::size_t i) const { return storage.data() + i * (PieceSize + 1); }
};

Pieces CutIntoPieces(const std::string &text)
{
    Pieces p;
    // Rounds up: 1000 bytes make 4 pieces, the last one of 232 bytes.
    const std::size_t count = (text.size() + PieceSize - 1) / PieceSize;
    // Filling with zeros first is what terminates the pieces, since the copies below write only
    // text bytes.
    p.storage.assign(count * (PieceSize + 1), '\0');
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = std::min(PieceSize, text.size() - i * PieceSize);
        std::memcpy(p.storage.data() + i * (PieceSize + 1), text.data() + i * PieceSize, n);
        p.lengths.push_back(static_cast<unsigned short>(n));
    }
    return p;
}

// Builds the text and its pieces once per size, so benchmarks of equal size insert identical
// bytes. The returned reference stays valid while other sizes are added, because std::map does not
// move its elements.
const Pieces &PiecesOf(std::size_t bytes)
{
    static std::map<std::size_t, Pieces> cache;
    auto it = cache.find(bytes);
    if (it == cache.end())
        it = cache.emplace(bytes, CutIntoPieces(ReportText(bytes))).first;
    return it->second;
}

// One anchor block and a visible owner window for the whole run.
struct Desktop {
    HAB hab = NULLHANDLE;
    HWND owner = NULLHANDLE;
};

Desktop &TheDesktop()
{
    // Runs on the first call only. The queue is created before the window, the order Presentation
    // Manager programs follow.
    static Desktop desk = [] {
        Desktop d;
        d.hab = WinInitialize(0);
        WinCreateMsgQueue(d.hab, 0);
        WinRegisterClass(d.hab, "BenchOwner", WinDefWindowProc, 0, 0);
        d.owner = WinCreateWindow(HWND_DESKTOP, "BenchOwner", "", WS_VISIBLE, 0, 0, 800, 600,
                                  NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
        return d;
    }();
    return desk;
}

// The report view as the program makes it.
HWND CreateView()
{
    Desktop &d = TheDesktop();
    HWND view =
        WinCreateWindow(d.owner, WC_MLE, "", WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, 0,
                        0, 800, 600, d.owner, HWND_TOP, 13, nullptr, nullptr);
    // A writable array, so that sizeof counts the text with its terminating zero: 10 bytes here.
    char font[] = "8.Courier";
    WinSetPresParam(view, PP_FONTNAMESIZE, sizeof font, font);
    WinSendMsg(view, MLM_FORMAT, MPFROMLONG(MLFIE_CFTEXT), MPVOID);
    WinSendMsg(view, MLM_RESETUNDO, MPVOID, MPVOID);
    return view;
}

// A plain QsciScintilla in the same place; quiet: modification events off.
std::unique_ptr<QsciScintilla> CreatePlain(bool quiet)
{
    // The owner widget is the Qt parent, but the unique_ptr decides the lifetime; deleting the
    // editor also takes it off its parent's child list.
    auto editor = std::make_unique<QsciScintilla>(WinpWidget(TheDesktop().owner));
    editor->setGeometry(0, 0, 800, 600);
    editor->show();
    // With an empty mask Scintilla sends no modification notifications, so QScintilla's handlers
    // for them do not run for each piece.
    if (quiet)
        editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0ul);
    return editor;
}

// The message carries only a pointer, so the view has to find the end of each piece by its zero.
void InsertThroughView(HWND view, const Pieces &pieces)
{
    for (std::size_t i = 0; i < pieces.lengths.size(); ++i)
        WinSendMsg(view, MLM_INSERT, MPFROMP(pieces.at(i)), MPVOID);
}

// SCI_ADDTEXT inserts at the caret and moves it past the new text, so the pieces end up in order
// without any positioning.
void InsertIntoPlain(QsciScintilla &editor, const Pieces &pieces)
{
    for (std::size_t i = 0; i < pieces.lengths.size(); ++i)
        editor.SendScintilla(QsciScintillaBase::SCI_ADDTEXT, uintptr_t(pieces.lengths[i]),
                             pieces.at(i));
}

// Handles what is queued and returns once the queue is empty, without waiting. Called after a
// window is destroyed, it keeps leftover messages out of the next timed fill.
void Settle()
{
    QMSG qmsg;
    while (WinPeekMsg(TheDesktop().hab, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE))
        WinDispatchMsg(TheDesktop().hab, &qmsg);
}

// ---- Inserts -----------------------------------------------------------------------

void BM_InsertView(benchmark::State &state)
{
    // The argument is in KiB. The pieces are made before the loop, so generating text is never
    // timed.
    const Pieces &pieces = PiecesOf(std::size_t(state.range(0)) * 1024);
    for (auto _ : state) {
        state.PauseTiming();
        HWND view = CreateView();
        state.ResumeTiming();
        InsertThroughView(view, pieces);
        state.PauseTiming();
        // A fill that dropped text would look fast, so the length is compared with the size asked
        // for.
        if (LONGFROMMR(WinSendMsg(view, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)) !=
            std::size_t(state.range(0)) * 1024)
            state.SkipWithError("view lost text");
        WinDestroyWindow(view);
        Settle();
        // The library stops the timer itself when the loop ends, so the timer has to be running
        // again by then.
        state.ResumeTiming();
    }
}

template <bool Quiet> void BM_InsertQsci(benchmark::State &state)
{
    const Pieces &pieces = PiecesOf(std::size_t(state.range(0)) * 1024);
    for (auto _ : state) {
        state.PauseTiming();
        auto editor = CreatePlain(Quiet);
        state.ResumeTiming();
        InsertIntoPlain(*editor, pieces);
        state.PauseTiming();
        // Destroyed here while the timer is paused; left to the end of the scope, the editor's
        // destruction would be timed.
        editor.reset();
        Settle();
        state.ResumeTiming();
    }
}

// Sizes in KiB. The view and its peer take turns at each size, so that neither
// always runs on a fresh heap.
void RegisterInsertComparisons()
{
    // Benchmarks run in the order they are registered: view then peer at 1 MiB, then at 16, then
    // at 64. The argument becomes part of the name, as in BM_InsertView/16384, which PrintSummary
    // looks up.
    for (int kib : {1024, 16 * 1024, 64 * 1024}) {
        benchmark::RegisterBenchmark("BM_InsertView", BM_InsertView)
            ->Arg(kib)
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_InsertQsciQuiet", BM_InsertQsci<true>)
            ->Arg(kib)
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}
BENCHMARK(BM_InsertQsci<false>)
    ->Name("BM_InsertQsciDefault")
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The separate name keeps these small sizes apart from the large BM_InsertView runs when results
// are looked up.
BENCHMARK(BM_InsertView)
    ->Name("BM_InsertViewSmall")
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Find --------------------------------------------------------------------------

const std::string &SearchText()
{
    // The length of EndLine is taken off first, so the whole is exactly 64 MiB. The generated part
    // ends in a newline, which gives EndLine a line of its own.
    static const std::string text = ReportText(64 * MiB - std::strlen(EndLine)) + EndLine;
    return text;
}

void BM_FindView(benchmark::State &state)
{
    // Static, so the 64 MiB fill happens once, before the timed loop, even if the library calls
    // this function again.
    static HWND view = [] {
        HWND v = CreateView();
        const std::string &text = SearchText();
        // Fills through the byte path in large pieces: the search is timed, not the fill.
        std::string piece;
        for (std::size_t at = 0; at < text.size(); at += 1 * MiB) {
            piece.assign(text, at, 1 * MiB);
            WinSendMsg(v, MLM_INSERT, MPFROMP(piece.c_str()), MPVOID);
        }
        return v;
    }();
    std::string pattern = FindPattern;
    for (auto _ : state) {
        // A match leaves the selection at the end of the text, and a start of -1 means the cursor.
        // Without this reset the next search would not cover the text again.
        WinSendMsg(view, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
        MLE_SEARCHDATA search = {};
        search.cb = 28;
        search.pchFind = pattern.data();
        search.cchFind = SHORT(pattern.size());
        search.iptStart = -1;
        search.iptStop = -1;
        if (!SHORT1FROMMR(
                WinSendMsg(view, MLM_SEARCH, MPFROMLONG(MLFSEARCH_SELECTMATCH), MPFROMP(&search))))
            state.SkipWithError("not found");
    }
}

// Lets main delete the file only if it was made. Calling SearchFile there unasked would write 64
// MiB just to remove it, for instance when a filter leaves grep out.
bool searchFileMade = false;

const std::string &SearchFile()
{
    static const std::string path = [] {
        searchFileMade = true;
        std::string p = "/tmp/gantrel-bench-view-XXXXXX";
        // mkstemp replaces the X characters in place, so p then holds the real name.
        int fd = mkstemp(p.data());
        const std::string &text = SearchText();
        for (std::size_t at = 0; at < text.size();) {
            // write may take fewer bytes than offered, so the loop moves on by what was written.
            // If it fails, the file lacks its end, where the match is, and RunGrep reports no
            // success.
            const ssize_t n = write(fd, text.data() + at, text.size() - at);
            if (n <= 0)
                break;
            at += std::size_t(n);
        }
        close(fd);
        return p;
    }();
    return path;
}

// grep -F -i -m1 as a child process, its output discarded; 0 when it found the text.
int RunGrep(const char *locale)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string lcAll = std::string("LC_ALL=") + locale;
    // The child gets LC_ALL and nothing else, so the caller's other settings cannot change how
    // grep compares. The program itself is still looked up through this process's PATH.
    char *env[] = {lcAll.data(), nullptr};
    char *argv[] = {const_cast<char *>("grep"),
                    const_cast<char *>("-F"),
                    const_cast<char *>("-i"),
                    const_cast<char *>("-m1"),
                    const_cast<char *>(FindPattern),
                    const_cast<char *>(SearchFile().c_str()),
                    nullptr};
    pid_t pid;
    // Stays -1 when the spawn fails; WIFEXITED is false for that value, so the function returns
    // -1, which the caller treats as not found.
    int status = -1;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, argv, env) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_FindGrep(benchmark::State &state, const char *locale)
{
    SearchFile();
    RunGrep(locale);  // the file is in the page cache, as the view's text is in memory
    for (auto _ : state)
        if (RunGrep(locale) != 0)
            state.SkipWithError("grep did not find the text");
}

BENCHMARK(BM_FindView)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is needed because grep works in a child process, whose CPU time is not counted in this
// one.
BENCHMARK_CAPTURE(BM_FindGrep, utf8, "C.UTF-8")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FindGrep, bytes, "C")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Memory, one fresh process per measurement ---------------------------------------

long StatusKiB(const char *field)
{
    // Finds the line that starts with field and reads the number after it; atol skips the padding
    // and stops before the unit. Returns -1 if there is no such line.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

// Child: fills one view of the given kind and prints the RSS growth in bytes.
int MeasureMemory(const std::string &kind, std::size_t mib)
{
    // Cut before the baseline is read, so that the storage of the pieces is already part of it.
    const Pieces &pieces = PiecesOf(mib * MiB);
    TheDesktop();
    HWND view = NULLHANDLE;
    std::unique_ptr<QsciScintilla> plain;
    if (kind == "view")
        view = CreateView();
    else
        plain = CreatePlain(true);
    Settle();
    const long before = StatusKiB("VmRSS:");
    if (view)
        InsertThroughView(view, pieces);
    else
        InsertIntoPlain(*plain, pieces);
    Settle();
    // The high-water mark, not the current size, so memory that the fill used only briefly counts
    // as well.
    const long peak = StatusKiB("VmHWM:");
    std::printf("%ld\n", (peak - before) * 1024);
    return 0;
}

long MemoryGrowth(const char *self, const char *kind, std::size_t mib)
{
    // The path is quoted because popen hands the command to a shell, which would split it at a
    // space.
    std::string command =
        std::string("'") + self + "' --memory " + kind + " " + std::to_string(mib);
    FILE *child = popen(command.c_str(), "r");
    if (!child)
        return -1;
    long growth = -1;
    if (std::fscanf(child, "%ld", &growth) != 1)
        growth = -1;
    pclose(child);
    return growth;
}

// ---- Report --------------------------------------------------------------------------

class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms, cpuMs;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // A failed run is not stored, so get returns -1 for it and the insert table leaves its
            // row out.
            if (run.error_occurred)
                continue;
            // The adjusted times are per iteration in the run's own unit. Dividing by the
            // multiplier gives seconds, so the maps hold milliseconds whatever unit a benchmark
            // uses.
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            ms[run.benchmark_name()] = run.GetAdjustedRealTime() / unit * 1e3;
            cpuMs[run.benchmark_name()] = run.GetAdjustedCPUTime() / unit * 1e3;
        }
    }
    // Wall-clock milliseconds, or CPU milliseconds of this process (children not counted).
    double get(const std::string &prefix, bool cpu = false) const
    {
        // Full names carry suffixes such as /iterations:3/real_time, hence the prefix match. The
        // added slash keeps BM_InsertView from matching BM_InsertViewSmall. Returns -1 if nothing
        // matches.
        for (const auto &[name, value] : cpu ? cpuMs : ms)
            if (name.rfind(prefix + "/", 0) == 0 || name == prefix)
                return value;
        return -1;
    }
};

void PrintSummary(const Collector &c, const char *self)
{
    std::printf(
        "\nInserts of 256 bytes (ms; peer: plain QsciScintilla with SCI_SETMODEVENTMASK 0)\n");
    for (bool cpu : {false, true}) {
        std::printf("%s\n%8s %12s %12s %8s  %s\n", cpu ? "CPU time:" : "wall-clock time:", "size",
                    "view", "peer", "ratio", "target <= 1.25");
        for (int mib : {1, 16, 64}) {
            const std::string kib = std::to_string(mib * 1024);
            const double ours = c.get("BM_InsertView/" + kib, cpu),
                         peer = c.get("BM_InsertQsciQuiet/" + kib, cpu);
            if (ours < 0 || peer < 0)
                continue;
            std::printf("%5d MiB %12.1f %12.1f %8.2f  %s\n", mib, ours, peer, ours / peer,
                        ours <= 1.25 * peer ? "met" : "MISSED");
        }
        // Four times the text should take about 4 times as long on a linear path; a quadratic one
        // would give about 16.
        const double lin = c.get("BM_InsertView/65536", cpu) / c.get("BM_InsertView/16384", cpu);
        std::printf("linearity, view 64 MiB / 16 MiB: %.2f (target <= 4.5: %s); peer: %.2f\n", lin,
                    lin <= 4.5 ? "met" : "MISSED",
                    c.get("BM_InsertQsciQuiet/65536", cpu) /
                        c.get("BM_InsertQsciQuiet/16384", cpu));
    }

    std::printf("\nQScintilla's defaults on the same path (ms):\n%8s %12s %12s\n", "size",
                "defaults", "view");
    for (int kib : {64, 128, 256, 512}) {
        const std::string size = std::to_string(kib);
        std::printf("%5d KiB %12.1f %12.1f\n", kib, c.get("BM_InsertQsciDefault/" + size),
                    c.get("BM_InsertViewSmall/" + size));
    }

    const double find = c.get("BM_FindView"), grep = c.get("BM_FindGrep/utf8"),
                 grepBytes = c.get("BM_FindGrep/bytes");
    std::printf("\nFind in 64 MiB, text only at the end (ms): view %.1f, grep -F -i -m1 "
                "(C.UTF-8) %.1f, ratio %.2f (target <= 3: %s); grep in the C locale %.1f\n",
                find, grep, find / grep, find <= 3 * grep ? "met" : "MISSED", grepBytes);

    const double text = 64.0 * MiB;
    const long ours = MemoryGrowth(self, "view", 64), peer = MemoryGrowth(self, "plain", 64);
    // The test for ours >= 0 is needed because a failed child yields -1, which would otherwise
    // count as within the target.
    std::printf("\nPeak RSS growth for 64 MiB: view %.0f MiB = %.2fx the text (target <= 6: %s); "
                "peer %.0f MiB = %.2fx\n",
                ours / double(MiB), ours / text, ours >= 0 && ours <= 6 * text ? "met" : "MISSED",
                peer / double(MiB), peer / text);
}

}  // namespace

int main(int argc, char **argv)
{
    // Handled before the library or the shared desktop is set up, so the child's output is just
    // the number that MemoryGrowth reads.
    if (argc == 4 && std::strcmp(argv[1], "--memory") == 0)
        return MeasureMemory(argv[2], std::strtoul(argv[3], nullptr, 10));
    benchmark::Initialize(&argc, argv);
    TheDesktop();
    RegisterInsertComparisons();
    Collector collector;
    // Passing the collector replaces the default console reporter; it still prints the usual table
    // through its base class.
    benchmark::RunSpecifiedBenchmarks(&collector);
    // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is held
    // back. The link gives a path that works even if argv[0] is a bare name found through PATH.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        std::strcpy(self, argv[0]);
    PrintSummary(collector, self);
    benchmark::Shutdown();
    if (searchFileMade)
        unlink(SearchFile().c_str());
    return 0;
}
