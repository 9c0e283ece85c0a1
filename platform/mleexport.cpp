// The CF_TEXT export of the multi-line entry field's bytes and its length.
// Both work on blocks of 16 bytes: a report has a line break every few dozen
// bytes, so a call per line would cost more than the work.
#include "mleexport.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// LFs in doc[first, last) with no CR right before them in the document.
static std::size_t CountBareLineFeeds(const char *doc, std::size_t first, std::size_t last)
{
    std::size_t bare = 0;
    std::size_t i = first;
    if (i == 0 && i < last) {
        bare += doc[0] == '\n';
        ++i;
    }
#ifdef __SSE2__
    // Per-lane counts go up to 255 blocks before they are summed.
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
    auto addCounts = [&bare, zero](__m128i counts) {
        const __m128i sums = _mm_sad_epu8(counts, zero);
        bare += std::size_t(_mm_cvtsi128_si64(sums)) +
            std::size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    __m128i counts = zero;
    int blocks = 0;
    for (; i + 16 <= last; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(doc + i));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(doc + i - 1));
        const __m128i bareLf =
            _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(here, lf));
        counts = _mm_sub_epi8(counts, bareLf);
        if (++blocks == 255) {
            addCounts(counts);
            counts = zero;
            blocks = 0;
        }
    }
    addCounts(counts);
#endif
    for (; i < last; ++i)
        bare += doc[i] == '\n' && doc[i - 1] != '\r';
    return bare;
}

std::size_t MleCfTextLength(std::string_view doc, std::size_t first, std::size_t last)
{
    return last - first + CountBareLineFeeds(doc.data(), first, last);
}

std::size_t MleExportCfText(std::string_view doc, std::size_t *pos, char *out, std::size_t room)
{
    const char *d = doc.data();
    const std::size_t size = doc.size();
    std::size_t at = *pos;
    std::size_t written = 0;
    while (at < size && written < room) {
#ifdef __SSE2__
        // Blocks of 16 without an LF go across whole.
        const __m128i lf = _mm_set1_epi8('\n');
        while (at + 16 <= size && written + 16 <= room) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + at));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)))
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + written), block);
            at += 16, written += 16;
        }
        if (at >= size || written >= room)
            break;
#endif
        if (d[at] != '\n') {
            out[written++] = d[at++];
            continue;
        }
        const bool afterCr = at > 0 && d[at - 1] == '\r';
        if (room - written < (afterCr ? 1u : 2u))
            break;  // a line break is written whole or not at all
        if (!afterCr)
            out[written++] = '\r';
        out[written++] = '\n';
        ++at;
    }
    *pos = at;
    return written;
}
