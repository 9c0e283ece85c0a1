// Memory blocks: allocation, use and release through the layer's table of blocks.
#include "bsedos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Blocks are allocated with DosAllocMem, written and read back directly, and released with
// DosFreeMem by their start address. The other half of the tests makes requests that must be
// refused, checking the return code and, for allocation, that the caller's pointer ends up null.
// The case that runs out of address space lives in a forked child, so the limit it sets does not
// reach the test process.
constexpr ULONG COMMITTED_RW = PAG_COMMIT | PAG_READ | PAG_WRITE;

}  // namespace

TEST(DosAllocMem, BlockHoldsWhatIsWrittenUntilFreed)
{
    // The sizes sit around a 4096-byte page: one byte, exactly one page, one byte into a second
    // page, and 1 << 20 = 1048576 bytes.
    const ULONG sizes[] = {1, 4096, 4097, 1 << 20};
    for (ULONG size : sizes) {
        SCOPED_TRACE(size);
        PVOID p = nullptr;
        ASSERT_EQ(DosAllocMem(&p, size, COMMITTED_RW), NO_ERROR);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % sysconf(_SC_PAGESIZE), 0u);
        auto *bytes = static_cast<unsigned char *>(p);
        // A fresh block must read as zero; this samples both ends before the fill below overwrites
        // them.
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[size - 1], 0);
        for (ULONG i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(i * 7);
        // Mismatches are counted and checked once, so a bad block gives one failure instead of up
        // to a million.
        ULONG wrong = 0;
        for (ULONG i = 0; i < size; ++i)
            wrong += bytes[i] != static_cast<unsigned char>(i * 7);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(DosFreeMem(p), NO_ERROR);
        EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_PARAMETER) << "second free of the same block";
    }
}

TEST(DosAllocMem, ReportSizedBlockIsUsableInFull)
{
    const ULONG size = 128u << 20;
    PVOID p = nullptr;
    ASSERT_EQ(DosAllocMem(&p, size, COMMITTED_RW), NO_ERROR);
    memset(p, 'x', size);
    EXPECT_EQ(static_cast<char *>(p)[size - 1], 'x');
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
}

TEST(DosAllocMem, BadRequestsFailCleanly)
{
    // Starts non-null, so the first refused call has to clear it for the null check to pass.
    PVOID p = reinterpret_cast<PVOID>(0x1);
    const struct {
        const char *what;
        ULONG size;
        ULONG flags;
    } cases[] = {
        {"no bytes", 0, COMMITTED_RW},
        {"no access", 4096, PAG_COMMIT},
        {"unknown flag", 4096, COMMITTED_RW | 0x8000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DosAllocMem(&p, c.size, c.flags), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(DosAllocMem(nullptr, 4096, COMMITTED_RW), ERROR_INVALID_PARAMETER);
}

TEST(DosAllocMem, RefusedMemoryIsAnErrorNotACrash)
{
    // A child with its address space capped just above what it already uses.
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        std::ifstream status("/proc/self/status");
        std::string key;
        unsigned long kib = 0;
        while (status >> key && key != "VmSize:")
            status.ignore(1 << 12, '\n');
        status >> kib;
        // VmSize is in units of 1024 bytes, so the shift by 10 gives bytes. The cap leaves 64 MiB
        // of room, far below the 1 GiB requested next.
        rlimit cap = {(kib << 10) + (64ul << 20), (kib << 10) + (64ul << 20)};
        // Exit code 3 tells a failed setup from code 1, a wrong answer by the allocator.
        if (kib == 0 || setrlimit(RLIMIT_AS, &cap) != 0)
            _exit(3);
        PVOID p = nullptr;
        APIRET rc = DosAllocMem(&p, 1u << 30, COMMITTED_RW);
        _exit(rc == ERROR_NOT_ENOUGH_MEMORY && p == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DosFreeMem, UnknownAddressesAreRefused)
{
    // Three pages, so that the address 4096 bytes in is mapped and page-aligned yet still not the
    // start of a block.
    PVOID block = nullptr;
    ASSERT_EQ(DosAllocMem(&block, 3 * 4096, COMMITTED_RW), NO_ERROR);
    int onStack = 0;
    void *fromMalloc = malloc(64);
    const struct {
        const char *what;
        PVOID p;
    } cases[] = {
        {"null", nullptr},
        {"stack", &onStack},
        {"heap", fromMalloc},
        {"inside a block", static_cast<char *>(block) + 4096},
        {"never mapped", reinterpret_cast<PVOID>(0x10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DosFreeMem(c.p), ERROR_INVALID_PARAMETER);
    }
    free(fromMalloc);
    // The block itself survived the refused calls.
    static_cast<char *>(block)[3 * 4096 - 1] = 1;
    EXPECT_EQ(DosFreeMem(block), NO_ERROR);
}
