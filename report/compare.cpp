// Comparing the report in the view with other sources: the report is fetched
// as data (rmview --json) from its own machine and every other one in
// parallel, saved files are taken as they are, and rmview --diff over all
// that answered becomes a report in the view. The view tells which sources
// have answered while the others are awaited.
#include "fetch.h"
#include "askpass.h"
#include "notices.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define THIS_MACHINE "this machine"

struct COMPARISON {
    FETCHSET *set;
    HWND view;
    char reportSwitch[16];
    std::vector<std::string> labels;  // by fetch
    IPT logEnd;  // where the next line of the log goes
    ULONG diff;  // the fetch of rmview --diff, once it is added
    std::vector<std::string> compared;  // the labels of the sources that answered
};
static COMPARISON *Comparing;

BOOL CompareRunning()
{
    return Comparing != nullptr;
}

static BOOL IsSavedFile(PCSZ source)
{
    return source[0] == '/';
}

static std::string LabelOf(PCSZ source)
{
    return *source ? source : THIS_MACHINE;
}

static void AppendToLog(COMPARISON *comparison, const std::string &text)
{
    WinSendMsg(comparison->view, MLM_SETIMPORTEXPORT, MPFROMP(text.data()),
               MPFROMLONG(text.size()));
    WinSendMsg(comparison->view, MLM_IMPORT, MPFROMP(&comparison->logEnd), MPFROMLONG(text.size()));
}

