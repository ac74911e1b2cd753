#include "platform/vector_utf8.h"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/cp932tables.h"
#include "platform/vectorpaths.h"

#if TOLVIK_VECTOR_PATHS
// GCC 12 warns about the deliberately undefined pass-through values inside
// its own AVX-512 intrinsics (GCC bug 105593, fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace tolvik::vectorpaths {

#if TOLVIK_VECTOR_PATHS
namespace {

// The CP932 entry (see cp932tables.h) of every character of the Basic
// Multilingual Plane in one row, for gathers, which read 4 bytes an entry:
// one entry more keeps the read at the last one inside.
const std::uint16_t* FlatEncode() {
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(0x10000 + 1, 0);
        for (std::uint32_t c = 0; c < 0x10000; ++c) t[c] = cp932::kEncode[cp932::kEncodePage[c >> 8]][c & 0xFF];
        return t;
    }();
    return table.data();
}

// For 8 bytes of input, of which those with a bit in r become the three
// bytes of U+FFFD and the others one byte: the bits of the output positions
// where each input byte's output starts.
constexpr auto kFirstOut = [] {
    std::array<std::uint32_t, 256> first{};
    for (std::uint32_t r = 0; r < 256; ++r) {
        std::uint32_t at = 0;
        for (std::uint32_t j = 0; j < 8; ++j) {
            first[r] |= 1u << at;
            at += (r >> j & 1) ? 3 : 1;
        }
    }
    return first;
}();

TOLVIK_VECTOR_TARGET __m512i Bytes(unsigned char b) { return _mm512_set1_epi8(static_cast<char>(b)); }

// Bit j set where byte j of v is a continuation byte (0x80 to 0xBF).
TOLVIK_VECTOR_TARGET __mmask64 Continuations(__m512i v) {
    return _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, Bytes(0xC0)), Bytes(0x80));
}

// Bit j set where lo <= byte j of v <= hi.
TOLVIK_VECTOR_TARGET __mmask64 InRange(__m512i v, unsigned char lo, unsigned char hi) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, Bytes(lo)), Bytes(static_cast<unsigned char>(hi - lo)));
}

TOLVIK_VECTOR_TARGET std::uint64_t LowBits(std::uint64_t count) { return _bzhi_u64(~0ULL, static_cast<unsigned>(count)); }

// The CP932 bytes of up to 16 two- and three-byte characters, from their
// first, second and third UTF-8 bytes at the start of b0, b1 and b2 and
// whether each has three: for each character the byte to write first and the
// one to write after it, and which characters take two bytes.
struct Encoded {
    __m128i first;
    __m128i second;
    __mmask16 pair;
};
TOLVIK_VECTOR_TARGET Encoded EncodeSixteen(const std::uint16_t* encode, __m512i b0, __m512i b1, __m512i b2, __mmask16 isThree,
                                           __mmask16 live) {
    const __m512i x0 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(b0));
    const __m512i x1 = _mm512_and_si512(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(b1)), _mm512_set1_epi32(0x3F));
    const __m512i x2 = _mm512_and_si512(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(b2)), _mm512_set1_epi32(0x3F));
    const __m512i cTwo = _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(x0, _mm512_set1_epi32(0x1F)), 6), x1);
    const __m512i cThree = _mm512_or_si512(
        _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(x0, _mm512_set1_epi32(0x0F)), 12), _mm512_slli_epi32(x1, 6)), x2);
    const __m512i c = _mm512_mask_mov_epi32(cTwo, isThree, cThree);
    // Overlong forms and surrogates become "?", as characters CP932 lacks do.
    const __mmask16 overlong = _mm512_mask_cmplt_epu32_mask(static_cast<__mmask16>(~isThree), c, _mm512_set1_epi32(0x80)) |
                               _mm512_mask_cmplt_epu32_mask(isThree, c, _mm512_set1_epi32(0x800));
    const __mmask16 surrogate =
        _mm512_mask_cmplt_epu32_mask(isThree, _mm512_sub_epi32(c, _mm512_set1_epi32(0xD800)), _mm512_set1_epi32(0x800));
    const __mmask16 look = live & ~overlong & ~surrogate;
    const __m512i e = _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), look, c, encode, 2),
                                       _mm512_set1_epi32(0xFFFF));
    const __mmask16 none = _mm512_cmpeq_epi32_mask(e, _mm512_setzero_si512());
    const __mmask16 pair = _mm512_cmpge_epu32_mask(e, _mm512_set1_epi32(0x200));
    // The lead byte of a pair first; "?" for none.
    __m512i first = _mm512_mask_srli_epi32(e, pair, e, 8);
    first = _mm512_mask_mov_epi32(first, none, _mm512_set1_epi32('?'));
    return {_mm512_cvtepi32_epi8(first), _mm512_cvtepi32_epi8(e), pair};
}

}  // namespace

