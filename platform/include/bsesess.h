// Sessions: starting a program as a child with this process's handles.
#pragma once
#include "os2def.h"

#define SSF_RELATED_CHILD 1
#define SSF_FGBG_FORE 0
#define SSF_TRACEOPT_NONE 0
#define SSF_INHERTOPT_PARENT 1
#define SSF_TYPE_WINDOWABLEVIO 2
#define SSF_CONTROL_MINIMIZE 0x0004

#define ERROR_SMG_SESSION_NOT_FOUND 369
#define STOP_SESSION_SPECIFIED 0
#define ERROR_BAD_EXE_FORMAT 193

typedef struct _STARTDATA {
    USHORT Length;
    USHORT Related;
    USHORT FgBg;
    USHORT TraceOpt;
    PSZ PgmTitle;
    PSZ PgmName;  // a bare name is looked up beside this executable, then on PATH
    PBYTE PgmInputs;  // the argument string, split at blanks and tabs; no quoting
    PBYTE TermQ;
    PBYTE Environment;
    USHORT InheritOpt;
    USHORT SessionType;
    PSZ IconFile;
    ULONG PgmHandle;
    USHORT PgmControl;
    USHORT InitXPos;
    USHORT InitYPos;
    USHORT InitXSize;
    USHORT InitYSize;
    USHORT Reserved;
    PSZ ObjectBuffer;
    ULONG ObjectBuffLen;
} STARTDATA, *PSTARTDATA;

// The program runs in a process group of its own, the session; its session id
// and process id are the same number.
APIRET APIENTRY DosStartSession(PSTARTDATA psd, PULONG pidSession, PULONG ppid);
// Ends the session's program and everything in its process group at once.
APIRET APIENTRY DosStopSession(ULONG scope, ULONG idSession);
// The full path of a module's file; NULLHANDLE names this executable.
APIRET APIENTRY DosQueryModuleName(HMODULE hmod, ULONG cbName, PCH pch);