// The view is the user's again, the cursor at the top.
static void ReleaseView(COMPARISON *comparison)
{
    WinSendMsg(comparison->view, MLM_SETREADONLY, MPFROMSHORT(FALSE), MPVOID);
    WinSendMsg(comparison->view, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    RestorePointer();
}

static void EndComparison(COMPARISON *comparison)
{
    Comparing = nullptr;
    EndFetchSet(comparison->set);
    delete comparison;
}

static void StopComparison(COMPARISON *comparison)
{
    AppendToLog(comparison, "Stopped: nothing was compared.\n");
    NoteShownIncomplete();
    ReleaseView(comparison);
    EndComparison(comparison);
}

// "a, b and c"
static std::string JoinLabels(const std::vector<std::string> &labels)
{
    std::string joined;
    for (size_t i = 0; i < labels.size(); ++i)
        joined += (i == 0 ? "" : i + 1 == labels.size() ? " and " : ", ") + labels[i];
    return joined;
}

// Why a source could not answer, in the words a failed report gets.
static std::string DescribeFetchFailure(const FETCH *fetch, const std::string &label)
{
    if (fetch->refused)
        return fetch->refusal;
    if (fetch->saved)
        return "The file cannot be read.";
    char text[REPORT_ERROR_TAIL + REPORT_MESSAGE_MAX];
    if (DescribeReportFailure(&fetch->command, &fetch->end, text, sizeof text))
        return text;
    return label + " gave no report data.";
}

// Each line of text indented by two blanks.
static std::string Indent(const std::string &text)
{
    std::string indented = "  ";
    for (char c : text) {
        indented += c;
        if (c == '\n')
            indented += "  ";
    }
    return indented;
}

// The text a result starts with: the sources that could not answer, and why.
static std::string DescribeFailures(COMPARISON *comparison, const std::vector<ULONG> &failed)
{
    if (failed.empty())
        return "";
    char head[128];
    snprintf(head, sizeof head, "Not compared: %lu of %lu sources could not answer.\n\n",
             (unsigned long)failed.size(), (unsigned long)comparison->labels.size());
    std::string text = head;
    for (ULONG index : failed) {
        const FETCH *fetch = comparison->set->fetches[index].get();
        text += comparison->labels[index] + ":\n" +
            Indent(DescribeFetchFailure(fetch, comparison->labels[index])) + "\n\n";
    }
    return text;
}

// A result of the window's own words, in place of the view's text.
static void ShowResultText(COMPARISON *comparison, const std::string &text)
{
    HMLELOAD load = MleCreateLoad(comparison->view);
    if (!load)
        return;
    MleAddLoad(load, text.data(), (ULONG)text.size());
    if (MleEndLoad(load))
        WinSendMsg(comparison->view, MLM_LOAD, MPFROMP(load), MPVOID);
    MleFreeLoad(load);
}

// rmview's own words about a trouble, with the names of the sources in place
// of the files they were fetched into.
static std::string NameSourcesIn(COMPARISON *comparison, std::string errors)
{
    for (size_t i = 0; i < comparison->labels.size(); ++i) {
        const std::string &file = comparison->set->fetches[i]->file;
        for (size_t at = errors.find(file); at != std::string::npos; at = errors.find(file, at))
            errors.replace(at, file.size(), comparison->labels[i]);
    }
    return errors;
}

static void ShowDifferences(COMPARISON *comparison, FETCH *diff)
{
    const BOOL ended = diff->end.resultKnown && diff->end.result.codeTerminate == TC_EXIT &&
        !diff->refused && diff->end.startRc == NO_ERROR;
    const ULONG status = ended ? diff->end.result.codeResult : 2;
    if (status == 1 || (status == 0 && diff->end.lines > 0)) {
        WinSendMsg(comparison->view, MLM_LOAD, MPFROMP(diff->load), MPVOID);
        return;
    }
    if (status == 0) {
        ShowResultText(comparison,
                       diff->leading + "No differences: " + JoinLabels(comparison->compared) +
                           " agree on " + comparison->reportSwitch + ".\n");
        return;
    }
    char text[REPORT_ERROR_TAIL + REPORT_MESSAGE_MAX] = "";
    std::string why = diff->refused ? diff->refusal
        : !diff->end.errors.empty() ? NameSourcesIn(comparison, diff->end.errors)
        : DescribeReportFailure(&diff->command, &diff->end, text, sizeof text)
        ? text
        : "rmview --diff ended without a word.";
    ShowResultText(comparison,
                   diff->leading + "The report data could not be compared:\n" + Indent(why) + "\n");
    NoteShownIncomplete();
}

// Every source has ended: those that answered are compared.
static void CompareAnswers(COMPARISON *comparison)
{
    std::vector<ULONG> answered, failed;
    for (ULONG i = 0; i < comparison->labels.size(); ++i) {
        if (FetchAnswered(comparison->set->fetches[i].get())) {
            answered.push_back(i);
            comparison->compared.push_back(comparison->labels[i]);
        } else {
            failed.push_back(i);
        }
    }
    const std::string leading = DescribeFailures(comparison, failed);
    if (!failed.empty())
        NoteShownIncomplete();
    if (answered.size() < 2) {
        ShowResultText(comparison,
                       leading + "Nothing to compare: fewer than two sources answered.\n");
        ReleaseView(comparison);
        EndComparison(comparison);
        return;
    }
    comparison->diff = AddDiffFetch(comparison->set, answered, comparison->view, leading);
    StartWaitingFetches(comparison->set);
}

static void NoteSourceEnded(HWND, FETCHSET *set, FETCH *fetch)
{
    COMPARISON *comparison = Comparing;
    if (!comparison || comparison->set != set)
        return;
    if (comparison->diff != (ULONG)-1 && fetch == set->fetches[comparison->diff].get()) {
        if (set->stoppedByUser)
            return StopComparison(comparison);
        ShowDifferences(comparison, fetch);
        ReleaseView(comparison);
        EndComparison(comparison);
        return;
    }
    ULONG index = 0;
    while (set->fetches[index].get() != fetch)
        ++index;
    const BOOL answered = FetchAnswered(fetch);
    AppendToLog(comparison,
                "  " + comparison->labels[index] +
                    (answered                 ? ": answered\n"
                         : fetch->skipped     ? ": stopped before it started\n"
                         : set->stoppedByUser ? ": stopped\n"
                                              : ": could not answer\n"));
    if (FetchesLeft(set) > 0)
        return;
    if (set->stoppedByUser)
        return StopComparison(comparison);
    CompareAnswers(comparison);
}

void CompareShownReport(HWND hwnd, HWND hwndView, const PCSZ *sources, ULONG count)
{
    char shown[REPORT_HOST_MAX], reportSwitch[16], error[REPORT_MESSAGE_MAX];
    if (ReportRunning() ||
        !QueryShownMachine(shown, sizeof shown, reportSwitch, sizeof reportSwitch))
        return;
    // The shown report's own machine first, then each other source once.
    std::vector<std::string> chosen = {shown};
    for (ULONG i = 0; i < count && chosen.size() <= COMPARE_SOURCES_MAX; ++i) {
        BOOL seen = FALSE;
        for (const std::string &source : chosen)
            seen = seen || source == sources[i];
        if (!seen)
            chosen.emplace_back(sources[i]);
    }
    if (chosen.size() < 2) {
        ShowError(hwnd, "Choose at least one other machine or saved file to compare with.");
        return;
    }
    FETCHSET *set = CreateFetchSet(hwnd, NoteSourceEnded, error, sizeof error);
    if (!set) {
        ShowError(hwnd, error);
        return;
    }
    auto *comparison = new COMPARISON{set, hwndView, {}, {}, 0, (ULONG)-1, {}};
    snprintf(comparison->reportSwitch, sizeof comparison->reportSwitch, "%s", reportSwitch);
    for (const std::string &source : chosen) {
        if (!source.empty() && !IsSavedFile(source.c_str()))
            StartPasswordAnswers(hwnd);
        if (IsSavedFile(source.c_str()))
            AddSavedFetch(set, source.c_str());
        else
            AddDataFetch(set, source.c_str(), reportSwitch);
        comparison->labels.push_back(LabelOf(source.c_str()));
    }
    Comparing = comparison;
    ClearReportView(hwndView);
    std::string title =
        std::string("Compare ") + reportSwitch + ": " + JoinLabels(comparison->labels);
    NoteShownComparison(hwndView, reportSwitch, title.c_str());
    WinSendMsg(hwndView, MLM_SETREADONLY, MPFROMSHORT(TRUE), MPVOID);
    SetBusyPointer();
    char head[128];
    snprintf(head, sizeof head, "Comparing %s from %lu sources (Escape stops). Answered so far:\n",
             reportSwitch, (unsigned long)chosen.size());
    AppendToLog(comparison, head);
    if (!StartFetches(set)) {
        AppendToLog(comparison, "Stopped: no thread could be started.\n");
        NoteShownIncomplete();
        ReleaseView(comparison);
        EndComparison(comparison);
    }
}

void StopCompare(HWND)
{
    if (Comparing && !Comparing->set->stoppedByUser)
        StopFetches(Comparing->set);
}

void AbandonCompare(HWND)
{
    if (!Comparing)
        return;
    COMPARISON *comparison = Comparing;
    NoteShownIncomplete();
    ReleaseView(comparison);
    EndComparison(comparison);
}
