#pragma once
// CP932 to UTF-8, 64 bytes at a time, for processors with AVX-512 (see
// vectorpaths.h). The plain loop in codepage.cpp decodes what is left.
#include <cstddef>
#include <cstdint>

#include "platform/vectorpaths.h"

namespace tolvik {

#if TOLVIK_VECTOR_PATHS

struct Cp932Progress {
    std::size_t read;     // input bytes decoded; the next byte starts a character
    std::size_t written;  // output bytes
};

// Decodes in[0, inSize), which starts on a character boundary, 64 bytes at a
// time into out, as long as 65 bytes are left to read (a pair may take the
// next chunk's first byte) and 208 bytes to write. Reads nothing outside in;
// writes nothing outside out[0, outSize), though past what it reports as
// written. `replacement` is the decoding entry (see cp932tables.h) of the
// character an undefined byte becomes. Only while vectorpaths::Active().
TOLVIK_VECTOR_TARGET Cp932Progress DecodeCp932Chunks(const unsigned char* in, std::size_t inSize, char* out,
                                                     std::size_t outSize, std::uint32_t replacement);

#endif

}  // namespace tolvik
