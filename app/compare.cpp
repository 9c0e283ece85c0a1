// Commands -> Compare with...: the sources the shown report is compared
// with, and File -> Save report data..., the shown report kept as data to
// compare with later.
#include "gantrel.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Lets the user pick what to set beside the shown report, and saves that report's data under a
// name the user gives. CompareWith runs the dialog modally; its procedure keeps the picks in the
// list box until OK, when ConfirmSources copies them into ChosenSources. CompareWith then hands
// them to CompareShownReport. A leading '/' tells a file's path from a machine throughout, so both
// kinds share one list.
#define COMPARE_CAPTION "Compare with"

// The sources chosen in the dialog: "" is this machine, a path a saved file.
static std::vector<std::string> ChosenSources;

static std::string QueryItemText(HWND hwnd, ULONG idItem, LONG index)
{
    char text[CCHMAXPATH];
    WinSendDlgItemMsg(hwnd, idItem, LM_QUERYITEMTEXT, MPFROM2SHORT(index, sizeof text),
                      MPFROMP(text));
    return text;
}

// The match is exact and case-sensitive, so two spellings of one machine count as two sources.
static BOOL ListHolds(HWND hwnd, PCSZ text)
{
    LONG count =
        LONGFROMMR(WinSendDlgItemMsg(hwnd, IDC_COMPARESOURCES, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (LONG i = 0; i < count; ++i)
        if (QueryItemText(hwnd, IDC_COMPARESOURCES, i) == text)
            return TRUE;
    return FALSE;
}

static void AddSource(HWND hwnd, PCSZ source)
{
    if (!ListHolds(hwnd, source))
        WinSendDlgItemMsg(hwnd, IDC_COMPARESOURCES, LM_INSERTITEM, MPFROMSHORT(LIT_END),
                          MPFROMP(source));
}

static BOOL InitCompareDialog(HWND hwnd)
{
    char source[REPORT_HOST_MAX], reportSwitch[16];
    // The result needs no check here: CompareWith opens the dialog only after the same query has
    // succeeded.
    QueryShownMachine(source, sizeof source, reportSwitch, sizeof reportSwitch);
    char what[REPORT_HOST_MAX + 64];
    snprintf(what, sizeof what, "Compare %s from %s with:", reportSwitch,
             source[0] ? source : "this machine");
    WinSetDlgItemText(hwnd, IDC_COMPAREWHAT, what);
    // An empty source means the shown report is this machine's own, so this machine is not offered
    // as the other side.
    WinEnableWindow(WinWindowFromID(hwnd, IDC_COMPARELOCAL), source[0] != '\0');
    std::vector<std::string> offered = QueryRecentDestinations();
    for (const std::string &name : QuerySshHostNames())
        offered.push_back(name);
    // Names are offered once each, in order of first appearance, recent destinations before ssh's
    // host names: recent b, a and ssh a, c give b, a, c.
    std::vector<std::string> added;
    for (const std::string &name : offered) {
        BOOL seen = FALSE;
        for (const std::string &known : added)
            seen = seen || known == name;
        if (seen)
            continue;
        added.push_back(name);
        WinSendDlgItemMsg(hwnd, IDC_COMPAREHOST, LM_INSERTITEM, MPFROMSHORT(LIT_END),
                          MPFROMP(name.c_str()));
    }
    WinSetDlgItemText(hwnd, IDC_COMPAREHOST, "");
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, IDC_COMPAREHOST));
    // TRUE tells the dialog manager that the focus is already set; with FALSE it would put it on
    // its own default control.
    return TRUE;
}

static void RefuseSource(HWND hwnd, PCSZ why, ULONG idFocus)
{
    WinMessageBox(HWND_DESKTOP, hwnd, why, COMPARE_CAPTION, 0, MB_OK | MB_ERROR | MB_MOVEABLE);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, idFocus));
}

// The machine typed or picked goes to the list; FALSE, with a box, when ssh
// must not be given it.
static BOOL AddTypedMachine(HWND hwnd)
{
    char destination[REPORT_HOST_MAX];
    WinQueryDlgItemText(hwnd, IDC_COMPAREHOST, sizeof destination, destination);
    // An empty field is no error, so ConfirmSources can go on with what the list and the check box
    // hold.
    if (!destination[0])
        return TRUE;
    // A typed path is taken as a saved file and skips the host check, which is for names that go
    // to ssh.
    if (destination[0] != '/')
        if (PCSZ refusal = CheckRemoteHost(destination)) {
            RefuseSource(hwnd, refusal, IDC_COMPAREHOST);
            return FALSE;
        }
    // A source already listed is not added again, but the field is emptied just the same.
    AddSource(hwnd, destination);
    WinSetDlgItemText(hwnd, IDC_COMPAREHOST, "");
    return TRUE;
}

