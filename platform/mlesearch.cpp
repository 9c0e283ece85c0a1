// Finding text in the bytes of the multi-line entry field: UTF-8 decoding,
// simple case folding and a search that starts from the pattern's rarest
// character. QScintilla's own case-blind search folds ASCII only.
#include "mlesearch.h"

#include <QChar>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

struct DecodedChar {
    char32_t cp;
    unsigned length;
    bool valid;
};

// One character, or one stray byte when the bytes are not UTF-8.
DecodedChar DecodeUtf8(const unsigned char *p, const unsigned char *end)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return {lead, 1, true};
    unsigned length;
    char32_t cp, least;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return {lead, 1, false};
    }
    if (end - p < static_cast<std::ptrdiff_t>(length))
        return {lead, 1, false};
    for (unsigned i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return {lead, 1, false};
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {lead, 1, false};
    return {cp, length, true};
}

unsigned Utf8Length(char32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

unsigned char Utf8Lead(char32_t cp)
{
    switch (Utf8Length(cp)) {
    case 1: return static_cast<unsigned char>(cp);
    case 2: return static_cast<unsigned char>(0xC0 | (cp >> 6));
    case 3: return static_cast<unsigned char>(0xE0 | (cp >> 12));
    default: return static_cast<unsigned char>(0xF0 | (cp >> 18));
    }
}

char32_t Fold(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    return QChar::toCaseFolded(cp);
}

// Every character that folds to a given folded character, other than itself
// (for 'k': 'K' and the Kelvin sign). Cased scripts all lie below U+20000.
const std::vector<char32_t> &FoldVariants(char32_t folded)
{
    static const auto table = [] {
        std::unordered_map<char32_t, std::vector<char32_t>> variants;
        for (char32_t cp = 0; cp < 0x20000; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            const char32_t f = Fold(cp);
            if (f != cp)
                variants[f].push_back(cp);
        }
        return variants;
    }();
    static const std::vector<char32_t> none;
    auto it = table.find(folded);
    return it == table.end() ? none : it->second;
}

// A rough rank of how often a byte starts a character in report text; the
// search looks for the pattern's rarest character first.
int ByteCommonness(unsigned char b)
{
    static const char letters[] = "etaoinsrhldcumfpgwybvkxjqz";
    if (b == ' ')
        return 100;
    if (b >= 'a' && b <= 'z')
        return 60 - 2 * static_cast<int>(std::strchr(letters, b) - letters);
    if (b >= '0' && b <= '9')
        return 30;
    if (b >= 'A' && b <= 'Z')
        return 15;
    if (b == '\n' || b == '\t' || b == '-' || b == '.' || b == ',' || b == ':')
        return 20;
    return 5;
}

// One character of a case-blind pattern: its folded form (or the stray byte,
// stored negative), the bytes any of its case variants can start with, and
// the longest of their encodings.
struct PatternUnit {
    std::int32_t folded;
    std::vector<unsigned char> leads;
    unsigned maxLength;
};

std::vector<PatternUnit> CompilePattern(std::string_view pattern)
{
    std::vector<PatternUnit> units;
    auto *p = reinterpret_cast<const unsigned char *>(pattern.data());
    auto *end = p + pattern.size();
    while (p < end) {
        const DecodedChar c = DecodeUtf8(p, end);
        PatternUnit unit;
        if (!c.valid) {
            unit = {-1 - static_cast<std::int32_t>(*p), {*p}, 1};
        } else {
            const char32_t folded = Fold(c.cp);
            unit = {static_cast<std::int32_t>(folded), {Utf8Lead(folded)}, Utf8Length(folded)};
            for (char32_t variant : FoldVariants(folded)) {
                if (std::find(unit.leads.begin(), unit.leads.end(), Utf8Lead(variant)) ==
                    unit.leads.end())
                    unit.leads.push_back(Utf8Lead(variant));
                unit.maxLength = std::max(unit.maxLength, Utf8Length(variant));
            }
        }
        units.push_back(std::move(unit));
        p += c.length;
    }
    return units;
}

// Where a case-blind match of units[0, count) ends right at q: its start, or
// nullptr. A valid character is found whole by stepping back over its
// continuation bytes.
const unsigned char *MatchFoldedBefore(const std::vector<PatternUnit> &units, std::size_t count,
                                       const unsigned char *q, const unsigned char *lowest)
{
    for (std::size_t j = count; j-- > 0;) {
        if (q <= lowest)
            return nullptr;
        const unsigned char *p = q - 1;
        if (units[j].folded < 0) {
            if (-1 - static_cast<std::int32_t>(*p) != units[j].folded)
                return nullptr;
        } else {
            while (p > lowest && q - p < 4 && (*p & 0xC0) == 0x80)
                --p;
            const DecodedChar c = DecodeUtf8(p, q);
            if (!c.valid || c.length != static_cast<unsigned>(q - p) ||
                static_cast<std::int32_t>(Fold(c.cp)) != units[j].folded)
                return nullptr;
        }
        q = p;
    }
    return q;
}

// The byte length of a case-blind match of units starting at p, or 0.
std::size_t MatchFolded(const std::vector<PatternUnit> &units, const unsigned char *p,
                        const unsigned char *end)
{
    const unsigned char *q = p;
    for (const PatternUnit &unit : units) {
        if (q >= end)
            return 0;
        const DecodedChar c = DecodeUtf8(q, end);
        if (unit.folded < 0) {
            if (c.valid || -1 - static_cast<std::int32_t>(*q) != unit.folded)
                return 0;
        } else if (!c.valid || static_cast<std::int32_t>(Fold(c.cp)) != unit.folded) {
            return 0;
        }
        q += c.length;
    }
    return static_cast<std::size_t>(q - p);
}

// Whether a case-blind search for pattern may compare bytes: every
// character and each of its case variants is ASCII, so a match has the
// pattern's length and its letters differ from the pattern's in bit 5 alone.
bool FoldsWithinAscii(std::string_view pattern)
{
    for (unsigned char c : pattern) {
        if (c >= 0x80)
            return false;
        for (char32_t variant : FoldVariants(Fold(c)))
            if (variant >= 0x80)
                return false;
    }
    return true;
}

unsigned char FoldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c | 0x20 : c;
}

