// Gantrel: a desktop front end for the rmview hardware-resource reports.
#include "gantrel.h"

int main(int argc, char **argv)
{
    QMSG qmsg;
    HWND hwndClient = NULLHANDLE;
    ULONG flCreate = FCF_STANDARD;

    if (!ReadCommandLine(argc, argv))
        return 2;
    AnchorBlock = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(AnchorBlock, 0);
    WinRegisterClass(AnchorBlock, "Gantrel", MainWndProc, CS_SIZEREDRAW, 0);
    HWND hwndFrame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flCreate, "Gantrel", "Gantrel",
                                        0, NULLHANDLE, ID_MAINWND, &hwndClient);
    ShowHostInTitle(hwndFrame);

    while (WinGetMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0))
        WinDispatchMsg(AnchorBlock, &qmsg);

    CloseRemoteConnections();
    WinDestroyWindow(hwndFrame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(AnchorBlock);
    return 0;
}
