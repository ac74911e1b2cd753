#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <random>

#include "core/encoding/codepage.h"
#include "support/hex.h"
#include "support/reference_codepage.h"

using namespace tolvik;
using namespace std::string_literals;

namespace {

// While set, every allocation leaves errno changed, as a C library may.
thread_local bool clobberErrno = false;

void* Allocate(std::size_t size) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p && clobberErrno) errno = EILSEQ;
    return p;
}

}  // namespace

// The whole family that pairs with the plain operator new is replaced, so
// that whatever the test or GoogleTest allocates one way is freed the same
// way. The aligned forms pair only with each other and stay the library's.
void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the news above take from malloc
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

std::string Utf8Of(std::uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Counts the inputs on which the tables and iconv differ; reports the first few.
struct Differences {
    int count = 0;
    void Check(const std::string& input, const std::string& product, const std::string& iconv, const char* what) {
        if (product == iconv) return;
        if (++count <= 5) ADD_FAILURE() << what << " of " << Hex(input) << ": " << Hex(product) << "!= iconv " << Hex(iconv);
    }
};

}  // namespace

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
    EXPECT_EQ(Utf8ToAnsi("a\xC3("), "a?(") << "malformed UTF-8";
    EXPECT_EQ(Utf8ToAnsi("😀日"), "?\x93\xFA") << "outside the BMP";
    EXPECT_EQ(Utf8ToAnsi("a\xEF\xBF\xBD" "b"), "a?b") << "U+FFFD from a malformed body";
    EXPECT_EQ(AnsiToUtf8("a\xFF" "b"), "a?b") << "undefined single byte";
    EXPECT_EQ(AnsiToUtf8("a\x93"), "a?") << "lead byte cut off at the end";
    EXPECT_EQ(AnsiToUtf8("\x82\x20" "b"), "? b") << "lead byte with an invalid second byte";
    EXPECT_EQ(AnsiToUtf8("x\0y"s), "x\0y"s) << "NUL bytes pass";
}

TEST(CodePage, EveryOneAndTwoByteSequenceDecodesAsIconvDecodesIt) {
    Differences d;
    std::string decoded;
    for (unsigned first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            std::string s(1, static_cast<char>(first));
            if (second >= 0) s += static_cast<char>(second);
            d.Check(s, AnsiToUtf8(s), reference::AnsiToUtf8(s), "AnsiToUtf8");
            std::string expected;
            ASSERT_TRUE(DecodeToUtf8(s, "CP932", decoded));
            ASSERT_TRUE(reference::DecodeToUtf8(s, "CP932", expected));
            d.Check(s, decoded, expected, "DecodeToUtf8");
        }
    }
    EXPECT_EQ(d.count, 0);
}

TEST(CodePage, EveryCharacterOfTheBasicPlaneEncodesAsIconvEncodesIt) {
    Differences d;
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        // Surrogates too, in the three-byte form iconv rejects.
        const std::string s = Utf8Of(c);
        d.Check(s, Utf8ToAnsi(s), reference::Utf8ToAnsi(s), "Utf8ToAnsi");
    }
    EXPECT_EQ(d.count, 0);
}

TEST(CodePage, MalformedAndOutsideUtf8EncodesAsIconvEncodesIt) {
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
    for (const auto& s : cases) EXPECT_EQ(Utf8ToAnsi(s), reference::Utf8ToAnsi(s)) << Hex(s);
}

TEST(CodePage, DecodesNamedCharsetsWithReplacementCharacters) {
    std::string out;
    ASSERT_TRUE(DecodeToUtf8("\xA4\xA2", "EUC-JP", out));
    EXPECT_EQ(out, "あ");
    ASSERT_TRUE(DecodeToUtf8("a\xFF" "b", "UTF-8", out));
    EXPECT_EQ(out, "a\xEF\xBF\xBD" "b");
    EXPECT_FALSE(DecodeToUtf8("x", "NO-SUCH-CHARSET", out));
}

