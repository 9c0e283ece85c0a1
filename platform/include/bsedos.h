// Control-program services: file handles, duplication, pipes, files and memory.
#pragma once
#include "os2def.h"

#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_OPEN_FAILED 110
#define ERROR_DISK_FULL 112
#define ERROR_FILE_EXISTS 80
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_FILE_TOO_LARGE 223  // past the file size limit
#define ERROR_WAIT_NO_CHILDREN 128
#define ERROR_CHILD_NOT_COMPLETE 129
#define ERROR_TIMEOUT 640

#ifndef CCHMAXPATH
#define CCHMAXPATH 260
#endif

// Handles. An HFILE is a descriptor of the process. Handles 0, 1 and 2 are always
// open: when the process starts with one of them closed, the layer puts /dev/null
// there before main runs, so redirecting handle 1 and restoring it always works.
// Every other handle the layer makes is private to this process: a started
// program inherits only 0, 1 and 2.
// No handle yet; DosDupHandle makes a new handle when *pHfile holds this.
#define NEW_HANDLE ((HFILE)0xFFFFFFFF)
APIRET APIENTRY DosDupHandle(HFILE hFile, PHFILE pHfile);  // *pHfile NEW_HANDLE: a new handle
APIRET APIENTRY DosClose(HFILE hFile);
APIRET APIENTRY DosCreatePipe(PHFILE phfRead, PHFILE phfWrite, ULONG cb);
APIRET APIENTRY DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);
APIRET APIENTRY DosWrite(HFILE hFile, const void *pBuffer, ULONG cbWrite, PULONG pcbActual);

// Waits until one of count handles has something to read or is at end of
// file, at most msTimeout milliseconds (SEM_INDEFINITE_WAIT: no limit).
// *pIndex gets the first such handle's index; ERROR_TIMEOUT when none.
#define SEM_INDEFINITE_WAIT 0xFFFFFFFFUL
APIRET APIENTRY DosWaitRead(const HFILE *phf, ULONG count, ULONG msTimeout, PULONG pIndex);

// Named pipes: the name is a path, best in a folder only the user can open.
// DosConnectNPipe waits for a client; the handle then reads and writes that
// client's connection until DosDisConnectNPipe. Only processes of the same
// user are let in. DosClose ends the pipe and removes its name.
typedef HFILE HPIPE;
typedef HPIPE *PHPIPE;
APIRET APIENTRY DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe);
APIRET APIENTRY DosConnectNPipe(HPIPE hpipe);
APIRET APIENTRY DosDisConnectNPipe(HPIPE hpipe);

// DosOpen: attributes.
#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_DIRECTORY 0x0010
// Open flags: what to do when the file exists (low nibble) or not (high nibble).
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002
#define OPEN_ACTION_FAIL_IF_NEW 0x0000
#define OPEN_ACTION_CREATE_IF_NEW 0x0010
// Open mode.
#define OPEN_ACCESS_READONLY 0x0000
#define OPEN_ACCESS_WRITEONLY 0x0001
#define OPEN_ACCESS_READWRITE 0x0002
#define OPEN_SHARE_DENYNONE 0x0040
#define OPEN_FLAGS_NOINHERIT 0x0080
#define OPEN_FLAGS_FAIL_ON_ERROR 0x2000
// With OPEN_ACTION_REPLACE_IF_EXISTS: what is written goes to a new file in the
// same folder, and only DosCommitFile puts it in the named file's place, in
// one step; closed without a commit, the new file is removed and the named
// file is as it was. A file replaced keeps its permission bits, a new one has
// the umask's. A symbolic link is followed: the file it names is replaced and
// the link stays. Two cases write the named file in place, as a plain replace
// does, because nothing else can: a folder that takes no new file while the
// file itself is writable, and a name that is not a regular file (a device).
#define OPEN_FLAGS_REPLACE_SAFELY 0x00010000UL
// Action taken, reported by DosOpen.
#define FILE_EXISTED 1
#define FILE_CREATED 2
#define FILE_TRUNCATED 3

typedef struct _EAOP2 EAOP2, *PEAOP2;

APIRET APIENTRY DosOpen(PCSZ pszFileName, PHFILE pHf, PULONG pulAction, ULONG cbFile,
                        ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2);
