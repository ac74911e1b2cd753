// EUC-JP decodes by the Encoding Standard's algorithm and indexes. Where
// iconv's EUC-JP maps a character as the standard does, the two must agree;
// the places where they part are named below, and must be all there are.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/encoding/decoders.h"
#include "support/hex.h"
#include "support/reference_codepage.h"

using namespace tolvik;

namespace {

std::string Product(std::string_view bytes) {
    std::string out;
    EXPECT_TRUE(DecodeToUtf8(bytes, "EUC-JP", out));
    return out;
}

std::string Iconv(std::string_view bytes) {
    std::string out;
    EXPECT_TRUE(reference::DecodeToUtf8(bytes, "EUC-JP", out));
    return out;
}

// Why the standard and iconv part at a character, or nothing where they
// must agree.
const char* Known(const std::string& s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.size() != 2) return nullptr;
    const unsigned pair = b(0) << 8 | b(1);
    // Where Windows (and so the standard) map JIS X 0208 otherwise than JIS:
    // ～ ∥ － ￠ ￡ ￢ for 〜 ‖ − ¢ £ ¬.
    for (const unsigned p : {0xA1C1u, 0xA1C2u, 0xA1DDu, 0xA1F1u, 0xA1F2u, 0xA2CCu})
        if (pair == p) return "Windows' forms";
    if (b(0) == 0xAD) return "NEC row 13";
    if (b(0) >= 0xF9 && b(0) <= 0xFC) return "IBM rows";
    return nullptr;
}

}  // namespace

TEST(EucJp, EveryCharacterDecodesAsIconvSaveWhereTheStandardMapsOtherwise) {
    std::map<std::string, int> known;
    int compared = 0, differences = 0;
    const auto check = [&](const std::string& s) {
        if (!DecodesWithoutError(s, "EUC-JP")) return;
        ++compared;
        const std::string product = Product(s), iconv = Iconv(s);
        if (product == iconv) return;
        if (const char* why = Known(s)) {
            ++known[why];
            return;
        }
        if (++differences <= 5) ADD_FAILURE() << Hex(s) << ": " << Hex(product) << " != iconv " << Hex(iconv);
    };
    for (unsigned first = 0; first < 256; ++first) {
        check(std::string(1, static_cast<char>(first)));
        for (unsigned second = 0; second < 256; ++second) {
            const std::string pair{static_cast<char>(first), static_cast<char>(second)};
            check(pair);
            if (first == 0x8F)
                for (unsigned third = 0; third < 256; ++third) check(pair + static_cast<char>(third));
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(known["Windows' forms"], 6);
    EXPECT_EQ(known["NEC row 13"], 83) << "①…, which iconv lacks";
    EXPECT_EQ(known["IBM rows"], 374) << "﨑, 髙…, which iconv lacks";
    EXPECT_GT(compared, 128 + 63 + 6879 + 6067) << "ASCII, katakana, JIS X 0208 and JIS X 0212";
}
