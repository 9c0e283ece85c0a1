// Inside the window services: probing for a display before Qt starts
// (display.cpp). Private to the layer.
#pragma once
#include <string>

// Empty when a platform Qt would choose has a plugin that loads and a
// display that can be opened, else why the first one has not. An X
// display that can be opened is kept open until WinpCloseTrialConnection.
std::string WinpWhyNoDisplay();
// Closes the trial connection, once Qt has its own or will not start.
void WinpCloseTrialConnection();
