// Control-program memory services: whole pages from mmap, remembered by address.
//
// The table of live blocks lets DosFreeMem refuse an address it never gave out
// (a header in front of the block could not be read safely for such an address)
// and keeps the blocks page-aligned.
#include "bsedos.h"

#include <map>
#include <sys/mman.h>

static constexpr ULONG LARGE_BLOCK = 4u << 20;

static std::map<void *, size_t> &LiveBlocks()
{
    static std::map<void *, size_t> blocks;
    return blocks;
}

APIRET APIENTRY DosAllocMem(PVOID *ppb, ULONG cb, ULONG flag)
{
    if (!ppb)
        return ERROR_INVALID_PARAMETER;
    *ppb = nullptr;
    const ULONG access = PAG_READ | PAG_WRITE | PAG_EXECUTE;
    if (cb == 0 || (flag & ~(access | PAG_COMMIT)) || !(flag & access))
        return ERROR_INVALID_PARAMETER;
    int prot = 0;
    if (flag & PAG_READ)
        prot |= PROT_READ;
    if (flag & PAG_WRITE)
        prot |= PROT_WRITE;
    if (flag & PAG_EXECUTE)
        prot |= PROT_EXEC;
    // Without MAP_NORESERVE the kernel charges the whole size against its commit
    // limit now, so "committed" holds under strict overcommit. Pages are not
    // populated up front: callers fill the block at once, and the first touch
    // costs the same zeroing; populating would also turn an absurd size into
    // memory pressure instead of a clean failure.
    void *p = mmap(nullptr, cb, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return ERROR_NOT_ENOUGH_MEMORY;
    // Large blocks are filled at once (a save's export buffer): huge pages
    // take a few hundred faults for it instead of tens of thousands.
    if (cb >= LARGE_BLOCK)
        madvise(p, cb, MADV_HUGEPAGE);
    try {
        LiveBlocks().emplace(p, cb);
    } catch (...) {
        munmap(p, cb);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *ppb = p;
    return NO_ERROR;
}

APIRET APIENTRY DosFreeMem(PVOID pb)
{
    auto &blocks = LiveBlocks();
    auto block = blocks.find(pb);
    if (block == blocks.end())
        return ERROR_INVALID_PARAMETER;
    munmap(block->first, block->second);
    blocks.erase(block);
    return NO_ERROR;
}
