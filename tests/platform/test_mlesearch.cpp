// Finding text in the view's bytes, as a pure function: case folding of
// UTF-8, bytes that are not UTF-8, and agreement with a plain scan.
#include "mlesearch.h"

#include <gtest/gtest.h>

#include <QChar>
#include <QList>
#include <QString>

#include <string>
#include <vector>

namespace {

// Checks MleFindText, which returns the byte offset of the first match at or after a start offset,
// or npos, and hands back the match's length through a pointer. A table pins down single cases by
// hand. Two further tests generate texts and patterns, work out the answer with a slow, obvious
// scan and demand the same from the search. Their generators start from fixed seeds, so a failing
// round comes back on each run.
struct FindCase {
    const char *name;
    std::string text;
    // A byte offset, which may fall inside a character or past the end of the text.
    std::size_t from;
    std::string pattern;
    bool caseSensitive;
    std::size_t at;  // npos: not found
    // Bytes matched in the text, which can differ from the pattern's size: "k" matches the
    // three-byte Kelvin sign.
    std::size_t length;
};

TEST(MleFindText, Table)
{
    constexpr std::size_t none = std::string_view::npos;
    // Offsets and lengths count UTF-8 bytes. In "xs-x \xc5\xbf_X" the long s takes bytes 5 and 6,
    // so the match for "S_x" begins at 5 and is 4 long. In "O\xe2\x84\xaa" against "ok" the
    // pattern has 4 bytes and the text 2, so a search must not give up because the text is the
    // shorter one.
    const FindCase cases[] = {
        {"ASCII case-blind", "IRQ 17 Ehci_HCD:usb1", 0, "ehci_hcd", false, 7, 8},
        {"ASCII case-sensitive miss", "IRQ 17 Ehci_HCD:usb1", 0, "ehci_hcd", true, none, 0},
        {"case-sensitive hit", "a ehci ehCI", 0, "ehCI", true, 7, 4},
        {"German umlauts", "Kein \xc3\xa4rger hier", 0, "\xc3\x84RGER", false, 5, 6},
        {"Greek with final sigma", "\xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xbf\xcf\x82", 0,
         "\xce\x9a\xce\x8c\xce\xa3\xce\x9c\xce\x9f\xce\xa3", false, 0, 12},
        {"Cyrillic", "xx \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", 0,
         "\xd0\xbf\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2", false, 3, 12},
        {"Kelvin sign folds to k", "5 \xe2\x84\xaa", 0, "k", false, 2, 3},
        {"a longer pattern finds a shorter match", "ok", 0, "O\xe2\x84\xaa", false, 0, 2},
        {"empty text", "", 0, "a", false, none, 0},
        {"characters of any length before the rarest one", "as_x \xc5\xbf_X", 0, "S_x", false, 1,
         3},
        {"a long s before the rarest one", "xs-x \xc5\xbf_X", 0, "S_x", false, 5, 4},
        {"a match must not begin before the start", "\xc5\xbf_x", 1, "s_x", false, none, 0},
        {"k finds the Kelvin sign inside a word", "o\xe2\x84\xaay OKAY", 0, "oky", false, 0, 5},
        {"from an offset", "abc abc abc", 1, "ABC", false, 4, 3},
        {"only before the start", "abc xyz", 1, "abc", false, none, 0},
        {"at the very end", "....xyz", 0, "XYZ", false, 4, 3},
        {"runs into the end", "....xy", 0, "xyz", false, none, 0},
        {"invalid bytes match themselves",
         "a\xff\xfe"
         "b",
         0,
         "\xff\xfe"
         "B",
         false, 1, 3},
        {"a stray lead byte is not a character", "\xc3\xa4", 0, "\xc3", false, none, 0},
        {"sharp s is not ss", "STRASSE", 0,
         "stra\xc3\x9f"
         "e",
         false, none, 0},
        {"rare anchor after common letters", "the then thee therm", 0, "THERM", false, 14, 5},
        {"empty pattern", "abc", 0, "", false, none, 0},
        {"start past the text", "abc", 4, "a", false, none, 0},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t length = 0;
        EXPECT_EQ(MleFindText(c.text, c.from, c.pattern, c.caseSensitive, &length), c.at);
        // The length is compared only for a hit; the table asks nothing of it after a miss.
        if (c.at != none) {
            EXPECT_EQ(length, c.length);
        }
    }
}

// Texts and patterns made of characters whose case variants differ in byte
// length: the fast search finds what a plain scan of every character finds.
TEST(MleFindText, AgreesWithAPlainScan)
{
    // Each piece is one character. The k, s, a-umlaut and sigma groups each fold to a single
    // character, while "_" and "x" have no variant here.
    const char *const pieces[] = {
        "k",        "K",        "\xe2\x84\xaa", "s",        "S", "\xc5\xbf", "\xc3\xa4",
        "\xc3\x84", "\xce\xa3", "\xcf\x82",     "\xcf\x83", "_", "x"};
    constexpr int kinds = sizeof pieces / sizeof *pieces;
    auto folded = [&](int piece) {
        return QChar::toCaseFolded(QString::fromUtf8(pieces[piece]).toUcs4().front());
    };
    unsigned state = 1;
    // Yields 0 to n - 1. The unsigned product wraps by definition, and the division drops the low
    // bits, which repeat after short periods in such a generator.
    auto next = [&](unsigned n) { return (state = state * 1103515245 + 12345) / 65536 % n; };
    int matches = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<int> text(next(14)), pattern(1 + next(4));
        for (int &piece : text)
            piece = int(next(kinds));
        for (int &piece : pattern)
            piece = int(next(kinds));
        std::string textBytes, patternBytes;
        // Where each character starts, plus the end of the text, so that character positions in
        // the scan below can be turned into byte offsets.
        std::vector<std::size_t> offsets;
        for (int piece : text)
            offsets.push_back(textBytes.size()), textBytes += pieces[piece];
        offsets.push_back(textBytes.size());
        for (int piece : pattern)
            patternBytes += pieces[piece];
        // Always a character boundary; the last entry starts the search at the very end, where
        // nothing can match.
        const std::size_t from = offsets[next(unsigned(offsets.size()))];

        std::size_t expected = std::string_view::npos, expectedLength = 0;
        // Adding on the left avoids subtracting a longer pattern from a shorter text, which would
        // wrap around.
        for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
            if (offsets[i] < from)
                continue;
            bool same = true;
            for (std::size_t j = 0; same && j < pattern.size(); ++j)
                same = folded(text[i + j]) == folded(pattern[j]);
            if (same) {
                expected = offsets[i];
                // Taken from the text's own bytes: the pattern "ks" on a Kelvin sign and a long s
                // gives 3 + 2 = 5.
                expectedLength = offsets[i + pattern.size()] - offsets[i];
                break;
            }
        }
        std::size_t length = 0;
        const std::size_t at = MleFindText(textBytes, from, patternBytes, false, &length);
        ASSERT_EQ(at, expected) << "round " << round;
        if (at != std::string_view::npos) {
            ASSERT_EQ(length, expectedLength) << "round " << round;
            ++matches;
        }
    }
    // Without enough hits the two sides could agree on npos throughout and prove little.
    EXPECT_GT(matches, 1000);
}