// Flushes what was written to the disk; for a handle opened with
// OPEN_FLAGS_REPLACE_SAFELY, then puts the new file in place. The handle
// stays open until DosClose.
APIRET APIENTRY DosCommitFile(HFILE hFile);

// Private folders. DosCreatePrivateDir gives the path of the folder pszName in
// the user's runtime folder ($XDG_RUNTIME_DIR) or, when there is none or that
// path does not fit in cbPath, in the user's cache folder ($XDG_CACHE_HOME,
// or ~/.cache), places that only the user can create; it is made with access
// for the user alone when missing. An existing one is accepted only when it is
// a real folder, the user's own and closed to everyone else; otherwise
// ERROR_ACCESS_DENIED. ERROR_FILENAME_EXCED_RANGE when no path fits.
APIRET APIENTRY DosCreatePrivateDir(PCSZ pszName, PSZ pszPath, ULONG cbPath);
// The program's own folder pszName in the user's state folder ($XDG_STATE_HOME,
// or ~/.local/state), for what it keeps between runs; made with access for
// the user alone when missing.
APIRET APIENTRY DosQueryStateDir(PCSZ pszName, PSZ pszPath, ULONG cbPath);

// Folders and files by name. DosCreateDir fails with ERROR_ACCESS_DENIED when
// the name is taken; the folder it makes is the user's alone.
APIRET APIENTRY DosCreateDir(PCSZ pszDirName, PVOID pEABuf);
APIRET APIENTRY DosDeleteDir(PCSZ pszDirName);
APIRET APIENTRY DosDelete(PCSZ pszFileName);

// Finding files by a pattern with wildcards ('*', '?', '[...]') in any part
// of the path; a leading "~/" is the user's home. Each found file's path is
// given whole, in the order of their names. ERROR_NO_MORE_FILES when nothing
// (more) matches.
#define ERROR_NO_MORE_FILES 18
#define HDIR_CREATE ((HDIR)0xFFFFFFFF)
#define FIL_STANDARD 1
typedef ULONG HDIR;
typedef HDIR *PHDIR;
typedef struct _FILEFINDBUF3 {
    ULONG oNextEntryOffset;  // always 0: one file per buffer
    ULONG cbFile;
    ULONG attrFile;  // FILE_DIRECTORY for a folder
    BYTE cchName;
    CHAR achName[CCHMAXPATH];
} FILEFINDBUF3, *PFILEFINDBUF3;
APIRET APIENTRY DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf,
                             ULONG cbBuf, PULONG pcFileNames, ULONG ulInfoLevel);
APIRET APIENTRY DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames);
APIRET APIENTRY DosFindClose(HDIR hDir);

// Memory.
#define PAG_READ 0x0001
#define PAG_WRITE 0x0002
#define PAG_EXECUTE 0x0004
#define PAG_COMMIT 0x0010

APIRET APIENTRY DosAllocMem(PVOID *ppb, ULONG cb, ULONG flag);
APIRET APIENTRY DosFreeMem(PVOID pb);

// Processes. A started program's end, as DosWaitChild reports it:
// codeTerminate says how it ended, codeResult its exit code or signal number.
typedef ULONG PID;
typedef PID *PPID;
typedef struct _RESULTCODES {
    ULONG codeTerminate;
    ULONG codeResult;
} RESULTCODES, *PRESULTCODES;
#define TC_EXIT 0
#define TC_TRAP 2  // a signal of a fault (SIGSEGV, SIGABRT...)
#define TC_KILLPROCESS 3  // a signal that asks a program to end (SIGKILL, SIGTERM...)
#define DCWA_PROCESS 0
#define DCWW_WAIT 0
#define DCWW_NOWAIT 1
APIRET APIENTRY DosWaitChild(ULONG action, ULONG option, PRESULTCODES pres, PPID ppid, PID pid);

// Threads. A thread's function gets the parameter given at its creation, a
// pointer wide, as this system's pointers are 64 bits.
typedef ULONG TID;
typedef TID *PTID;
typedef void(APIENTRY *PFNTHREAD)(PVOID param);
#define CREATE_READY 0
APIRET APIENTRY DosCreateThread(PTID ptid, PFNTHREAD pfn, PVOID param, ULONG flag, ULONG cbStack);
APIRET APIENTRY DosWaitThread(PTID ptid, ULONG option);
