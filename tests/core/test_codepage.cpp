/*
 * Holds the conversions between UTF-8 and CP932 against iconv, and DecodeToUtf8 against the error
 * rules of the encoding standard. The conversion tests give the same input to the product and to
 * the reference functions, over complete sets of short sequences, chosen malformed ones and random
 * bodies, and gather mismatches in a Differences of their own. The decoders' error rules are
 * compared with written-out text, because iconv has other rules; where a decoder is compared with
 * iconv, the input has no errors. The random engines have fixed seeds, so a failure comes back on
 * the next run.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "core/encoding/codepage.h"
#include "core/encoding/decoders.h"
#include "support/hex.h"
#include "support/reference_codepage.h"
#include "support/utf8.h"

using namespace tolvik;
using namespace std::string_literals;

namespace {

// Counts the inputs on which the tables and iconv differ; reports the first few.
struct Differences {
    int count = 0;
    // ADD_FAILURE marks the test as failed but lets it go on, so a loop over thousands of inputs
    // runs to its end. From the sixth mismatch on only count grows; the tests therefore close with
    // a check that count is 0, which prints the total.
    void Check(const std::string& input, const std::string& product, const std::string& iconv, const char* what) {
        if (product == iconv) return;
        if (++count <= 5) ADD_FAILURE() << what << " of " << Hex(input) << ": " << Hex(product) << "!= iconv " << Hex(iconv);
    }
};

}  // namespace

// Each row is used in both directions, so the CP932 bytes must be the ones the encoder chooses,
// not just bytes that decode to the character. This matters for 髙, which CP932 holds twice: FB FC
// has to be the code written.
TEST(CodePage, RoundTripsJapaneseAndExtensionCharacters) {
    struct Case {
        const char* utf8;
        std::string cp932;
    } const cases[] = {
        {"日付", "\x93\xFA\x95\x74"},
        {"出来高", "\x8F\x6F\x97\x88\x8D\x82"},
        {"①", "\x87\x40"},        // NEC special character
        {"㈱", "\x87\x8A"},        // NEC special character
        {"髙", "\xFB\xFC"},        // IBM extension
        {"ｴﾗｰ", "\xB4\xD7\xB0"},  // half-width katakana
        {"abc 123\t\r\n", "abc 123\t\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToAnsi(c.utf8), c.cp932) << c.utf8;
        EXPECT_EQ(AnsiToUtf8(c.cp932), c.utf8) << c.utf8;
    }
}

TEST(CodePage, WhatCannotBeConvertedBecomesQuestionMarkAndTheRestSurvives) {
    EXPECT_EQ(Utf8ToAnsi("a€b"), "a?b") << "no euro sign in CP932";
    // C3 opens a two-byte sequence, but "(" cannot continue it. Only C3 is replaced, and "(" is
    // read again as a character of its own.
    EXPECT_EQ(Utf8ToAnsi("a\xC3("), "a?(") << "malformed UTF-8";
    // Four bytes of UTF-8 make one question mark, not four, and the character after them converts
    // as usual.
    EXPECT_EQ(Utf8ToAnsi("😀日"), "?\x93\xFA") << "outside the BMP";
    EXPECT_EQ(Utf8ToAnsi("a\xEF\xBF\xBD" "b"), "a?b") << "U+FFFD from a malformed body";
    EXPECT_EQ(AnsiToUtf8("a\xFF" "b"), "a?b") << "undefined single byte";
    EXPECT_EQ(AnsiToUtf8("a\x93"), "a?") << "lead byte cut off at the end";
    // The second byte survives: 82 becomes the question mark and 20 is read again as a space. The
    // literal is split so that b is not taken into the hex escape.
    EXPECT_EQ(AnsiToUtf8("\x82\x20" "b"), "? b") << "lead byte with an invalid second byte";
    // The s suffix keeps the full length of three; a plain literal would end at the NUL and the
    // test would compare only "x".
    EXPECT_EQ(AnsiToUtf8("x\0y"s), "x\0y"s) << "NUL bytes pass";
}

TEST(CodePage, EveryOneAndTwoByteSequenceConvertsAsIconvConvertsIt) {
    Differences d;
    for (unsigned first = 0; first < 256; ++first) {
        // -1 stands for no second byte, which makes the one-byte input and so also each lead byte
        // cut off at the end. Together these are 256 * 257 = 65,792 inputs.
        for (int second = -1; second < 256; ++second) {
            std::string s(1, static_cast<char>(first));
            if (second >= 0) s += static_cast<char>(second);
            d.Check(s, AnsiToUtf8(s), reference::AnsiToUtf8(s), "AnsiToUtf8");
        }
    }
    EXPECT_EQ(d.count, 0);
}

TEST(Decoders, EveryShiftJisCharacterDecodesAsIconvDecodesIt) {
    // iconv's CP932 holds the standard's Shift_JIS mapping, user-defined area
    // and NEC and IBM rows included; only the error rules differ, and the
    // byte 0x80 (U+0080 in a browser, rejected by iconv).
    Differences d;
    for (unsigned first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            std::string s(1, static_cast<char>(first));
            if (second >= 0) s += static_cast<char>(second);
            // Sequences with an error are passed over because the two sides replace differently.
            // The search for 0x80 covers the second byte as well, so a pair such as 83 80 is not
            // compared here.
            if (s.find('\x80') != std::string::npos || !DecodesWithoutError(s, "Shift_JIS")) continue;
            std::string decoded, expected;
            // An ASSERT, because after a failed call the two strings would have nothing to say
            // about the mapping.
            ASSERT_TRUE(DecodeToUtf8(s, "Shift_JIS", decoded));
            ASSERT_TRUE(reference::DecodeToUtf8(s, "CP932", expected));
            d.Check(s, decoded, expected, "Shift_JIS");
        }
    }
    EXPECT_EQ(d.count, 0);
}

TEST(CodePage, EveryCharacterOfTheBasicPlaneEncodesAsIconvEncodesIt) {
    Differences d;
    // The counter is wider than 16 bits; a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        // Surrogates too, in the three-byte form iconv rejects.
        const std::string s = Utf8Of(c);
        d.Check(s, Utf8ToAnsi(s), reference::Utf8ToAnsi(s), "Utf8ToAnsi");
    }
    EXPECT_EQ(d.count, 0);
}

TEST(CodePage, MalformedAndOutsideUtf8EncodesAsIconvEncodesIt) {
    // The x after a sequence shows where reading starts again: if too many bytes are taken for the
    // malformed part, the x is lost.
    const std::string cases[] = {
        "\xC0\xAF",                  // overlong
        "\xE0\x80\xAF",              // overlong
        "\xED\xA0\x80x",             // surrogate
        "\xF4\x90\x80\x80x",         // beyond U+10FFFF, which iconv still reads
        "\xF8\x88\x80\x80\x80x",     // five-byte form
        "\xFC\x84\x80\x80\x80\x80x", // six-byte form
        "\xE3\x81x",                 // cut short before a letter
        "\xE3\x81",                  // cut short at the end
        "\x80\xBFx",                 // stray continuation bytes
        "a\xF3\xA0\x80\x81" "b",     // a tag character: iconv leaves it out
        "\xF0\x9F\x98\x80\xF0\x9F",  // outside the BMP, then cut short
        "\xFE\xFF",
    };
    // The expected value comes from the reference, as the rules here are not those of the UTF-8
    // decoder: iconv reads F4 90 80 80 as one sequence, while DecodeToUtf8 replaces each of the
    // four bytes.
    for (const auto& s : cases) EXPECT_EQ(Utf8ToAnsi(s), reference::Utf8ToAnsi(s)) << Hex(s);
}

// The recurring question is how many bytes one error uses up. In Shift_JIS an unmapped pair with a
// trail from 0x80 up is dropped whole, so 85 A1 x gives U+FFFD and x; with an ASCII trail only the
// lead is dropped, so 85 40 gives U+FFFD and "@". This keeps a stray lead byte from swallowing
// markup.
TEST(Decoders, ErrorsAreTheStandardsEachAnEncodingOwnRule) {
    struct Case {
        const char* name;
        const char* encoding;
        // Made from plain literals, so a case here cannot hold a NUL byte; the UTF-16 test below
        // uses strings with a length for that reason.
        std::string bytes;
        // Two of the rows traced: gb18030 81 30 81 41 fails at its fourth byte, so the first
        // becomes U+FFFD, 30 is read again as "0" and 81 41 as 丄. The user-defined area of
        // Shift_JIS has ten lead bytes with 188 trails each, so its last pair F9 FC is U+E000 +
        // 1879 = U+E757.
        std::string utf8;
    } const cases[] = {
        {"UTF-8 above U+10FFFF: each byte", "UTF-8", "\xF4\x90\x80\x80x", "\uFFFD\uFFFD\uFFFD\uFFFDx"},
        {"UTF-8 five-byte form: each byte", "UTF-8", "\xF8\x88\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"UTF-8 overlong", "UTF-8", "\xC0\xAF\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"UTF-8 surrogate", "UTF-8", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"UTF-8 cut off before a letter: one for the sequence", "UTF-8", "\xE3\x81x", "\uFFFDx"},
        {"UTF-8 cut off at the end: one", "UTF-8", "a\xF0\x9F\x98", "a\uFFFD"},
        {"UTF-8 cut off by another lead", "UTF-8", "\xE3\xE3\x81\x82", "\uFFFDあ"},
        {"UTF-8 four bytes", "UTF-8", "\xF0\x9F\x98\x80", "😀"},
        {"Shift_JIS 0x80 is U+0080", "Shift_JIS", "\x80", "\u0080"},
        {"Shift_JIS 0xA0 and 0xFD to 0xFF", "Shift_JIS", "\xA0\xFD\xFE\xFF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"Shift_JIS unmapped pair with a katakana trail: one", "Shift_JIS", "\x85\xA1x", "\uFFFDx"},
        {"Shift_JIS unmapped pair with an ASCII trail: read again", "Shift_JIS", "\x85\x40", "\uFFFD@"},
        {"Shift_JIS invalid trail 0x7F is read again", "Shift_JIS", "\x81\x7F", "\uFFFD\x7F"},
        {"Shift_JIS lead at the end", "Shift_JIS", "a\x93", "a\uFFFD"},
        {"Shift_JIS user-defined area", "Shift_JIS", "\xF0\x40\xF9\xFC", "\uE000\uE757"},
        {"Shift_JIS NEC row 13 and IBM rows", "Shift_JIS", "\x87\x40\xFB\xFC\xED\x95", "①髙﨑"},
        {"EUC-JP the standard's six", "EUC-JP", "\xA1\xC1\xA1\xC2\xA1\xDD\xA1\xF1\xA1\xF2\xA2\xCC", "～∥－￠￡￢"},
        {"EUC-JP NEC row 13 and IBM rows", "EUC-JP", "\xAD\xA1\xFC\xE2", "①髙"},
        {"EUC-JP half-width katakana", "EUC-JP", "\x8E\xB1\x8E\x41", "ｱ\uFFFDA"},
        {"EUC-JP JIS X 0212", "EUC-JP", "\x8F\xB0\xA1", "丂"},
        {"EUC-JP unmapped JIS X 0212: one", "EUC-JP", "\x8F\xA1\xA1x", "\uFFFDx"},
        {"EUC-JP 0x8F and an ASCII byte", "EUC-JP", "\x8F\xA1x", "\uFFFDx"},
        {"EUC-JP C1 bytes", "EUC-JP", "\x80\x85\x9F", "\uFFFD\uFFFD\uFFFD"},
        {"EUC-JP lead at the end", "EUC-JP", "\xA4", "\uFFFD"},
        {"ISO-2022-JP two bytes and back", "ISO-2022-JP", "\x1B$B\x30\x21\x1B(Bx", "亜x"},
        {"ISO-2022-JP half-width katakana", "ISO-2022-JP", "\x1B(I\x31\x5F\x1B(B", "ｱﾟ"},
        {"ISO-2022-JP Roman", "ISO-2022-JP", "\x1B(Ja\\~\x1B(B\\", "a¥‾\\"},
        {"ISO-2022-JP unknown escape: the escape replaced, the rest read", "ISO-2022-JP", "\x1B(Zx", "\uFFFD(Zx"},
        {"ISO-2022-JP escape at the end", "ISO-2022-JP", "a\x1B", "a\uFFFD"},
        {"ISO-2022-JP escape cut off", "ISO-2022-JP", "a\x1B$", "a\uFFFD$"},
        {"ISO-2022-JP SO and SI", "ISO-2022-JP", "\x0E\x0F", "\uFFFD\uFFFD"},
        {"ISO-2022-JP LF in two-byte mode", "ISO-2022-JP", "\x1B$B\n\x1B(B", "\uFFFD"},
        {"ISO-2022-JP unmapped pair: one", "ISO-2022-JP", "\x1B$B\x22\x30\x1B(B", "\uFFFD"},
        {"ISO-2022-JP pair cut off", "ISO-2022-JP", "\x1B$B\x30", "\uFFFD"},
        {"ISO-2022-JP two escapes with nothing between", "ISO-2022-JP", "\x1B(J\x1B(Bx", "\uFFFDx"},
        {"ISO-2022-JP bytes from 0x80", "ISO-2022-JP", "\x80\xFF", "\uFFFD\uFFFD"},
        {"windows-1252 C1 bytes it leaves", "windows-1252", "\x80\x81\x8D\x8F\x90\x9D", "€\u0081\u008D\u008F\u0090\u009D"},
        {"windows-1253 unmapped byte", "windows-1253", "\xAA", "\uFFFD"},
        {"KOI8-R", "KOI8-R", "\xC1", "а"},
        {"x-user-defined", "x-user-defined", "a\x80\xFF", "a\uF780\uF7FF"},
        {"replacement: one for the body", "replacement", "abc", "\uFFFD"},
        {"replacement: nothing for nothing", "replacement", "", ""},
        {"gb18030 two bytes, and 0x80 as the euro sign", "gb18030", "\xB0\xA1\x80\xFF", "啊€\uFFFD"},
        {"gb18030 four bytes: the first, the last of the plane, the first beyond", "gb18030",
         "\x81\x30\x81\x30\x84\x31\xA4\x39\x90\x30\x81\x30", "\u0080\uFFFF\U00010000"},
        {"gb18030 four-byte pointer without a code point", "gb18030", "\x84\x31\xA5\x30", "\uFFFD"},
        {"gb18030 wrong fourth byte: the rest read again", "gb18030", "\x81\x30\x81\x41", "\uFFFD0丄"},
        {"gb18030 cut off after three bytes", "gb18030", "a\x81\x30\x81", "a\uFFFD"},
        {"GBK decodes as gb18030", "GBK", "\x81\x30\x81\x30", "\u0080"},
        {"Big5", "Big5", "\xA4\x40\x80", "一\uFFFD"},
        {"Big5 pointers of two code points", "Big5", "\x88\x62\x88\xA5", "\u00CA\u0304\u00EA\u030C"},
        {"Big5 beyond the Basic Multilingual Plane", "Big5", "\x87\x45", "\U00027267"},
        {"EUC-KR", "EUC-KR", "\xB0\xA1\x81\x41", "가\uAC02"},
        {"EUC-KR unmapped with an ASCII trail", "EUC-KR", "\xC9\x30", "\uFFFD0"},
    };
    for (const auto& c : cases) {
        // The old content must be gone afterwards: DecodeToUtf8 replaces the output and does not
        // append to it.
        std::string out = "left over";
        ASSERT_TRUE(DecodeToUtf8(c.bytes, c.encoding, out)) << c.name;
        // Compared as hex so that a failure shows control characters and combining marks that
        // would be invisible as text.
        EXPECT_EQ(Hex(out), Hex(c.utf8)) << c.name;
    }
    std::string out = "kept";
    // An unknown encoding name is the case that returns false, and the output must then be left as
    // it was. Malformed bytes are no failure: the rows above return true with U+FFFD in the text.
    EXPECT_FALSE(DecodeToUtf8("x", "NO-SUCH-ENCODING", out));
    EXPECT_EQ(out, "kept");
}

// In the first row the unit D800 is followed by 0062, which is no low surrogate. D800 becomes
// U+FFFD and 0062 is read again as "b". Giving back one byte instead of the whole unit would shift
// every later character by half a unit.
TEST(Decoders, AMalformedUtf16UnitBecomesOneReplacementAndTheRestStaysAligned) {
    struct Case {
        const char* name;
        const char* charset;
        // The s suffix on the last piece applies to the whole joined literal, so the NUL bytes
        // count. Literals are split where a letter such as b would otherwise continue a hex
        // escape.
        std::string bytes;
        std::string utf8;
    } const cases[] = {
        {"lone high surrogate", "UTF-16LE", "a\0\x00\xD8" "b\0c\0"s, "a\uFFFD" "bc"},
        {"lone low surrogate", "UTF-16LE", "a\0\x00\xDC" "b\0c\0"s, "a\uFFFD" "bc"},
        {"big-endian", "UTF-16BE", "\0a\xD8\x00\0b\0c"s, "a\uFFFD" "bc"},
        {"high surrogate at the end", "UTF-16LE", "a\0\x00\xD8"s, "a\uFFFD"},
        {"odd byte at the end", "UTF-16LE", "a\0b"s, "a\uFFFD"},
        {"high surrogate and an odd byte at the end: one", "UTF-16LE", "a\0\x00\xD8" "b"s, "a\uFFFD"},
        {"a pair survives", "UTF-16LE", "\x3D\xD8\x00\xDE" "a\0"s, "😀a"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(DecodeToUtf8(c.bytes, c.charset, out)) << c.name;
        EXPECT_EQ(out, c.utf8) << c.name;
    }
}

TEST(CodePage, RandomBytesConvertAsIconvConvertsThem) {
    // Random bytes hit the replacement rules at every turn; every other body
    // has runs of ASCII between them, as text has.
    std::mt19937 random(9);
    Differences d;
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 299, so the empty body can turn up too.
        std::string s(random() % 300, '\0');
        for (std::size_t k = 0; k < s.size(); ++k) {
            // In odd rounds about one position in eight starts a run of up to 39 capital letters.
            if (round % 2 == 1 && random() % 8 == 0) {
                for (std::size_t run = random() % 40; run > 0 && k < s.size(); --run) s[k++] = static_cast<char>('A' + random() % 26);
                // The run moves k itself and may stop at the end of the string; without this check
                // the assignment below would write past the last byte.
                if (k == s.size()) break;
            }
            s[k] = static_cast<char>(random());
        }
        d.Check(s, AnsiToUtf8(s), reference::AnsiToUtf8(s), "AnsiToUtf8");
        d.Check(s, Utf8ToAnsi(s), reference::Utf8ToAnsi(s), "Utf8ToAnsi");
        for (const char* encoding : {"UTF-8", "Shift_JIS", "EUC-JP", "ISO-2022-JP", "UTF-16LE", "windows-1252"}) {
            std::string product;
            // Must succeed for any bytes, since errors become U+FFFD in the output.
            ASSERT_TRUE(DecodeToUtf8(s, encoding, product));
            // and back to CP932, as the quote request takes a page
            d.Check(product, Utf8ToAnsi(product), reference::Utf8ToAnsi(product), "Utf8ToAnsi of the decoded text");
        }
    }
    // Text no shorter in CP932 than in UTF-8, where the conversion in place
    // writes right behind its reading.
    const std::string sameLength = "Ωa§ΣbΨ\xEF\xBF\xBD" "cΔΦ\xC1\xBFΓ¢d\xE0\x80\xAFΩΩ12345678ΩΩ";
    // Ω is CE A9 in UTF-8 and 83 B6 in CP932, two bytes each, so the writing gains no distance
    // from the reading. Only the malformed parts, which shrink to question marks, open a gap. A
    // byte written too early would destroy input not yet read.
    d.Check(sameLength, Utf8ToAnsi(sameLength), reference::Utf8ToAnsi(sameLength), "Utf8ToAnsi");
    EXPECT_EQ(d.count, 0);
}

namespace {

// The result of the call is not looked at because the encoding name is fixed and known; malformed
// bytes come out as U+FFFD.
std::string DecodedUtf8(std::string_view s) {
    std::string out;
    DecodeToUtf8(s, "UTF-8", out);
    return out;
}

}  // namespace

TEST(CodePage, EachKindOfUtf8SequenceConvertsAsIconvAtEveryOffset) {
    // Each kind of character and each malformed sequence, at every offset of
    // a background of ASCII or of random bytes.
    const std::string pieces[] = {
        "a", "\xC3\xA9", "\xC0\x80", "\xC1\xBF", "\xE3\x81\x82", "\xEF\xBD\xB1", "\xE0\x80\x80", "\xE0\xA0\x80",
        "\xED\x9F\xBF", "\xED\xA0\x80", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF3\xA0\x80\x81", "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80",
        "\xF8\x87\xBF\xBF\xBF", "\xFC\x83\xBF\xBF\xBF\xBF", "\xFD\xBF\xBF\xBF\xBF\xBF", "\xF7\xBF\xBF\xBF", "\xFB\xBF\xBF\xBF", "\x80", "\xBF\xBF", "\xC3",
        "\xE3\x81", "\xF0\x9F\x98", "\xFE", "\xFF\xC3\xA9", "\xE2\x84\xA6\xE2\x84\xA6",
    };
    std::mt19937 random(64);
    // 80 bytes, the same length as the ASCII background, so both are walked through the same
    // offsets.
    std::string noise(80, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    Differences d;
    const std::string ascii(80, 'a');
    const std::string* const backgrounds[] = {&ascii, &noise};
    for (const std::string* background : backgrounds) {
        for (const std::string& piece : pieces) {
            // The last offset puts the piece at the very end, where an incomplete one such as E3
            // 81 is cut off by the end of the text. A piece of three bytes takes the offsets 0 to
            // 77.
            for (std::size_t at = 0; at + piece.size() <= background->size(); ++at) {
                // The piece replaces as many bytes as it has, so the text keeps its length of 80
                // and only the position changes.
                const std::string s = background->substr(0, at) + piece + background->substr(at + piece.size());
                d.Check(s, Utf8ToAnsi(s), reference::Utf8ToAnsi(s), "Utf8ToAnsi");
            }
        }
    }
    // Every character of the plane in one text.
    std::string plane, expected;
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        plane += Utf8Of(c);
        // Expected is put together from characters converted one by one, while the product gets
        // them all in one call. Equality shows that no character's result depends on its
        // neighbours.
        expected += reference::Utf8ToAnsi(Utf8Of(c));
    }
    d.Check("the whole plane", Utf8ToAnsi(plane), expected, "Utf8ToAnsi");
    // Long bodies, random bytes and text with some, and what they decode to,
    // both ways.
    for (int round = 0; round < 40; ++round) {
        std::string s(4000 + random() % 4000, '\0');
        // Odd rounds are random bytes throughout; in even rounds three bytes in four are small
        // letters on average, which gives short ASCII runs broken by malformed sequences.
        for (auto& c : s) c = static_cast<char>(round % 2 ? random() : random() % 4 ? 'a' + random() % 26 : random());
        const std::string decoded = DecodedUtf8(s);
        d.Check(decoded, Utf8ToAnsi(decoded), reference::Utf8ToAnsi(decoded), "Utf8ToAnsi of the decoded text");
        d.Check(s, Utf8ToAnsi(s), reference::Utf8ToAnsi(s), "Utf8ToAnsi");
    }
    EXPECT_EQ(d.count, 0);
}

TEST(Decoders, LongBodiesOfWholeCharactersDecodeAsIconvDecodesThem) {
    // Long bodies of characters of two and four bytes, across every edge of
    // a block a loop might take, come out as iconv has them.
    std::string jis = "\x1B$B";
    while (jis.size() < 20000) jis += "\x30\x21";  // 亜
    // Back to ASCII, so the body ends in the state it began in. The opening escape has three
    // bytes, so every pair starts at an odd offset and lies across each even block edge.
    jis += "\x1B(B";
    // The length 2 keeps the NUL. This one leading unit puts each four-byte surrogate pair at an
    // offset of 2 modulo 4, so pairs lie across the edges of blocks whose size is a multiple of
    // four.
    std::string utf16("a\0", 2);
    while (utf16.size() < 20000) utf16.append("\x3D\xD8\x00\xDE", 4);  // U+1F600
    const struct {
        const char* charset;
        // A reference, so the long bodies are not copied; jis and utf16 must live as long as the
        // table.
        const std::string& body;
        std::string_view character;
    } cases[] = {{"ISO-2022-JP", jis, "\xE4\xBA\x9C"}, {"UTF-16LE", utf16, "\xF0\x9F\x98\x80"}};
    for (const auto& c : cases) {
        std::string product, iconv;
        ASSERT_TRUE(DecodeToUtf8(c.body, c.charset, product));
        ASSERT_TRUE(reference::DecodeToUtf8(c.body, c.charset, iconv));
        // Compared as a bool, so a failure names the charset instead of printing two texts of many
        // thousand bytes.
        EXPECT_TRUE(product == iconv) << c.charset;
        EXPECT_EQ(product.find("\xEF\xBF\xBD"), std::string::npos) << c.charset << ": no replacement";
        // The last character must be whole: a loop that handles blocks and forgets the rest would
        // lose it or cut it.
        EXPECT_EQ(product.substr(product.size() - c.character.size()), c.character) << c.charset;
    }
}

namespace {

// The code points of a UTF-8 text, or nothing when it is not well formed
// (what the standard's own UTF-8 decoder rejects).
std::optional<std::vector<char32_t>> CodePoints(std::string_view s) {
    std::vector<char32_t> points;
    // There is no step in the loop header: i moves by the length of the sequence just read.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length, and 0 marks a byte that cannot begin a character: 80 to
        // BF only continue one, C0 and C1 could only start overlong forms, and from F5 up the
        // value would exceed U+10FFFF.
        const std::size_t n = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return std::nullopt;
        // The mask leaves the payload bits of the lead: 1F for two bytes, 0F for three, 07 for
        // four.
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return std::nullopt;
            // Each further byte adds six bits. For E3 81 82 the value goes from 3 to C1 and then
            // to 3042, which is あ.
            c = c << 6 | (t & 0x3F);
        }
        // The smallest value that needs n bytes, indexed by n. E0 80 AF comes to 2F, below 800,
        // and is rejected as overlong.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (0xD800 <= c && c <= 0xDFFF)) return std::nullopt;
        points.push_back(c);
        i += n;
    }
    // An empty text gives an empty list, which still counts as well formed, unlike nullopt.
    return points;
}

}  // namespace

TEST(Decoders, RandomBytesGiveValidUtf8WithNoControlTheBytesDoNotHold) {
    // Random bodies, and random bodies of escapes, leads and trails of the
    // Japanese encodings: well-formed UTF-8 always, and a C0 or C1 control
    // only where an ASCII byte (or Shift_JIS's 0x80) stands for itself; never
    // ESC, SO or SI out of ISO-2022-JP.
    std::mt19937 random(33);
    // Escapes, shift codes, leads and trails as separate parts, so that joining them at random
    // often gives valid switches and pairs as well as broken ones.
    const std::string parts[] = {"\x1B", "$B", "$@", "(B", "(J", "(I", "\x0E", "\x0F", "\x8E", "\x8F", "\xA1", "\xFE", "\x80", "\x81", "!", "~", "\n"};
    for (int round = 0; round < 2000; ++round) {
        std::string s;
        // Up to 63. In the rounds that join parts, a two-byte part may overshoot this by one.
        const std::size_t length = random() % 64;
        while (s.size() < length) s += round % 2 ? std::string(1, static_cast<char>(random())) : parts[random() % std::size(parts)];
        for (const char* encoding : {"UTF-8", "Shift_JIS", "EUC-JP", "ISO-2022-JP", "UTF-16BE", "windows-1252", "gb18030", "Big5", "EUC-KR"}) {
            std::string out;
            ASSERT_TRUE(DecodeToUtf8(s, encoding, out));
            const auto points = CodePoints(out);
            // Has to stop the test here, because the loop below dereferences points.
            ASSERT_TRUE(points) << encoding << " of " << Hex(s) << " gives " << Hex(out);
            for (const char32_t c : *points) {
                const bool control = c < 0x20 || (0x7F <= c && c <= 0x9F);
                // These two are only checked for well-formed output. In UTF-16BE two bytes
                // together make a control, and windows-1252 maps bytes such as 81 to the C1
                // control of the same number.
                if (!control || std::string_view(encoding) == "UTF-16BE" || std::string_view(encoding) == "windows-1252") continue;
                const bool utf8 = std::string_view(encoding) == "UTF-8";
                // UTF-8 input must hold the control in its encoded form, C2 85 for U+0085. For the
                // other encodings the byte itself must be there, and a C1 control is accepted from
                // Shift_JIS alone.
                const bool asItself = utf8 ? s.find(Utf8Of(c)) != std::string::npos
                                           : s.find(static_cast<char>(c)) != std::string::npos && (c < 0x80 || std::string_view(encoding) == "Shift_JIS");
                const bool escape = c == 0x1B || c == 0x0E || c == 0x0F;
                // For ISO-2022-JP it is not enough that the body holds the byte: ESC, SO and SI
                // are either used up by the decoder or replaced, and must not reach the text.
                EXPECT_TRUE(asItself && !(escape && std::string_view(encoding) == "ISO-2022-JP"))
                    << encoding << " of " << Hex(s) << " gives U+" << std::hex << static_cast<unsigned>(c);
            }
        }
    }
}
