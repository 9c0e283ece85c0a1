// Gantrel: a desktop front end for the rmview hardware-resource reports.
#include "gantrel.h"

int main(int argc, char **argv)
{
    QMSG qmsg;
    HWND hwndClient = NULLHANDLE;
    int exitCode = 0;
    if (!ReadCommandLine(argc, argv, &exitCode))
        return exitCode;
    HWND hwndFrame = StartGantrel(&hwndClient);
    if (hwndFrame == NULLHANDLE)
        return 1;  // no display: the system has said why
    ShowSourceInTitle(hwndFrame);

    while (WinGetMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(AnchorBlock, &qmsg);

    CloseRemoteConnections();
    WinDestroyWindow(hwndFrame);
    WinDestroyMsgQueue(MessageQueue);
    WinTerminate(AnchorBlock);
    return 0;
}
