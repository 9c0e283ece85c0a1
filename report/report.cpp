// Running the report tool and showing what it writes.
#include "gantrel.h"
#include "report.h"

#include <cstring>

#define READ_SIZE 256

static const struct {
    USHORT command;
    PCSZ reportSwitch;
} Reports[] = {
    {IDM_PHYSICAL, "/P"},
    {IDM_PHYSICAL_PLANAR, "/P1"},
    {IDM_DRIVER, "/D"},
    {IDM_DRIVER_SNOOPERS, "/DA"},
    {IDM_DRIVER_PLANAR, "/D1"},
    {IDM_DETECTED_CURRENT, "/DC"},
    {IDM_DETECTED_PREVIOUS, "/DP"},
    {IDM_LOGICAL, "/L"},
    {IDM_CLAIMED_IRQ, "/IRQ"},
    {IDM_CLAIMED_IO, "/IO"},
    {IDM_CLAIMED_IO_ALL, "/IOA"},
    {IDM_CLAIMED_DMA, "/DMA"},
    {IDM_CLAIMED_MEM, "/MEM"},
    {IDM_HW_TREE, "/HW"},
};

PCSZ ReportSwitch(USHORT command)
{
    for (const auto &report : Reports)
        if (report.command == command)
            return report.reportSwitch;
    return nullptr;
}

// Only a CR directly followed by an LF within this text is removed. Most
// reports have no CR at all, so the walk starts at the first one.
char *StripCarriageReturns(char *text)
{
    char *from = strchr(text, '\r');
    if (!from)
        return text + strlen(text);
    char *to = from;
    while (*from) {
        if (from[0] == '\r' && from[1] == '\n')
            ++from;
        *to++ = *from++;
    }
    *to = '\0';
    return to;
}

static void StartReportTool(PCSZ inputs, PCSZ programName)
{
    STARTDATA sd = {};
    ULONG sessionId = 0;
    ULONG processId = 0;

    sd.Length = sizeof sd;
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_FORE;
    sd.TraceOpt = SSF_TRACEOPT_NONE;
    sd.PgmName = (PSZ)programName;
    sd.PgmInputs = (PBYTE)inputs;
    sd.InheritOpt = SSF_INHERTOPT_PARENT;
    sd.SessionType = SSF_TYPE_WINDOWABLEVIO;
    sd.PgmControl = SSF_CONTROL_MINIMIZE;
    DosStartSession(&sd, &sessionId, &processId);
}

// Runs the tool with standard output pointed at a pipe, then reads the pipe
// to its end into the view. The view is cleared first, so each report
// replaces the one before.
void RunReport(HWND hwnd, PCSZ reportSwitch)
{
    char programName[11];
    HFILE savedOutput = 0xFFFFFFFF;
    HFILE readHandle = 0xFFFFFFFF;
    HFILE writeHandle = 0xFFFFFFFF;
    HFILE standardOutput = 1;
    char buffer[READ_SIZE + 1];
    ULONG bytesRead = 0;
    REMOTECOMMAND remote;
    PCSZ program = programName;
    PCSZ inputs = reportSwitch;

    strcpy(programName, "RMVIEW.EXE");
    if (!PickReportCommand(hwnd, reportSwitch, &remote, &program, &inputs))
        return;
    WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(IDM_CLEAR), MPVOID);

    DosDupHandle(standardOutput, &savedOutput);
    DosCreatePipe(&readHandle, &writeHandle, READ_SIZE);
    DosDupHandle(writeHandle, &standardOutput);
    StartReportTool(inputs, program);
    DosClose(writeHandle);
    DosDupHandle(savedOutput, &standardOutput);
    DosClose(savedOutput);

    do {
        if (DosRead(readHandle, buffer, READ_SIZE, &bytesRead) != NO_ERROR)
            bytesRead = 0;
        buffer[bytesRead] = '\0';
        if (bytesRead > 0) {
            StripCarriageReturns(buffer);
            WinSendMsg(ReportView, MLM_INSERT, MPFROMP(buffer), MPVOID);
        }
    } while (bytesRead > 0);
    DosClose(readHandle);
}
