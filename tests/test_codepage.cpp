#include <gtest/gtest.h>

#include "platform/codepage.h"

using namespace tolvik;
using namespace std::string_literals;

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
    EXPECT_EQ(AnsiToUtf8("a\xFF" "b"), "a?b") << "undefined single byte";
    EXPECT_EQ(AnsiToUtf8("a\x93"), "a?") << "lead byte cut off at the end";
    EXPECT_EQ(AnsiToUtf8("\x82\x20" "b"), "? b") << "lead byte with an invalid second byte";
    EXPECT_EQ(AnsiToUtf8("x\0y"s), "x\0y"s) << "NUL bytes pass";
}

TEST(CodePage, DecodesNamedCharsetsWithReplacementCharacters) {
    std::string out;
    ASSERT_TRUE(DecodeToUtf8("\xA4\xA2", "EUC-JP", out));
    EXPECT_EQ(out, "あ");
    ASSERT_TRUE(DecodeToUtf8("a\xFF" "b", "UTF-8", out));
    EXPECT_EQ(out, "a\xEF\xBF\xBD" "b");
    EXPECT_FALSE(DecodeToUtf8("x", "NO-SUCH-CHARSET", out));
}
