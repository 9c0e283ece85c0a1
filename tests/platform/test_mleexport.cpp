// The CF_TEXT export of the view's bytes and its length, as pure functions.
#include "mleexport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The format length and the export work on blocks of bytes; texts dense with
// CRs and LFs at every alignment must give what a byte-by-byte walk gives.
TEST(MleCfText, AgreesWithAPlainWalkAtEveryAlignment)
{
    std::mt19937 random(7);
    const char alphabet[] = {'a', '\r', '\n', 'b'};
    for (int round = 0; round < 40; ++round) {
        std::string text(1 + random() % 300, ' ');
        for (char &c : text)
            c = alphabet[random() % 4];
        auto cfText = [&](std::size_t first, std::size_t last) {
            std::string out;
            for (std::size_t i = first; i < last; ++i) {
                if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
                    out += '\r';
                out += text[i];
            }
            return out;
        };
        for (std::size_t first = 0; first < text.size(); first += 1 + random() % 7) {
            const std::size_t last = first + random() % (text.size() - first + 1);
            ASSERT_EQ(MleCfTextLength(text, first, last), cfText(first, last).size());
        }
        const std::string whole = cfText(0, text.size());
        std::string buffer(whole.size(), '\0');
        std::size_t pos = 0;
        ASSERT_EQ(MleExportCfText(text, &pos, buffer.data(), buffer.size()), whole.size());
        ASSERT_EQ(pos, text.size());
        ASSERT_EQ(buffer, whole);
    }
}

}  // namespace