bool SameFoldedAscii(const unsigned char *text, std::string_view pattern)
{
    for (std::size_t k = 0; k < pattern.size(); ++k)
        if (FoldAscii(text[k]) != FoldAscii(static_cast<unsigned char>(pattern[k])))
            return false;
    return true;
}

// The case-blind search of such a pattern: blocks of 16 places are tested
// at once for the pattern's first and last bytes (a letter's bit 5 set on
// both sides), and only the places that pass are compared whole. A common
// letter as the rarest of a pattern left a candidate every few bytes.
std::size_t FindFoldedAscii(std::string_view text, std::size_t from, std::string_view pattern)
{
    const std::size_t m = pattern.size();
    if (text.size() - from < m)
        return std::string_view::npos;
    const auto *base = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t lastStart = text.size() - m;
    const unsigned char first = FoldAscii(static_cast<unsigned char>(pattern[0]));
    std::size_t i = from;
#ifdef __SSE2__
    const unsigned char last = FoldAscii(static_cast<unsigned char>(pattern[m - 1]));
    auto letterBit = [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? 0x20 : 0);
    };
    const __m128i firstByte = _mm_set1_epi8(static_cast<char>(first));
    const __m128i lastByte = _mm_set1_epi8(static_cast<char>(last));
    const __m128i firstBit = _mm_set1_epi8(letterBit(first));
    const __m128i lastBit = _mm_set1_epi8(letterBit(last));
    for (; i + 16 <= lastStart + 1; i += 16) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + i));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + i + m - 1));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(starts, firstBit), firstByte),
                          _mm_cmpeq_epi8(_mm_or_si128(ends, lastBit), lastByte))));
        for (; bits; bits &= bits - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (SameFoldedAscii(base + at, pattern))
                return at;
        }
    }
#endif
    for (; i <= lastStart; ++i)
        if (FoldAscii(base[i]) == first && SameFoldedAscii(base + i, pattern))
            return i;
    return std::string_view::npos;
}

}  // namespace

std::size_t MleFindText(std::string_view text, std::size_t from, std::string_view pattern,
                        bool caseSensitive, std::size_t *matchLength)
{
    constexpr std::size_t npos = std::string_view::npos;
    if (pattern.empty() || from >= text.size())
        return npos;
    if (caseSensitive) {
        const void *hit =
            memmem(text.data() + from, text.size() - from, pattern.data(), pattern.size());
        if (!hit)
            return npos;
        *matchLength = pattern.size();
        return static_cast<std::size_t>(static_cast<const char *>(hit) - text.data());
    }

    if (FoldsWithinAscii(pattern)) {
        const std::size_t at = FindFoldedAscii(text, from, pattern);
        if (at != npos)
            *matchLength = pattern.size();
        return at;
    }

    const std::vector<PatternUnit> units = CompilePattern(pattern);

    // Scan for the pattern's rarest character, then match the characters
    // before it backwards and the whole pattern forwards.
    std::size_t anchor = 0;
    int bestScore = 1 << 30;
    for (std::size_t i = 0; i < units.size(); ++i) {
        int score = 0;
        for (unsigned char lead : units[i].leads)
            score += ByteCommonness(lead);
        if (score < bestScore)
            bestScore = score, anchor = i;
    }
    // A match's anchor lies at most this far behind its start.
    std::size_t maxPrefix = 0;
    for (std::size_t i = 0; i < anchor; ++i)
        maxPrefix += units[i].maxLength;

    auto *base = reinterpret_cast<const unsigned char *>(text.data());
    auto *end = base + text.size();
    const unsigned char *lowest = base + from;

    // The next place of each byte the anchor can start with.
    struct Next {
        unsigned char byte;
        const unsigned char *at;
    };
    std::vector<Next> nexts;
    for (unsigned char lead : units[anchor].leads) {
        auto *at = static_cast<const unsigned char *>(std::memchr(lowest, lead, end - lowest));
        if (at)
            nexts.push_back({lead, at});
    }
    const unsigned char *best = nullptr;
    while (!nexts.empty()) {
        auto first = std::min_element(nexts.begin(), nexts.end(),
                                      [](const Next &a, const Next &b) { return a.at < b.at; });
        // Anchors further on can only belong to matches that start later.
        if (best && first->at >= best + maxPrefix)
            break;
        const unsigned char *start = MatchFoldedBefore(units, anchor, first->at, lowest);
        if (start && (!best || start < best)) {
            if (std::size_t length = MatchFolded(units, start, end)) {
                best = start;
                *matchLength = length;
            }
        }
        auto *after = first->at + 1;
        first->at =
            static_cast<const unsigned char *>(std::memchr(after, first->byte, end - after));
        if (!first->at)
            nexts.erase(first);
    }
    if (best)
        return static_cast<std::size_t>(best - base);
    return npos;
}