TOLVIK_VECTOR_TARGET
void Utf8ToAnsi(unsigned char* s, std::size_t n, std::size_t& i, unsigned char*& o) {
    const std::uint16_t* encode = FlatEncode();
    while (i + 66 <= n) {
        const unsigned char* p = s + i;
        const __m512i v0 = _mm512_loadu_si512(p);
        const __mmask64 high = _mm512_movepi8_mask(v0);
        if (high == 0) {
            _mm512_storeu_si512(o, v0);  // o <= p: only bytes already read
            o += 64;
            i += 64;
            continue;
        }
        const __m512i v1 = _mm512_loadu_si512(p + 1), v2 = _mm512_loadu_si512(p + 2);
        const __mmask64 cont1 = Continuations(v1), cont2 = Continuations(v2);
        // Where a character starts, as the plain loop reads them: ASCII, a
        // lead byte from 0xC0 with one continuation byte after it, one from
        // 0xE0 with two.
        const std::uint64_t two = InRange(v0, 0xC0, 0xDF) & cont1;
        const std::uint64_t three = InRange(v0, 0xE0, 0xEF) & cont1 & cont2;
        const std::uint64_t covered = ~high | two | two << 1 | three | three << 1 | three << 2;
        // Up to the first byte none of these covers (the plain loop takes
        // it; characters before it end before it, as it is no continuation
        // byte they could have claimed), or to a character that runs past
        // the chunk's end (the next chunk takes it).
        const std::uint64_t stop = ~covered | (two & 1ULL << 63) | (three & 3ULL << 62);
        const std::size_t limit = stop != 0 ? static_cast<std::size_t>(std::countr_zero(stop)) : 64;
        if (limit == 0) return;
        const std::uint64_t range = LowBits(limit);
        // Each character writes at the place of its first byte, and a pair
        // at that of its second as well; U+FFFD, most of what random bytes
        // decode to, is "?" without a look-up.
        const std::uint64_t replacement = three & _mm512_cmpeq_epi8_mask(v0, Bytes(0xEF)) &
                                          _mm512_cmpeq_epi8_mask(v1, Bytes(0xBF)) & _mm512_cmpeq_epi8_mask(v2, Bytes(0xBD));
        const std::uint64_t other = (two | three) & ~replacement & range;
        std::uint64_t keep = (~high | replacement | other) & range;
        __m512i out = _mm512_mask_mov_epi8(v0, replacement, Bytes('?'));
        if (other != 0) {
            const __m512i b0 = _mm512_maskz_compress_epi8(other, v0);
            const __m512i b1 = _mm512_maskz_compress_epi8(other, v1);
            const __m512i b2 = _mm512_maskz_compress_epi8(other, v2);
            const std::uint64_t threes = _pext_u64(three, other);
            const std::size_t count = static_cast<std::size_t>(std::popcount(other));  // at most 32
            const Encoded low = EncodeSixteen(encode, b0, b1, b2, static_cast<__mmask16>(threes), static_cast<__mmask16>(LowBits(count)));
            __m512i firsts = _mm512_zextsi128_si512(low.first), seconds = _mm512_zextsi128_si512(low.second);
            std::uint64_t pairs = low.pair;
            if (count > 16) {
                const Encoded high16 = EncodeSixteen(encode, _mm512_alignr_epi32(b0, b0, 4), _mm512_alignr_epi32(b1, b1, 4),
                                                     _mm512_alignr_epi32(b2, b2, 4), static_cast<__mmask16>(threes >> 16),
                                                     static_cast<__mmask16>(LowBits(count - 16)));
                firsts = _mm512_inserti32x4(firsts, high16.first, 1);
                seconds = _mm512_inserti32x4(seconds, high16.second, 1);
                pairs |= static_cast<std::uint64_t>(high16.pair) << 16;
            }
            out = _mm512_mask_expand_epi8(out, other, firsts);
            out = _mm512_mask_expand_epi8(out, other << 1, seconds);
            keep |= _pdep_u64(pairs, other) << 1;
        }
        const std::size_t written = static_cast<std::size_t>(std::popcount(keep));
        _mm512_mask_storeu_epi8(o, LowBits(written), _mm512_maskz_compress_epi8(keep, out));
        o += written;
        i += limit;
    }
}

