// Inside the control-program services: what other layer sources call.
// Private to the layer.
#pragma once

// session.cpp: ends every started program still running, for a process that
// must end now.
void DospStopAllSessions();
