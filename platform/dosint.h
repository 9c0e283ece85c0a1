// Inside the control-program services: what their sources share.
// Only platform sources include this.
#pragma once

// session.cpp: reaps the started programs that have ended, waiting for none.
void DospReapEndedSessions();