TOLVIK_VECTOR_TARGET
void DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t& i, std::size_t stop, char*& o) {
    while (i < stop && i + 69 <= n) {
        const unsigned char* p = s + i;
        const __m512i v0 = _mm512_loadu_si512(p);
        const __mmask64 high = _mm512_movepi8_mask(v0);
        if (high == 0) {
            _mm512_storeu_si512(o, v0);
            o += 64;
            i += 64;
            continue;
        }
        const __m512i v1 = _mm512_loadu_si512(p + 1);
        const std::uint64_t cont1 = Continuations(v1);
        const std::uint64_t cont2 = cont1 & Continuations(_mm512_loadu_si512(p + 2));
        const std::uint64_t cont3 = cont2 & Continuations(_mm512_loadu_si512(p + 3));
        const std::uint64_t cont4 = cont3 & Continuations(_mm512_loadu_si512(p + 4));
        const std::uint64_t cont5 = cont4 & Continuations(_mm512_loadu_si512(p + 5));
        // The forms the reader accepts, up to six bytes, none overlong (after
        // 0xE0, 0xF0, 0xF8 and 0xFC the second byte must be at least 0xA0,
        // 0x90, 0x88 and 0x84) and no surrogate (after 0xED it must be below
        // 0xA0). Each claims only continuation bytes, so none runs into
        // another.
        const std::uint64_t secondBelowA0 = _mm512_cmplt_epu8_mask(v1, Bytes(0xA0));
        const std::uint64_t overlong =
            (_mm512_cmpeq_epi8_mask(v0, Bytes(0xE0)) & secondBelowA0) |
            (_mm512_cmpeq_epi8_mask(v0, Bytes(0xF0)) & _mm512_cmplt_epu8_mask(v1, Bytes(0x90))) |
            (_mm512_cmpeq_epi8_mask(v0, Bytes(0xF8)) & _mm512_cmplt_epu8_mask(v1, Bytes(0x88))) |
            (_mm512_cmpeq_epi8_mask(v0, Bytes(0xFC)) & _mm512_cmplt_epu8_mask(v1, Bytes(0x84)));
        const std::uint64_t surrogate = _mm512_cmpeq_epi8_mask(v0, Bytes(0xED)) & ~secondBelowA0;
        const std::uint64_t forms[] = {
            InRange(v0, 0xC2, 0xDF) & cont1,
            InRange(v0, 0xE0, 0xEF) & cont2,
            InRange(v0, 0xF0, 0xF7) & cont3,
            InRange(v0, 0xF8, 0xFB) & cont4,
            InRange(v0, 0xFC, 0xFD) & cont5,
        };
        // The bytes each character takes, and those of one that runs past
        // the chunk's end (bit 0 for the byte right after it).
        std::uint64_t kept = ~high, past = 0;
        for (unsigned length = 2; length <= 6; ++length) {
            const std::uint64_t starts = forms[length - 2] & ~overlong & ~surrogate;
            for (unsigned k = 0; k < length; ++k) kept |= starts << k;
            for (unsigned k = 1; k < length; ++k) past |= starts >> (64 - k);
        }
        const std::size_t beyond = static_cast<std::size_t>(64 - std::countl_zero(past));
        const std::uint64_t rejected = ~kept;
        // Each rejected byte becomes EF BF BD: EF in its own place, spread
        // out 16 bytes at a time, and BF BD in the two places after it.
        const __m512i source = _mm512_mask_mov_epi8(v0, rejected, Bytes(0xEF));
        for (std::size_t g = 0; g < 4; ++g) {
            const std::uint32_t r = static_cast<std::uint32_t>(rejected >> 16 * g) & 0xFFFF;
            const std::uint32_t rLow = r & 0xFF;
            const std::uint64_t first = kFirstOut[rLow] | static_cast<std::uint64_t>(kFirstOut[r >> 8]) << (8 + 2 * std::popcount(rLow));
            const __m512i group = _mm512_maskz_compress_epi8(0xFFFFULL << 16 * g, source);
            __m512i out = _mm512_maskz_expand_epi8(first, group);
            const std::uint64_t replaced = _pdep_u64(r, first);
            out = _mm512_mask_mov_epi8(out, replaced << 1, Bytes(0xBF));
            out = _mm512_mask_mov_epi8(out, replaced << 2, Bytes(0xBD));
            const std::size_t written = 16 + 2 * static_cast<std::size_t>(std::popcount(r));
            _mm512_mask_storeu_epi8(o, LowBits(written), out);
            o += written;
        }
        std::memcpy(o, p + 64, beyond);
        o += beyond;
        i += 64 + beyond;
    }
}

#else

void Utf8ToAnsi(unsigned char*, std::size_t, std::size_t&, unsigned char*&) {}
void DecodeUtf8(const unsigned char*, std::size_t, std::size_t&, std::size_t, char*&) {}

#endif

}  // namespace tolvik::vectorpaths
