#pragma once
// The AVX-512 loops of the UTF-8 conversions (see vectorpaths.h). Each takes
// the input from a character boundary, 64 bytes at a time, up to where it
// meets a case it leaves to the plain loop (or the input runs short), and
// gives exactly the bytes the plain loop gives for what it took. Call them
// only while vectorpaths::Active().
#include <cstddef>
#include <cstdint>

namespace tolvik::vectorpaths {

// UTF-8 to CP932 in place: reads s from i on and writes at o (o <= s + i),
// while at least 66 bytes remain. Takes ASCII and the two- and three-byte
// forms; stops at anything else (four bytes and longer, stray or missing
// continuation bytes).
void Utf8ToAnsi(unsigned char* s, std::size_t n, std::size_t& i, unsigned char*& o);

// Any bytes to UTF-8 with each byte a UTF-8 reader rejects replaced by
// U+FFFD: reads s from i on while i < stop and at least 69 bytes remain, and
// writes at o, at most 3 bytes per byte read.
void DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t& i, std::size_t stop, char*& o);

}  // namespace tolvik::vectorpaths
