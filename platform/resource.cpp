// Resources bound into the executable: the table the program defines, searched by type and id.
#include "pmres.h"
#include "bsedos.h"

// A program that binds no resources still links; one that does defines its own.
__attribute__((weak)) extern const RESOURCETABLE ExecutableResources = {0, nullptr};

APIRET APIENTRY DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, const void **ppb)
{
    if (!ppb)
        return ERROR_INVALID_PARAMETER;
    *ppb = nullptr;
    if (hmod != NULLHANDLE)
        return ERROR_INVALID_HANDLE;
    for (ULONG i = 0; i < ExecutableResources.cResources; ++i) {
        const RESOURCEDEF &r = ExecutableResources.resources[i];
        if (r.type == idType && r.id == idName) {
            *ppb = r.data;
            return NO_ERROR;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}
