// Inside the control-program file services: what the pipe and replacement
// sources share with the handle services of dosfile.cpp. Private to the layer.
#pragma once
#include "bsedos.h"

#include <sys/types.h>

// Handles 0, 1 and 2 are the standard handles; the layer's own lie above them.
constexpr int FIRST_PRIVATE_FD = 3;

bool DospFdFromHandle(HFILE h, int *fd);
// What a call on handles (dup, pipe, wait) returns for errno err.
APIRET DospHandleError(int err);
// What a read, write, flush or close returns for errno err; fault for the rest.
APIRET DospTransferError(int err, APIRET fault);
// Moves a descriptor that landed on 0, 1 or 2 above them, close-on-exec.
int DospMoveAboveStandardHandles(int fd);
// Opens name, refusing a directory, close-on-exec and above the standard
// handles. -1 and errno on failure.
int DospOpenFile(PCSZ name, int flags, mode_t mode);
