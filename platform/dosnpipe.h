// Inside the control-program file services: what DosClose does for a named
// pipe's handle (dosnpipe.cpp). Private to the layer.
#pragma once

// fd is a named pipe's handle about to be closed: its listening socket is
// closed and its name removed. Nothing for any other descriptor.
void DospCloseNPipe(int fd);
