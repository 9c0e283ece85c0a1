// Control-program memory services: whole pages from mmap, remembered by address.
//
// The table of live blocks lets DosFreeMem refuse an address it never gave out
// (a header in front of the block could not be read safely for such an address)
// and keeps the blocks page-aligned.
#include "bsedos.h"

#include <map>
#include <sys/mman.h>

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
    // limit now, so "committed" holds under strict overcommit. A committed block
    // is also populated: callers fill it at once, and one pass in the kernel
    // costs less than a fault per page (a 64 MiB export buffer: about 45 ms
    // against 65 ms). Huge pages were faster still on average but stalled a
    // save for 200 ms now and then while the kernel compacted memory.
    const int populate = (flag & PAG_COMMIT) ? MAP_POPULATE : 0;
    void *p = mmap(nullptr, cb, prot, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
    if (p == MAP_FAILED)
        return ERROR_NOT_ENOUGH_MEMORY;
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
