// rmview: option parsing and dispatch to one report.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diff.h"
#include "report.h"
#include "snapshot.h"
#include "sysfs.h"

namespace {

using namespace rmview;

// Turns the command line into one report, or passes it whole to diff_main when --diff is present.
// main collects the options and lets find_switch match what is left against kSwitches, whose entry
// supplies both the report function and the name stored in the report. The Report is then built
// over the chosen tree, this boot is recorded where that applies, the function fills the report,
// and Output writes it as text or JSON. Usage errors return before the tree is read, and the
// result of main is the exit status.
struct Switch {
    const char *dos;  // "/IRQ"
    const char *gnu;  // "--irq"
    const char *key;  // the report's name in JSON
    ReportFn fn;
    const char *what;
};

// The help lists the rows in this order. find_switch lowers the argument and the first field but
// not the second, so a long name has to be written in lower case here to be found. Names match
// whole, so D does not hide DA or D1.
constexpr Switch kSwitches[] = {
    {"P", "physical", "physical", report_physical,
     "physical view: devices in bus topology, chipset left out"},
    {"P1", "physical=planar", "physical-planar", report_physical_planar,
     "physical view with the planar chipset and unowned claims"},
    {"D", "drivers", "drivers", report_drivers, "drivers bound to devices and what they own"},
    {"DA", "drivers=all", "drivers-all", report_drivers_all,
     "/D plus idle drivers, devices without driver, unowned claims"},
    {"D1", "drivers=planar", "drivers-planar", report_drivers_planar,
     "/D plus the chipset devices and their drivers"},
    {"DC", "detected=current", "detected-current", report_detected_current,
     "every device detected this boot"},
    {"DP", "detected=previous", "detected-previous", report_detected_previous,
     "devices of the previous recorded boot, changes marked"},
    {"L", "logical", "logical", report_logical,
     "names the system gives devices (block, net, tty, ...)"},
    {"IRQ", "irq", "irq", report_irq, "claimed interrupts"},
    {"IO", "io", "io", report_io, "claimed I/O ports from 0x100 up"},
    {"IOA", "io-all", "io-all", report_io_all, "all claimed I/O ports, nested"},
    {"DMA", "dma", "dma", report_dma, "claimed DMA channels"},
    {"MEM", "mem", "mem", report_mem, "claimed memory regions, nested"},
    {"HW", "hw-tree", "hw-tree", report_hw_tree, "hardware tree with resources and drivers inline"},
};

std::string usage()
{
    std::string u = "Usage: rmview SWITCH [--json] [--sysroot DIR] [--state DIR]\n"
                    "       rmview --diff [--counts] [--json] FILE FILE...\n"
                    "Reports this machine's hardware resources from the kernel's own records.\n"
                    "A switch may be written /IRQ, -IRQ, /irq or as the long option shown.\n\n";
    for (const auto &s : kSwitches) {
        char buf[200];
        // The names are padded to 4 and 19 columns so that the descriptions line up; a row of more
        // than 199 bytes would be cut and lose its newline.
        std::snprintf(buf, sizeof buf, "  /%-4s --%-19s %s\n", s.dos, s.gnu, s.what);
        u += buf;
    }
    u += "\n  --json          write the report as one JSON document (schema in rmview(1))\n"
         "  --sysroot DIR   read /proc, /sys and the id databases under DIR (also RMVIEW_SYSROOT)\n"
         "  --state DIR     keep boot records for /DP in DIR\n"
         "  -h, --help      show this help\n"
         "  -V, --version   show the version\n\n"
         "  --diff FILE...  compare saved --json reports of one switch (\"-\" is standard\n"
         "                  input): the rows that differ, the machines that agree named together\n"
         "  --counts        with --diff, compare interrupt counts too\n"
         "  --json          with --diff, write the comparison as JSON (schema in rmview(1))\n\n"
         "Exit status: 0 complete, 1 failure, 2 usage error, 3 partial (a source could not be\n"
         "read or the kernel hid something from this user; the report says what).\n"
         "With --diff: 0 no difference, 1 differences, 2 trouble (said on standard error).\n"
         "Boot records for /DP are kept in $XDG_STATE_HOME/rmview (default\n"
         "~/.local/state/rmview); a --sysroot run keeps none unless --state is given.\n";
    return u;
}

// The report a switch names, or nullptr.
const Switch *find_switch(std::string_view arg)
{
    // Gantrel hands a switch over as a whole argument string: blanks around it are no part
    // of it. Options around it are taken as written.
    std::string a = lower(trim(arg));
    // "--IRQ" arrives here as "--irq" and is compared as "irq". A miss returns at once without
    // trying the short names.
    if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
        std::string_view name = std::string_view(a).substr(2);
        if (name == "detected")
            name = "detected=current";
        for (const auto &s : kSwitches)
            if (name == s.gnu)
                return &s;
        return nullptr;
    }
    // Only the first character is dropped: "/IRQ" and "-irq" both become "irq", while "-physical"
    // finds nothing because long names need two dashes.
    if (a.size() > 1 && (a[0] == '/' || a[0] == '-')) {
        for (const auto &s : kSwitches)
            if (a.substr(1) == lower(s.dos))
                return &s;
    }
    return nullptr;
}