// Plain patterns over texts long enough for the search's blocks, at every
// alignment, between letters of both cases, other ASCII and other scripts:
// the search finds what a plain scan of the bytes finds.
TEST(MleFindText, AsciiPatternsAgreeWithAPlainScanAtEveryAlignment)
{
    // "@" and "`", like "[" and "{", differ just in bit 0x20, as the two cases of a letter do, yet
    // must not match each other.
    const char *const pieces[] = {
        "a", "A", "b", "B", "@", "`", "[", "{", "\xc3\xa4", "\xe2\x82\xac", "\xff", " "};
    constexpr unsigned kinds = sizeof pieces / sizeof *pieces;
    unsigned state = 7;
    auto next = [&](unsigned n) { return (state = state * 1103515245 + 12345) / 65536 % n; };
    // Sets bit 0x20 for letters alone: 'A' (0x41) becomes 'a' (0x61), while '@' stays as it is.
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c; };
    int matches = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (unsigned n = 20 + next(80); n > 0; --n)
            text += pieces[next(kinds)];
        std::string pattern;
        // The first eight pieces are the ASCII ones, so reordering the table would change what
        // patterns are made of.
        for (unsigned n = 1 + next(3); n > 0; --n)
            pattern += pieces[next(8)];  // ASCII only
        // May fall inside a multi-byte character; the byte scan still holds, since no byte of such
        // a character equals an ASCII one.
        const std::size_t from = next(unsigned(text.size()));
        std::size_t expected = std::string_view::npos;
        for (std::size_t i = from;
             expected == std::string_view::npos && i + pattern.size() <= text.size(); ++i) {
            bool same = true;
            for (std::size_t k = 0; same && k < pattern.size(); ++k)
                same = fold(text[i + k]) == fold(pattern[k]);
            if (same)
                expected = i;
        }
        std::size_t length = 0;
        ASSERT_EQ(MleFindText(text, from, pattern, false, &length), expected)
            << testing::PrintToString(text) << " from " << from << " for " << pattern;
        if (expected != std::string_view::npos) {
            // Neither "k" nor "s" is among the pieces, so no match can involve a longer variant
            // and its length is the pattern's.
            EXPECT_EQ(length, pattern.size());
            ++matches;
        }
    }
    EXPECT_GT(matches, 500) << "the cases find something often enough to test it";
}

}  // namespace