TEST(CodePage, AMalformedUtf16UnitBecomesOneReplacementAndTheRestStaysAligned) {
    struct Case {
        const char* name;
        const char* charset;
        std::string bytes;
        std::string utf8;
    } const cases[] = {
        {"lone high surrogate", "UTF-16LE", "a\0\x00\xD8" "b\0c\0"s, "a\uFFFD" "bc"},
        {"lone low surrogate", "UTF-16LE", "a\0\x00\xDC" "b\0c\0"s, "a\uFFFD" "bc"},
        {"big-endian", "UTF-16BE", "\0a\xD8\x00\0b\0c"s, "a\uFFFD" "bc"},
        {"high surrogate at the end", "UTF-16LE", "a\0\x00\xD8"s, "a\uFFFD"},
        {"odd byte at the end", "UTF-16LE", "a\0b"s, "a\uFFFD"},
        {"a pair survives", "UTF-16LE", "\x3D\xD8\x00\xDE" "a\0"s, "😀a"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(DecodeToUtf8(c.bytes, c.charset, out)) << c.name;
        EXPECT_EQ(out, c.utf8) << c.name;
    }
}

TEST(CodePage, AFullOutputBufferIsNoBadSequenceWhateverAllocationDoesToErrno) {
    // Euro signs triple in UTF-8: the output outgrows every first guess.
    const std::string euros(40000, '\x80');
    std::string expected;
    for (std::size_t i = 0; i < euros.size(); ++i) expected += "€";
    std::string out;
    clobberErrno = true;
    const bool known = DecodeToUtf8(euros, "CP1252", out);
    clobberErrno = false;
    ASSERT_TRUE(known);
    EXPECT_EQ(out.find("\uFFFD"), std::string::npos) << "a stray replacement character";
    EXPECT_EQ(out, expected);
}

TEST(CodePage, RandomBytesConvertAsIconvConvertsThem) {
    // Random bytes hit the replacement rules at every turn; every other body
    // has runs of ASCII between them, as text has, long enough for the loops
    // that copy ASCII a word at a time.
    std::mt19937 random(9);
    Differences d;
    for (int round = 0; round < 300; ++round) {
        std::string s(random() % 300, '\0');
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (round % 2 == 1 && random() % 8 == 0) {
                for (std::size_t run = random() % 40; run > 0 && k < s.size(); --run) s[k++] = static_cast<char>('A' + random() % 26);
                if (k == s.size()) break;
            }
            s[k] = static_cast<char>(random());
        }
        d.Check(s, AnsiToUtf8(s), reference::AnsiToUtf8(s), "AnsiToUtf8");
        d.Check(s, Utf8ToAnsi(s), reference::Utf8ToAnsi(s), "Utf8ToAnsi");
        for (const char* charset : {"UTF-8", "CP932", "EUC-JP", "ISO-2022-JP", "UTF-16LE", "CP1252"}) {
            std::string product, iconv;
            ASSERT_TRUE(DecodeToUtf8(s, charset, product));
            ASSERT_TRUE(reference::DecodeToUtf8(s, charset, iconv));
            d.Check(s, product, iconv, charset);
            // and back to CP932, as the quote request takes a page
            d.Check(product, Utf8ToAnsi(product), reference::Utf8ToAnsi(iconv), "Utf8ToAnsi of the decoded text");
        }
    }
    // Text no shorter in CP932 than in UTF-8, where the conversion in place
    // writes right behind its reading.
    const std::string sameLength = "Ωa§ΣbΨ\xEF\xBF\xBD" "cΔΦ\xC1\xBFΓ¢d\xE0\x80\xAFΩΩ12345678ΩΩ";
    d.Check(sameLength, Utf8ToAnsi(sameLength), reference::Utf8ToAnsi(sameLength), "Utf8ToAnsi");
    EXPECT_EQ(d.count, 0);
}

namespace {

std::string DecodedUtf8(std::string_view s) {
    std::string out;
    DecodeToUtf8(s, "UTF-8", out);
    return out;
}

}  // namespace

