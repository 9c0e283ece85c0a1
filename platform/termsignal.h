// Inside the window services: SIGTERM and SIGINT end the program through its
// loop, and a watchdog ends it when the loop does not (termsignal.cpp).
// Private to the layer.
#pragma once

// Catches SIGTERM and SIGINT: each posts WM_QUIT. Called with the queue.
void WinpCatchQuitSignals();
// Gives SIGTERM and SIGINT back their earlier handlers.
void WinpReleaseQuitSignals();
// The loop took a WM_QUIT: the signals raised so far are obeyed.
void WinpNoteQuitTaken();
