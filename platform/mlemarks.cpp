// Invisible format characters shown as marks. A tool's output may hold them
// by fault or by intent: a right-to-left override at the start of a line
// made Qt draw nothing of it, and a zero-width or tag character hides bytes
// between the ones shown. Scintilla draws a representation in a box, as it
// draws control characters, and the bytes stay as they are.
#include "mlemarks.h"

#include <Qsci/qsciscintilla.h>

#include <cstdio>
#include <string>

namespace {

const struct {
    char32_t code;
    const char *mark;
} Named[] = {
    {0x00AD, "SHY"},    {0x061C, "ALM"}, {0x180E, "MVS"}, {0x200B, "ZWSP"}, {0x200C, "ZWNJ"},
    {0x200D, "ZWJ"},    {0x200E, "LRM"}, {0x200F, "RLM"}, {0x2028, "LS"},   {0x2029, "PS"},
    {0x202A, "LRE"},    {0x202B, "RLE"}, {0x202C, "PDF"}, {0x202D, "LRO"},  {0x202E, "RLO"},
    {0x2060, "WJ"},     {0x2066, "LRI"}, {0x2067, "RLI"}, {0x2068, "FSI"},  {0x2069, "PDI"},
    {0xFEFF, "ZWNBSP"},
};

// Format characters without a common short name: shown by their number.
const struct {
    char32_t first, last;
} Numbered[] = {
    {0x2061, 0x2064},   {0x206A, 0x206F},   {0xFFF9, 0xFFFB},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

std::string Utf8(char32_t code)
{
    std::string bytes;
    if (code < 0x800) {
        bytes += static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        bytes += static_cast<char>(0xE0 | (code >> 12));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (code >> 18));
        bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    bytes += static_cast<char>(0x80 | (code & 0x3F));
    return bytes;
}

void Represent(QsciScintilla *view, char32_t code, const char *mark)
{
    const std::string character = Utf8(code);
    view->SendScintilla(QsciScintillaBase::SCI_SETREPRESENTATION, character.c_str(), mark);
}

}  // namespace

void MleMarkInvisibleCharacters(QsciScintilla *view)
{
    for (const auto &named : Named)
        Represent(view, named.code, named.mark);
    for (const auto &range : Numbered)
        for (char32_t code = range.first; code <= range.last; ++code) {
            char mark[12];
            std::snprintf(mark, sizeof mark, "U+%04X", static_cast<unsigned>(code));
            Represent(view, code, mark);
        }
}