TEST(CodePage, EachKindOfUtf8SequenceConvertsAsIconvAtEveryOffset) {
    // Each kind of character and each malformed sequence, at every offset of
    // a background, so that each straddles each edge of the 8 bytes the
    // loops take at once and of the bytes they look ahead.
    const std::string pieces[] = {
        "a", "\xC3\xA9", "\xC0\x80", "\xC1\xBF", "\xE3\x81\x82", "\xEF\xBD\xB1", "\xE0\x80\x80", "\xE0\xA0\x80",
        "\xED\x9F\xBF", "\xED\xA0\x80", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF3\xA0\x80\x81", "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80",
        "\xF8\x87\xBF\xBF\xBF", "\xFC\x83\xBF\xBF\xBF\xBF", "\xFD\xBF\xBF\xBF\xBF\xBF", "\xF7\xBF\xBF\xBF", "\xFB\xBF\xBF\xBF", "\x80", "\xBF\xBF", "\xC3",
        "\xE3\x81", "\xF0\x9F\x98", "\xFE", "\xFF\xC3\xA9", "\xE2\x84\xA6\xE2\x84\xA6",
    };
    std::mt19937 random(64);
    std::string noise(80, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    Differences d;
    const std::string ascii(80, 'a');
    const std::string* const backgrounds[] = {&ascii, &noise};
    for (const std::string* background : backgrounds) {
        for (const std::string& piece : pieces) {
            for (std::size_t at = 0; at + piece.size() <= background->size(); ++at) {
                const std::string s = background->substr(0, at) + piece + background->substr(at + piece.size());
                std::string expected;
                ASSERT_TRUE(reference::DecodeToUtf8(s, "UTF-8", expected));
                d.Check(s, DecodedUtf8(s), expected, "DecodeToUtf8 UTF-8");
                d.Check(s, Utf8ToAnsi(s), reference::Utf8ToAnsi(s), "Utf8ToAnsi");
            }
        }
    }
    // Every character of the plane in one text.
    std::string plane, expected;
    for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
        plane += Utf8Of(c);
        expected += reference::Utf8ToAnsi(Utf8Of(c));
    }
    d.Check("the whole plane", Utf8ToAnsi(plane), expected, "Utf8ToAnsi");
    // Long bodies, random bytes and text with some, and what they decode to,
    // both ways.
    for (int round = 0; round < 40; ++round) {
        std::string s(4000 + random() % 4000, '\0');
        for (auto& c : s) c = static_cast<char>(round % 2 ? random() : random() % 4 ? 'a' + random() % 26 : random());
        std::string expectedDecoded;
        ASSERT_TRUE(reference::DecodeToUtf8(s, "UTF-8", expectedDecoded));
        const std::string decoded = DecodedUtf8(s);
        d.Check(s, decoded, expectedDecoded, "DecodeToUtf8 UTF-8");
        d.Check(decoded, Utf8ToAnsi(decoded), reference::Utf8ToAnsi(expectedDecoded), "Utf8ToAnsi of the decoded text");
        d.Check(s, Utf8ToAnsi(s), reference::Utf8ToAnsi(s), "Utf8ToAnsi");
    }
    EXPECT_EQ(d.count, 0);
}

TEST(CodePage, CharactersAcrossTheBlocksOfALongBodyDecodeWhole) {
    // Long bodies go to iconv a block at a time; here a two-byte JIS
    // character and a UTF-16 surrogate pair stand across the first block's
    // end, and must come out as the characters they are.
    std::string jis = "\x1B$B";
    while (jis.size() < 20000) jis += "\x30\x21";  // 亜
    jis += "\x1B(B";
    std::string utf16("a\0", 2);
    while (utf16.size() < 20000) utf16.append("\x3D\xD8\x00\xDE", 4);  // U+1F600
    const struct {
        const char* charset;
        const std::string& body;
        std::string_view character;
    } cases[] = {{"ISO-2022-JP", jis, "\xE4\xBA\x9C"}, {"UTF-16LE", utf16, "\xF0\x9F\x98\x80"}};
    for (const auto& c : cases) {
        std::string product, iconv;
        ASSERT_TRUE(DecodeToUtf8(c.body, c.charset, product));
        ASSERT_TRUE(reference::DecodeToUtf8(c.body, c.charset, iconv));
        EXPECT_TRUE(product == iconv) << c.charset;
        EXPECT_EQ(product.find("\xEF\xBF\xBD"), std::string::npos) << c.charset << ": no replacement";
        EXPECT_EQ(product.substr(product.size() - c.character.size()), c.character) << c.charset;
    }
}

TEST(CodePage, LargeBodiesDecodeAsIconvDecodesThem) {
    // Large enough for the decoders to write straight into the text's
    // memory: random bytes between runs of ASCII, and a body where every
    // byte becomes a three-byte U+FFFD (the largest output there is).
    std::mt19937 random(65);
    std::string mixed(150 * 1024, '\0');
    for (std::size_t k = 0; k < mixed.size(); ++k) mixed[k] = static_cast<char>(random() % 4 ? 'a' + random() % 26 : random());
    const std::string worst(100 * 1024, '\xFF');
    Differences d;
    for (const std::string* body : {static_cast<const std::string*>(&mixed), &worst}) {
        for (const char* charset : {"UTF-8", "CP932", "EUC-JP", "ISO-2022-JP", "UTF-16LE", "CP1252"}) {
            std::string product, iconv;
            ASSERT_TRUE(DecodeToUtf8(*body, charset, product));
            ASSERT_TRUE(reference::DecodeToUtf8(*body, charset, iconv));
            d.Check(body->substr(0, 16), product, iconv, charset);
        }
    }
    EXPECT_EQ(d.count, 0);
}
