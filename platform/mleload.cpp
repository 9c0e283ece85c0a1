// Loading a view's text away from the window thread.
//
// Scintilla keeps a document in one block. Grown piece by piece it is copied
// into a new block again and again, and each new block is fresh memory, which
// costs its page faults: on the window thread a 64 MiB report spent up to
// 0.3 s at a time doing that. The text is gathered here instead, in a block
// that grows in place, and handed to a document of its own in one call,
// which allocates once; the view then only switches documents.
#include "mle.h"
#include "mleload.h"
#include "mlebreaks.h"
#include "winwidget.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

#define LOAD_FIRST_ROOM (2 * 1024 * 1024)  // address space only, until written

HMLELOAD APIENTRY MleCreateLoad(HWND hwndMle)
{
    auto *view = dynamic_cast<MleView *>(WinpWidget(hwndMle));
    if (!view)
        return nullptr;
    auto *load = new (std::nothrow) MLELOAD;
    if (!load)
        return nullptr;
    load->loader = view->createLoader();
    if (!load->loader) {
        delete load;
        return nullptr;
    }
    load->limit = view->queryTextLimit();
    return load;
}

// The block is mapped rather than allocated: it doubles in place (mremap
// moves pages, not bytes) and, where the system allows, in huge pages,
// which fault once per 2 MiB instead of once per 4 KiB page: gathering
// 64 MiB took 0.2 s of page faults on this machine's kind without them.
static bool MakeRoom(MLELOAD *load, std::size_t wanted)
{
    if (wanted <= load->room)
        return true;
    std::size_t room = std::max<std::size_t>(load->room, LOAD_FIRST_ROOM);
    while (room < wanted)
        room *= 2;
    void *block = load->text
        ? mremap(load->text, load->room, room, MREMAP_MAYMOVE)
        : mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    if (room > LOAD_FIRST_ROOM)  // a short text would pay for a whole huge page
        madvise(block, room, MADV_HUGEPAGE);
    load->text = static_cast<char *>(block);
    load->room = room;
    return true;
}

static void FreeText(MLELOAD *load)
{
    if (load->text)
        munmap(load->text, load->room);
    load->text = nullptr;
    load->room = 0;
}

BOOL APIENTRY MleAddLoad(HMLELOAD load, const char *text, ULONG length)
{
    if (!load || load->refused || load->ended || (!text && length))
        return FALSE;
    if (length > load->limit - load->length) {
        load->refused = true;
        return FALSE;
    }
    if (!MakeRoom(load, load->length + length)) {
        load->refused = load->failed = true;
        return FALSE;
    }
    if (length)
        std::memcpy(load->text + load->length, text, length);
    load->length += length;
    return TRUE;
}

// The text goes to the loader in one call, or, with lines too long to lay
// out, in pieces with a display break between them (mlebreaks.h).
static bool HandOver(MLELOAD *load)
{
    auto add = [load](const char *bytes, std::size_t length) {
        return length == 0 ||
            load->loader->AddData(bytes, static_cast<std::ptrdiff_t>(length)) ==
            QsciScintillaBase::SC_STATUS_OK;
    };
    try {
        const std::vector<std::size_t> cuts = MlePlanBreaks({load->text, load->length}, 0);
        load->breaks.reserve(cuts.size());
        std::size_t taken = 0;
        for (std::size_t cut : cuts) {
            if (!add(load->text + taken, cut - taken) || !add("\n", 1))
                return false;
            load->breaks.push_back(cut + load->breaks.size());
            taken = cut;
        }
        return add(load->text + taken, load->length - taken);
    } catch (const std::bad_alloc &) {
        load->breaks.clear();
        return false;
    }
}

BOOL APIENTRY MleEndLoad(HMLELOAD load)
{
    if (!load || !load->loader || load->ended)
        return FALSE;
    if (!load->failed && load->length > 0)
        load->failed = !HandOver(load);
    FreeText(load);
    load->ended = !load->failed;
    return load->ended ? TRUE : FALSE;
}

void APIENTRY MleFreeLoad(HMLELOAD load)
{
    if (!load)
        return;
    if (load->loader)
        load->loader->Release();
    FreeText(load);
    delete load;
}
