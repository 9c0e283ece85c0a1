// Gantrel: a desktop front end for the rmview hardware-resource reports.
#include "gantrel.h"

int main()
{
    QMSG qmsg;
    HWND hwndClient = NULLHANDLE;
    ULONG flCreate = FCF_STANDARD;

    AnchorBlock = WinInitialize(0);
    if (AnchorBlock == NULLHANDLE)
        return 1;  // no display: the system has said why
    HMQ hmq = WinCreateMsgQueue(AnchorBlock, 0);
    WinRegisterClass(AnchorBlock, "Gantrel", MainWndProc, CS_SIZEREDRAW, 0);
    HWND hwndFrame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flCreate, "Gantrel", "Gantrel",
                                        0, NULLHANDLE, ID_MAINWND, &hwndClient);

    while (WinGetMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(AnchorBlock, &qmsg);

    WinDestroyWindow(hwndFrame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(AnchorBlock);
    return 0;
}
