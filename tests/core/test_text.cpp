/*
 * Runs Pos and Copy over tables of named cases and compares each result with the expected one.
 * Positions count bytes from 1, and Pos gives 0 when nothing is found. The two treat their input
 * differently: Pos stops at a NUL and respects double-byte characters, while Copy works on plain
 * bytes.
 */
#include <gtest/gtest.h>

#include "core/base/cancel.h"
#include "core/base/text.h"

using namespace std::string_literals;
using tolvik::Copy;
using tolvik::Pos;

struct PosCase {
    const char* name;
    std::string pattern;
    std::string text;
    std::size_t expected;
};

TEST(Text, PosFollowsTheSearchRules) {
    // The long texts are sized from the constant, so their occurrences stay on the window's edge
    // if it changes: after kWindow - 2 filler bytes, XYZW has two bytes on either side of the
    // edge.
    constexpr std::size_t kWindow = tolvik::kCancelCheckBytes;
    // Lead-range bytes pair from the left: in 81 81 5C the first two form a character and 5C
    // stands alone at 3, while in 81 81 81 5C the third takes 5C. Literals are split before a or b
    // because a hex escape would swallow those letters as digits.
    const PosCase cases[] = {
        {"First occurrence, 1-based", "b", "abcb", 2},
        {"Not found", "z", "abc", 0},
        {"Empty pattern", "", "abc", 0},
        {"Empty text", "a", "", 0},
        {"Pattern longer than text", "abcd", "abc", 0},
        {"Text ends at its first NUL", "x", "a\0x"s, 0},
        {"Text before the NUL is searched", "a", "a\0x"s, 1},
        {"Pattern ends at its first NUL", "a\0zz"s, "xa", 2},
        {"Occurrence on the second byte of a double-byte character", "\x5C", "\x95\x5C", 0},
        {"The next occurrence after a skipped one", "\x5C", "\x95\x5C" "a\x5C", 4},
        {"Two lead-range bytes before: not a second byte", "\x5C", "\x81\x81\x5C", 3},
        {"Three lead-range bytes before: a second byte", "\x5C", "\x81\x81\x81\x5C", 0},
        {"Multi-byte pattern on a second byte", "\x5C" "b", "\x95\x5C" "b\x5C" "b", 4},
        {"Lead byte of the pattern itself is no obstacle", "\x93\xFA", "a\x93\xFA", 2},
        // A long text is searched a window at a time.
        {"An occurrence across the edge of a window", "XYZW", std::string(kWindow - 2, 'a') + "XYZW", kWindow - 1},
        {"A skipped occurrence at the edge of a window", "\x5C",
         std::string(kWindow - 1, 'a') + "\x95\x5C" + std::string(kWindow, 'a') + "\x5C", 2 * kWindow + 2},
    };
    for (const auto& c : cases) EXPECT_EQ(Pos(c.pattern, c.text), c.expected) << c.name;
}

struct CopyCase {
    const char* name;
    // Signed, so that cases can pass zero and negative values.
    long long start;
    long long count;
    std::string expected;
};

TEST(Text, CopyFollowsTheSubStringRules) {
    const CopyCase cases[] = {
        {"Middle", 2, 3, "bcd"},
        {"Start below 1 counts as 1, count not shortened", 0, 3, "abc"},
        {"Negative start", -5, 2, "ab"},
        {"Start at the last byte", 6, 5, "f"},
        {"Start past the end", 7, 1, ""},
        {"Negative count", 2, -1, ""},
        {"Zero count", 2, 0, ""},
        {"Count past the end is cut", 4, 100, "def"},
    };
    for (const auto& c : cases) EXPECT_EQ(Copy("abcdef", c.start, c.count), c.expected) << c.name;
    // The s suffix keeps the embedded NUL, which a plain literal converted to a string would end
    // at.
    EXPECT_EQ(Copy("a\0b"s, 2, 5), "\0b"s) << "NUL bytes are ordinary bytes here";
    EXPECT_EQ(Copy("\x93\xFA\x95\x74", 2, 2), "\xFA\x95") << "A cut may split a double-byte character";
}
