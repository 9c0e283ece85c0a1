// Everything the program uses of the system, in one include.
#pragma once
#include "os2def.h"
#include "pmwin.h"
#include "pmframe.h"
#include "pmres.h"
#include "pmdlg.h"
#include "pmlist.h"
#include "pmptr.h"
#include "pmstddlg.h"
#include "pmmle.h"
#include "bsedos.h"
#include "bsesess.h"
