// Inside the control-program file services: replacing a file safely
// (OPEN_FLAGS_REPLACE_SAFELY, dosreplace.cpp). Private to the layer.
#pragma once
#include "bsedos.h"

// Opens for OPEN_FLAGS_REPLACE_SAFELY: the new file beside the named one, or
// the named file itself where it must be written in place. *action is what
// DosOpen reports. -1 and errno on failure.
int DospOpenReplacement(PCSZ name, int access, bool createIfNew, ULONG *action);
// Puts the new file written through fd in the named file's place, once, and
// flushes the folder. NO_ERROR for a descriptor that replaces nothing.
APIRET DospCommitReplacement(int fd);
// The descriptor is being closed or reused: a new file that never took its
// place goes, and the old one stays as it was. Returns whether fd was
// replacing a file.
bool DospAbandonReplacement(int fd);
