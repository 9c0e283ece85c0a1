// Expected message sequences, as a window system's conformance tests write
// them: the messages a scenario makes windows receive, in order, in a named
// static table, checked against what the windows recorded:
//
//     static const MSGSEQ WmDestroySeq[] = {{Top, WM_DESTROY}, {Child, WM_DESTROY}};
//     OK_SEQUENCE(WmDestroySeq, Received, {top, child});
//
// A table names each window by the part it plays in the scenario (an enum of
// the test file); the check is given the handle of each part, in the order
// of that enum. A parameter is a value known beforehand, the handle of a
// part, an argument the check is given (a size, a pointer, an id from a
// table of cases), or anything; left out, it is 0.
#pragma once
#include "os2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

// A message as a window received it.
struct MSGRECORD {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    bool operator==(const MSGRECORD &) const = default;
};

inline void PrintTo(const MSGRECORD &m, std::ostream *os)
{
    *os << "{hwnd 0x" << std::hex << m.hwnd << ", msg 0x" << m.msg << ", mp1 0x"
        << LONGFROMMP(m.mp1) << ", mp2 0x" << LONGFROMMP(m.mp2) << std::dec << "}";
}

// A message parameter as a sequence gives it.
struct SEQPARAM {
    enum Kind { Value, Part, Argument, Anything } kind;
    std::uintptr_t value;  // the value itself, or the index of the part or argument
};
constexpr SEQPARAM Mp(std::uintptr_t value)
{
    return {SEQPARAM::Value, value};
}
constexpr SEQPARAM Mp2(USHORT low, USHORT high)  // as MPFROM2SHORT makes it
{
    return {SEQPARAM::Value, ULONG(low) | (ULONG(high) << 16)};
}
constexpr SEQPARAM PartOf(int part)  // the handle of a part, as MPFROMHWND makes it
{
    return {SEQPARAM::Part, std::uintptr_t(part)};
}
constexpr SEQPARAM Arg(int index)
{
    return {SEQPARAM::Argument, std::uintptr_t(index)};
}
constexpr SEQPARAM AnyParam = {SEQPARAM::Anything, 0};

// One message of a sequence: the window by its part, the message, its parameters.
struct MSGSEQ {
    int part;
    ULONG msg;
    SEQPARAM mp1 = Mp(0);
    SEQPARAM mp2 = Mp(0);
};

// The records seq stands for, given the handles of its parts and its
// arguments; a parameter that may be anything takes the received one.
template <std::size_t N>
std::vector<MSGRECORD>
ExpectedRecords(const MSGSEQ (&seq)[N], const std::vector<MSGRECORD> &received,
                const std::vector<HWND> &parts, const std::vector<MPARAM> &args = {})
{
    auto param = [&](const SEQPARAM &p, std::size_t i, MPARAM MSGRECORD::*which) -> MPARAM {
        switch (p.kind) {
        case SEQPARAM::Value: return reinterpret_cast<MPARAM>(p.value);
        case SEQPARAM::Part: return p.value < parts.size() ? MPFROMHWND(parts[p.value]) : MPVOID;
        case SEQPARAM::Argument: return p.value < args.size() ? args[p.value] : MPVOID;
        case SEQPARAM::Anything: return i < received.size() ? received[i].*which : MPVOID;
        }
        return MPVOID;
    };
    std::vector<MSGRECORD> expected;
    for (std::size_t i = 0; i < N; ++i) {
        const MSGSEQ &m = seq[i];
        const HWND hwnd = std::size_t(m.part) < parts.size() ? parts[m.part] : NULLHANDLE;
        expected.push_back(
            {hwnd, m.msg, param(m.mp1, i, &MSGRECORD::mp1), param(m.mp2, i, &MSGRECORD::mp2)});
    }
    return expected;
}

// Received must hold exactly the messages of the sequence, in its order.
// Received is read once: it may be a call that runs the loop first.
#define OK_SEQUENCE(seq, received, ...)                                                            \
    do {                                                                                           \
        const std::vector<MSGRECORD> okReceived = (received);                                      \
        EXPECT_EQ(okReceived, ExpectedRecords(seq, okReceived, __VA_ARGS__))                       \
            << "sequence " #seq " against " #received;                                             \
    } while (0)

// The first n records at the most, for a sequence that begins what a window receives.
inline std::vector<MSGRECORD> Head(const std::vector<MSGRECORD> &records, std::size_t n)
{
    return {records.begin(), records.begin() + std::min(n, records.size())};
}
