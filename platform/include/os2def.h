// Basic types and message-parameter helpers of the window system.
#pragma once
#include <cstddef>
#include <cstdint>

// Gives the fixed-width integers, handles and message types that the other headers build on, and
// the macros that pack values into message parameters and take them out again. ULONG and LONG are
// 32 bits even where the compiler's long is 64. A parameter is as wide as a pointer, so just the
// pointer macros carry a full address; the integer ones keep 32 or 16 bits.
typedef std::uint32_t ULONG;
typedef std::int32_t LONG;
typedef std::uint16_t USHORT;
typedef std::int16_t SHORT;
typedef char CHAR;
typedef std::uint8_t BYTE;
typedef ULONG BOOL;
typedef void *PVOID;
typedef char *PSZ;
typedef const char *PCSZ;
typedef char *PCH;
typedef ULONG *PULONG;
typedef BYTE *PBYTE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define EXPENTRY
#define APIENTRY

typedef ULONG LHANDLE;
typedef LHANDLE HAB;
typedef LHANDLE HMQ;
typedef LHANDLE HWND;
typedef LHANDLE HMODULE;
typedef LHANDLE HPOINTER;
typedef ULONG HFILE;
typedef HWND *PHWND;
typedef HFILE *PHFILE;
typedef ULONG APIRET;
typedef LONG IPT;
typedef IPT *PIPT;

typedef void *MPARAM;
typedef void *MRESULT;
typedef MRESULT(EXPENTRY *PFNWP)(HWND, ULONG, MPARAM, MPARAM);

#define NULLHANDLE ((LHANDLE)0)

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL;

// Brace initialisers follow this order: left, bottom, right, top.
typedef struct _RECTL {
    LONG xLeft;
    LONG yBottom;
    LONG xRight;
    LONG yTop;
} RECTL, *PRECTL;

// Message parameters carry integers, two 16-bit halves, pointers or handles.
#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(void *)(p))
#define MPFROMHWND(h) ((MPARAM)(std::uintptr_t)(ULONG)(h))
// The ULONG cast drops the sign: -1 travels as 0xFFFFFFFF, and LONGFROMMP returns it unsigned, so
// a signed value needs a cast back to LONG.
#define MPFROMLONG(l) ((MPARAM)(std::uintptr_t)(ULONG)(l))
#define MPFROMSHORT(s) ((MPARAM)(std::uintptr_t)(USHORT)(s))
// MPFROM2SHORT(3, 5) is 0x00050003, from which SHORT1FROMMP takes 3 and SHORT2FROMMP 5. The USHORT
// casts keep a negative low half from spilling into the high one.
#define MPFROM2SHORT(lo, hi)                                                                       \
    ((MPARAM)(std::uintptr_t)(((ULONG)(USHORT)(lo)) | (((ULONG)(USHORT)(hi)) << 16)))

#define PVOIDFROMMP(mp) ((void *)(mp))
#define HWNDFROMMP(mp) ((HWND)(ULONG)(std::uintptr_t)(mp))
#define LONGFROMMP(mp) ((ULONG)(std::uintptr_t)(mp))
#define SHORT1FROMMP(mp) ((USHORT)(std::uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)(((ULONG)(std::uintptr_t)(mp)) >> 16))

#define MRFROMLONG(l) ((MRESULT)(std::uintptr_t)(ULONG)(l))
#define MRFROMSHORT(s) ((MRESULT)(std::uintptr_t)(USHORT)(s))
#define MRFROM2SHORT(lo, hi) ((MRESULT)MPFROM2SHORT(lo, hi))
#define LONGFROMMR(mr) ((ULONG)(std::uintptr_t)(mr))
#define SHORT1FROMMR(mr) ((USHORT)(std::uintptr_t)(mr))
