#pragma once
// Text: the byte string every part of Tolvik passes around. Bytes are in the
// ANSI code page (CP932); a double-byte character counts two. Positions are
// 1-based and a search that finds nothing answers 0.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvik {

using Text = std::string;

// True for a byte of the CP932 lead-byte ranges 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsLeadByte(unsigned char c) {
    return (0x81 <= c && c <= 0x9F) || (0xE0 <= c && c <= 0xFC);
}

// True when the byte at index i of s (0-based) is the second byte of a
// double-byte character: an odd number of lead-range bytes stand directly
// before it, counted back no further than index `from`.
inline bool IsTrailByteAt(std::string_view s, std::size_t i, std::size_t from = 0) {
    std::size_t leads = 0;
    while (i > from && IsLeadByte(static_cast<unsigned char>(s[i - 1]))) {
        ++leads;
        --i;
    }
    return leads % 2 == 1;
}

// Position of the first occurrence of pattern in text that does not begin on
// a trail byte, 1-based; 0 when there is none or either side is empty. Both
// are read up to their first NUL byte.
std::size_t Pos(std::string_view pattern, std::string_view text);

// Up to count bytes of s from 1-based position start. A start below 1 counts
// as 1 (the count is not shortened); a start past the end or a negative count
// gives the empty text; a count past the end stops at the end.
Text Copy(std::string_view s, long long start, long long count);

// The text with ASCII letters in lower case; other bytes unchanged.
std::string AsciiLower(std::string_view s);

// The "%d" form of an integer.
Text IntToStr(long long value);

}  // namespace tolvik
