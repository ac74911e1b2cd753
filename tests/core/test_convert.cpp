/*
 * Runs the text-to-number, day-count and program-title helpers over tables of inputs and expected
 * results. StrToInt and TryStrToInt get the same texts, so the throwing and the optional form must
 * accept and refuse alike. Dates are checked against fixed day numbers and then by decoding and
 * encoding back. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/base/apptitle.h"
#include "core/base/convert.h"
#include "core/base/exceptions.h"
#include "support/expect_throw.h"
#include "support/sjis.h"

using namespace tolvik;

// Hexadecimal digits may fill all 32 bits, so $FFFFFFFF wraps to -1, while a decimal must fit the
// signed range. Leading zeros do not count towards the width.
TEST(StrToInt, AcceptsEveryFormOfANumber) {
    struct Case {
        const char* text;
        std::int32_t value;
    } const cases[] = {
        {"998407", 998407},         {" 998407", 998407},       {"   +998407", 998407},
        {"0998407", 998407},        {"$F3C07", 998407},        {"0xF3C07", 998407},
        {"0XF3c07", 998407},        {"xf3c07", 998407},        {"X0F3C07", 998407},
        {"-5", -5},                 {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},          {"$000000000001", 1},      {"0", 0},
        {"-0", 0},                  {"00000000000000000042", 42},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
        EXPECT_EQ(TryStrToInt(c.text), c.value) << c.text;
    }
}

TEST(StrToInt, ScansOnlyTheViewItIsGiven) {
    const std::string_view digits = "123456";
    // No NUL stands after the 3 in this view, so a parser that ran on to a terminator would return
    // 123456.
    EXPECT_EQ(TryStrToInt(digits.substr(0, 3)), 123);
    EXPECT_EQ(TryStrToInt(digits.substr(4)), 56);
    EXPECT_EQ(TryStrToInt(std::string_view("0x1F", 3)), 1);
    EXPECT_EQ(TryStrToInt(std::string_view("12\0", 3)), std::nullopt) << "a NUL byte is no digit";
    EXPECT_EQ(TryStrToInt(std::string_view()), std::nullopt);
}

TEST(StrToInt, RejectsAnythingElseNamingTheWholeText) {
    const char* const cases[] = {
        "",          "   ",          "998407 ",    "\t998407",  "+",          "-",
        "$",         "0x",           "x",          "-$5",       "+0x5",       "2147483648",
        "-2147483649", "$100000000", "1,000",      "12a",       "\x82\x4F",  // full-width 0
        "99 8407",   "0x-5",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW_MSG(StrToInt(text), EConvertError, "'" + Text(text) + Sjis("' は数値ではありません"));
        EXPECT_EQ(TryStrToInt(text), std::nullopt);
    }
}

TEST(Dates, EncodeAndDecodeAroundTheCalendarsEdges) {
    EXPECT_EQ(EncodeDate({1899, 12, 30}), 0);
    EXPECT_EQ(EncodeDate({1900, 1, 1}), 2);
    EXPECT_EQ(EncodeDate({2008, 5, 20}), 39588);
    struct Case {
        Date today;
        Date start;
    } const windows[] = {
        {{2008, 5, 20}, {2008, 3, 11}},
        {{2008, 3, 1}, {2007, 12, 22}},
        {{2008, 1, 10}, {2007, 11, 1}},
        {{2009, 3, 11}, {2008, 12, 31}},
    };
    // Going back 70 days from 2008-05-20 takes 20 to reach April 30, 30 more to March 31 and the
    // last 20 to March 11.
    for (const auto& w : windows) EXPECT_EQ(DecodeDate(EncodeDate(w.today) - 70), w.start);
    for (std::int32_t day = -800000; day < 3000000; day += 997) EXPECT_EQ(EncodeDate(DecodeDate(day)), day);
    EXPECT_EQ(DecodeDate(EncodeDate({2008, 2, 29}) + 1), (Date{2008, 3, 1}));
    EXPECT_EQ(DecodeDate(EncodeDate({2100, 2, 28}) + 1), (Date{2100, 3, 1})) << "2100 is no leap year";
}

// The name behind the last slash is cut at its first dot, then all but its first character is
// lowered: SAMPLE.TOOL.EXE gives SAMPLE, then Sample.
TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDotFirstCharacterKept) {
    EXPECT_EQ(ApplicationTitle("C:/tools/SAMPLE.TOOL.EXE"), "Sample");
    EXPECT_EQ(ApplicationTitle("/usr/bin/tolvik"), "tolvik");
    EXPECT_EQ(ApplicationTitle("./bin/Tolvik-Dev.x86"), "Tolvik-dev");
    EXPECT_EQ(ApplicationTitle(".hidden"), "");
}