// Returns the exit status so that a caller can report and leave in one statement. The message is
// escaped because it can quote an argument as typed; the usage text is our own and goes out
// unchanged.
int fail_usage(const std::string &msg)
{
    write_all(2, "rmview: " + escape(msg) + "\n" + usage());
    return kUsage;
}

// Writes to standard output; a failed write (a full disk, a closed pipe) is a failure.
int emit(const std::string &text)
{
    if (write_all(1, text))
        return kComplete;
    std::string msg = "rmview: cannot write the report: ";
    // errno has to be read before the message is written, as that write can set it anew.
    msg += std::strerror(errno);
    write_all(2, msg + "\n");
    return kFailure;
}

// Columns of the terminal on standard output; 0 for a pipe or file, which get whole lines.
int terminal_columns()
{
    if (!::isatty(1))
        return 0;
    struct winsize ws {};
    if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    // A terminal that gives no size, or a width of 0, is treated like a pipe.
    return 0;
}

// rmview --diff [--counts] [--json] FILE...: saved reports, no switch and no tree to read.
int diff_main(int argc, char **argv)
{
    // Parses argv again from the start, so options placed before --diff count as well: "--json
    // --diff a b" sets json.
    DiffOptions o;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // The lowered copy serves only to recognise options; file names are stored from arg and
        // keep their case.
        std::string a = lower(arg);
        if (options && (a == "-h" || a == "--help"))
            return emit(usage()) == kComplete ? kComplete : kFailure;
        if (options && a == "--") {
            // From here on each argument is a file, which lets a file named "--json" be compared.
            options = false;
        } else if (options && (a == "--diff" || a == "--json" || a == "--counts")) {
            o.json |= a == "--json";
            o.counts |= a == "--counts";
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // A file name may begin with '/', so no /SWITCH is taken here.
            return fail_usage("--diff compares saved files and takes no '" + std::string(arg) +
                              "'");
        } else {
            // A lone "-" gets here too, since the test above refuses only longer arguments that
            // begin with a dash.
            o.files.emplace_back(arg);
        }
    }
    if (o.files.size() < 2)
        return fail_usage("--diff needs two saved reports or more");
    return diff_reports(o);
}

}  // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);  // a closed reader shows up as a write error instead
    const Switch *chosen = nullptr;
    std::string sysroot, state;
    bool json = false, state_given = false;
    // Looks for --diff ahead of the real parse, because the loop below would refuse file names as
    // unknown switches. Help or "--" ends the search, so "--help --diff" prints the help and a
    // --diff after "--" does not count.
    for (int i = 1; i < argc; ++i) {
        std::string a = lower(argv[i]);
        if (a == "--")
            break;
        if (a == "-h" || a == "--help" || a == "/?" || a == "/h")
            break;
        if (a == "--diff")
            return diff_main(argc, argv);
    }
    // Read before the options so that --sysroot overrides it; an empty "--sysroot=" cancels it and
    // selects the running system.
    if (const char *env = std::getenv("RMVIEW_SYSROOT"))
        sysroot = env;
    for (int i = 1; i < argc; ++i) {
        // Arguments are taken as written: " --sysroot=x" is no option.
        std::string_view arg = argv[i];
        std::string a = lower(arg);
        if (a == "-h" || a == "--help" || a == "/?" || a == "/h")
            return emit(usage()) == kComplete ? kComplete : kFailure;
        // The short form is compared as typed, because the lowered copy could never equal "-V";
        // "-v" goes on to find_switch and is refused.
        if (arg == "-V" || a == "--version")
            return emit("rmview " RMVIEW_VERSION "\n");
        if (a == "--json") {
            json = true;
            continue;
        }
        if (a == "--counts")
            return fail_usage("--counts goes with --diff");
        if (a == "--sysroot" || a == "--state") {
            if (i + 1 >= argc)
                return fail_usage(a + " needs a directory");
            (a == "--state" ? state : sysroot) = argv[++i];
            // Remembered apart from the value, so that an empty directory name can be told from an
            // absent --state.
            state_given |= a == "--state";
            continue;
        }
        if (a.starts_with("--sysroot=")) {
            // The 10 is the length of "--sysroot=". The value is cut from arg, not from the
            // lowered copy, because paths are case-sensitive.
            sysroot = std::string(arg.substr(10));
            continue;
        }
        if (a.starts_with("--state=")) {
            state = std::string(arg.substr(8));
            state_given = true;
            continue;
        }
        const Switch *s = find_switch(arg);
        if (!s)
            return fail_usage("unknown switch '" + std::string(arg) + "'");
        // Both pointers lead into kSwitches, so naming one report twice, as in "/IRQ --irq", is
        // accepted, while "/IRQ /DMA" is an error.
        if (chosen && chosen != s)
            return fail_usage("one report at a time: '" + std::string(arg) +
                              "' follows another switch");
        chosen = s;
    }
    if (!chosen)
        return fail_usage("no report switch given");
    // A wrong directory is caught before the report starts and counts as a failure (1), not a
    // usage error (2). stat follows symbolic links, so a link to a directory will do.
    if (!sysroot.empty()) {
        struct stat st;
        if (::stat(sysroot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            write_all(2, "rmview: sysroot '" + escape(sysroot) + "' is not a directory\n");
            return kFailure;
        }
    }

    Report r{Fs(sysroot)};
    r.name = chosen->key;
    r.host = read_host(r.m.fs);
    r.made = utc_now();
    // A captured tree is another machine: its boots never mix with this user's own records.
    r.state_dir = state_given ? state : sysroot.empty() ? state_dir() : std::string();
    // An empty --state and a --sysroot without --state skip recording and explain why. Otherwise
    // record_boot runs, whichever report was asked for, and also for a --sysroot tree with a named
    // state directory. It comes before the report function, and its result becomes the note.
    if (state_given && state.empty())
        r.state_note = "--state names no directory";
    else if (!sysroot.empty() && !state_given)
        r.state_note = "boot records are kept for this machine only, not for a --sysroot tree "
                       "(--state DIR keeps them)";
    else
        // Linux keeps no earlier device tree, so each boot is recorded the first time rmview
        // runs in it.
        r.state_note = record_boot(r.m.fs, r.state_dir);
    // The order matters: the function fills r, collect_problems works on the filled report, and
    // rendering comes last, so that the output can tell what was incomplete.
    chosen->fn(r);
    collect_problems(r);
    // JSON gets width 0 even on a terminal, the same value that a pipe or file gets.
    Output out(1, json ? 0 : terminal_columns());
    json ? render_json(r, out) : render_text(r, out);
    if (!out.flush()) {
        write_all(2,
                  std::string("rmview: cannot write the report: ") + std::strerror(out.error()) +
                      "\n");
        return kFailure;
    }
    // Reached only after the output was flushed, so a write failure takes precedence over a
    // partial report.
    return r.partial.empty() ? kComplete : kPartial;
}