static void AddSavedFile(HWND hwnd)
{
    FILEDLG fd;
    // Fields not set below must be zero, since the file dialog reads the whole structure.
    memset(&fd, 0, sizeof fd);
    fd.cbSize = sizeof fd;
    fd.fl = FDS_OPEN_DIALOG | FDS_CENTER;
    fd.pszTitle = (PSZ) "Saved report data";
    fd.pszOKButton = (PSZ) "Add";
    // The call also succeeds when the user cancels; only lReturn tells whether a file was picked.
    if (WinFileDlg(HWND_DESKTOP, hwnd, &fd) && fd.lReturn == DID_OK)
        AddSource(hwnd, fd.szFullFile);
}

static void RemoveSource(HWND hwnd)
{
    LONG selected = LONGFROMMR(WinSendDlgItemMsg(hwnd, IDC_COMPARESOURCES, LM_QUERYSELECTION,
                                                 MPFROMSHORT(LIT_FIRST), MPVOID));
    if (selected != LIT_NONE)
        WinSendDlgItemMsg(hwnd, IDC_COMPARESOURCES, LM_DELETEITEM, MPFROMSHORT(selected), MPVOID);
}

// What is still typed counts too; with nothing chosen the dialog stays.
static void ConfirmSources(HWND hwnd)
{
    // A refused name leaves the dialog open and the earlier ChosenSources untouched, as the list
    // is cleared only after this check.
    if (!AddTypedMachine(hwnd))
        return;
    ChosenSources.clear();
    if (WinSendDlgItemMsg(hwnd, IDC_COMPARELOCAL, BM_QUERYCHECK, MPVOID, MPVOID))
        ChosenSources.emplace_back("");
    LONG count =
        LONGFROMMR(WinSendDlgItemMsg(hwnd, IDC_COMPARESOURCES, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    std::vector<std::string> destinations;
    // The limit counts this machine too: with its box checked, one item fewer is taken from the
    // list.
    for (LONG i = 0; i < count && ChosenSources.size() < COMPARE_SOURCES_MAX; ++i) {
        ChosenSources.push_back(QueryItemText(hwnd, IDC_COMPARESOURCES, i));
        // Only machines are remembered as destinations; saved files are left out by their leading
        // '/'.
        if (ChosenSources.back()[0] != '/')
            destinations.push_back(ChosenSources.back());
    }
    if (ChosenSources.empty()) {
        RefuseSource(hwnd, "Choose at least one other machine or saved file to compare with.",
                     IDC_COMPAREHOST);
        return;
    }
    RememberDestinations(destinations);
    WinDismissDlg(hwnd, DID_OK);
}

MRESULT EXPENTRY CompareDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG: return MRFROMSHORT(InitCompareDialog(hwnd));
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case IDC_COMPAREADD: AddTypedMachine(hwnd); return 0;
        case IDC_COMPAREFILE: AddSavedFile(hwnd); return 0;
        case IDC_COMPAREREMOVE: RemoveSource(hwnd); return 0;
        case DID_OK: ConfirmSources(hwnd); return 0;
        case DID_CANCEL: WinDismissDlg(hwnd, DID_CANCEL); return 0;
        }
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void CompareWith(HWND hwnd)
{
    char source[REPORT_HOST_MAX], reportSwitch[16];
    // Checked before the dialog opens, because a comparison needs a shown report of one machine
    // and no report running.
    if (ReportRunning() ||
        !QueryShownMachine(source, sizeof source, reportSwitch, sizeof reportSwitch))
        return;
    if (WinDlgBox(HWND_DESKTOP, hwnd, CompareDlgProc, NULLHANDLE, IDD_COMPARE, nullptr) != DID_OK)
        return;
    // These pointers lead into the strings of ChosenSources, which must not change until the call
    // below returns; only ConfirmSources changes it.
    std::vector<PCSZ> sources;
    for (const std::string &chosen : ChosenSources)
        sources.push_back(chosen.c_str());
    CompareShownReport(hwnd, ReportView, sources.data(), (ULONG)sources.size());
}

void SaveData(HWND hwnd)
{
    char source[REPORT_HOST_MAX], reportSwitch[16], proposed[CCHMAXPATH], path[CCHMAXPATH];
    // One save of data runs at a time, and there must be a shown report of one machine to save.
    if (SavingReportData() ||
        !QueryShownMachine(source, sizeof source, reportSwitch, sizeof reportSwitch))
        return;
    QueryReportDataFileName(proposed, sizeof proposed);
    if (AskSaveAsName(hwnd, proposed, path))
        SaveReportData(hwnd, path);
}
