// Gantrel: a desktop front end for the rmview hardware-resource reports.
#include "gantrel.h"

int main()
{
    QMSG qmsg;
    HWND hwndClient = NULLHANDLE;
    HWND hwndFrame = StartGantrel(&hwndClient);
    if (hwndFrame == NULLHANDLE)
        return 1; // no display: the system has said why

    while (WinGetMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(AnchorBlock, &qmsg);

    WinDestroyWindow(hwndFrame);
    WinDestroyMsgQueue(MessageQueue);
    WinTerminate(AnchorBlock);
    return 0;
}
