// The report view: a multi-line entry field covering the client window.
#include "gantrel.h"

HWND ReportView;

void CreateReportView(HWND hwnd)
{
    static const char font[] = "8.Courier";

    ReportView =
        WinCreateWindow(hwnd, WC_MLE, "", WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, 0, 0,
                        0, 0, hwnd, HWND_TOP, ReportViewId, nullptr, nullptr);
    WinSetPresParam(ReportView, PP_FONTNAMESIZE, sizeof font, (PVOID)font);
    WinSendMsg(ReportView, MLM_FORMAT, MPFROMSHORT(MLFIE_CFTEXT), MPVOID);
    WinSendMsg(ReportView, MLM_RESETUNDO, MPVOID, MPVOID);
    WinSetFocus(HWND_DESKTOP, ReportView);
}

// A report, comparison or save of data still running ends with the view.
void DestroyReportView(HWND hwnd)
{
    AbandonReport(hwnd);
    AbandonSavingReportData(hwnd);
    WinDestroyWindow(ReportView);
}
