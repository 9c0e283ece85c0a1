// The program's resources, bound into the executable.
#pragma once
#include "pmres.h"

extern const ICONTEMPLATE ProgramIcon;
