#pragma once
// The EUC-JP decoding as look-up tables. The build writes them from the
// system's iconv (tools/eucjp-tables), so that they decode exactly as iconv
// does when it is restarted after every sequence it rejects.
//
// EUC-JP keeps no state: what a position decodes to follows from its own
// bytes, at most three of them. An entry is that decision: the character as
// UTF-8, its bytes from bit 0 on (first byte lowest) and its length (1 to 3)
// in bits 24 and 25, and in bits 26 and 27 how many input bytes it takes
// (1 to 3). A rejected sequence, or one the input cuts off, is kRejected:
// U+FFFD, taking one byte.
#include <cstdint>

namespace tolvik::eucjp {

constexpr std::uint32_t kRejected = 1u << 26 | 3u << 24 | 0xBDBFEF;

// An entry with kThird set is no decision yet: the third byte decides, in
// the row of kTriple its low bits name.
constexpr std::uint32_t kThird = 1u << 31;
constexpr std::uint32_t kRowMask = 0xFFFF;

// Bits of an entry: the UTF-8 length, and the input bytes it takes.
constexpr unsigned Utf8Length(std::uint32_t e) { return e >> 24 & 3; }
constexpr unsigned InputLength(std::uint32_t e) { return e >> 26; }  // bits 28 to 31 are clear

// The decision at a byte b followed by at least one byte c, indexed by
// b | c << 8 (a little-endian load of the two).
extern const std::uint32_t kPair[65536];

// The decision for the third byte, in the row a kThird entry names.
extern const std::uint32_t kTriple[][256];

// The decision at a byte that ends the input.
extern const std::uint32_t kAlone[256];

}  // namespace tolvik::eucjp
