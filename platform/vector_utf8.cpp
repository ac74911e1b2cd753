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

// Writes the CP932 bytes of the two- or three-byte character at p[j] (where
// `at` is bit j, or writes nothing where `at` is 0) into out at the places
// of its first two bytes, and marks those to keep.
TOLVIK_VECTOR_TARGET inline __attribute__((always_inline)) void Encode(const unsigned char* p, const std::uint16_t* encode, int j,
                                                                    std::uint64_t at, std::uint64_t three, __m512i& out,
                                                                    std::uint64_t& keep) {
    const std::uint32_t b0 = p[j], b1 = p[j + 1] & 0x3F, b2 = p[j + 2] & 0x3F;
    const bool isThree = (three & at) != 0;
    const std::uint32_t c = isThree ? (b0 & 0x0F) << 12 | b1 << 6 | b2 : (b0 & 0x1F) << 6 | b1;
    // Overlong forms and surrogates become "?", as characters CP932 lacks do.
    const bool valid = isThree ? c >= 0x800 && c - 0xD800 >= 0x800 : c >= 0x80;
    const std::uint32_t e = valid ? encode[c] : 0;
    const std::uint64_t pair = e >= 0x200 ? at << 1 : 0;
    out = _mm512_mask_set1_epi8(out, at, static_cast<char>(e == 0 ? '?' : pair != 0 ? e >> 8 : e & 0xFF));
    out = _mm512_mask_set1_epi8(out, pair, static_cast<char>(e & 0xFF));
    keep |= pair;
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
        const std::uint64_t second = other & (other - 1);
        if (other != 0 && (second & (second - 1)) == 0) {
            // One or two (random bytes decode to a few a chunk): each alone,
            // cheaper than lining them up for vector look-ups.
            const std::uint64_t one = other & (0 - other);
            Encode(p, encode, std::countr_zero(one), one, three, out, keep);
            Encode(p, encode, std::countr_zero(second | 1ULL << 63), second, three, out, keep);
        } else if (other != 0) {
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

namespace {

// What a lead byte from 0x80 on (indexed by its low 7 bits) starts, for
// vpermi2b: in kLeadForm, bit 7 for a form of two bytes or more, bit 6 of
// three or more, and so on down to bit 3 for six; in kSecondLow and
// kSecondSpan the range its second byte must lie in (no overlong form, no
// surrogate), as low end and width.
constexpr auto kLeadForm = [] {
    std::array<unsigned char, 128> t{};
    for (unsigned b = 0x80; b < 0x100; ++b) {
        const unsigned length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF7 ? 4
                              : b >= 0xF8 && b <= 0xFB ? 5 : b >= 0xFC && b <= 0xFD ? 6 : 0;
        for (unsigned k = 2; k <= length; ++k) t[b & 0x7F] |= static_cast<unsigned char>(0x80 >> (k - 2));
    }
    return t;
}();
constexpr auto kSecondLow = [] {
    std::array<unsigned char, 128> t{};
    for (unsigned b = 0x80; b < 0x100; ++b) t[b & 0x7F] = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : b == 0xF8 ? 0x88 : b == 0xFC ? 0x84 : 0x80;
    return t;
}();
constexpr auto kSecondSpan = [] {
    std::array<unsigned char, 128> t{};
    for (unsigned b = 0x80; b < 0x100; ++b) t[b & 0x7F] = static_cast<unsigned char>((b == 0xED ? 0x9F : 0xBF) - kSecondLow[b & 0x7F]);
    return t;
}();

// The entries of a 128-byte table for the low 7 bits of each byte of v.
TOLVIK_VECTOR_TARGET __m512i LookUp(const std::array<unsigned char, 128>& table, __m512i v) {
    return _mm512_permutex2var_epi8(_mm512_loadu_si512(table.data()), v, _mm512_loadu_si512(table.data() + 64));
}

// Bit j set where byte j of v is a continuation byte, without a compare
// (bit 7 set and bit 6 clear).
TOLVIK_VECTOR_TARGET std::uint64_t ContinuationBits(__m512i v) {
    return _mm512_movepi8_mask(_mm512_andnot_si512(_mm512_add_epi8(v, v), v));
}

// Writes the 16 bytes at the start of group, those with a bit in r as the
// three bytes of U+FFFD (group holds their EF already).
TOLVIK_VECTOR_TARGET inline __attribute__((always_inline)) void Spread(std::uint32_t r, __m512i group, char*& o) {
    const std::uint32_t rLow = r & 0xFF;
    const std::uint64_t first = kFirstOut[rLow] | static_cast<std::uint64_t>(kFirstOut[r >> 8]) << (8 + 2 * std::popcount(rLow));
    __m512i out = _mm512_maskz_expand_epi8(first, group);
    const std::uint64_t replaced = _pdep_u64(r, first);
    out = _mm512_mask_mov_epi8(out, replaced << 1, Bytes(0xBF));
    out = _mm512_mask_mov_epi8(out, replaced << 2, Bytes(0xBD));
    const std::size_t written = 16 + 2 * static_cast<std::size_t>(std::popcount(r));
    _mm512_mask_storeu_epi8(o, LowBits(written), out);
    o += written;
}

}  // namespace

TOLVIK_VECTOR_TARGET
void DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t& i, std::size_t stop, char*& o) {
    // The chunks follow each other 64 bytes apart, so that the next one's
    // loads need not wait for this one's sums; the first `skip` bytes of a
    // chunk end the character the one before started.
    std::size_t skip = 0;
    for (;; i += 64) {
        if (i >= stop || i + 69 > n) {
            std::memcpy(o, s + i, skip);
            o += skip;
            i += skip;
            return;
        }
        const unsigned char* p = s + i;
        const __m512i v0 = _mm512_loadu_si512(p);
        const std::uint64_t high = _mm512_movepi8_mask(v0);
        if (high == 0) {  // (never with bytes to skip, which are continuation bytes)
            _mm512_storeu_si512(o, v0);
            o += 64;
            continue;
        }
        const __m512i v1 = _mm512_loadu_si512(p + 1);
        const std::uint64_t cont2 = ContinuationBits(_mm512_loadu_si512(p + 2));
        const std::uint64_t cont3 = cont2 & ContinuationBits(_mm512_loadu_si512(p + 3));
        const std::uint64_t cont4 = cont3 & ContinuationBits(_mm512_loadu_si512(p + 4));
        const std::uint64_t cont5 = cont4 & ContinuationBits(_mm512_loadu_si512(p + 5));
        // The forms the reader accepts, up to six bytes: a lead byte, a
        // second byte in the lead's range (a continuation byte, and none that
        // makes an overlong form or a surrogate), and continuation bytes.
        // Each claims only continuation bytes, so none runs into another.
        const __m512i form = LookUp(kLeadForm, v0);
        const std::uint64_t second = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v1, LookUp(kSecondLow, v0)), LookUp(kSecondSpan, v0));
        const std::uint64_t two = high & _mm512_movepi8_mask(form) & second;
        const std::uint64_t three = two & _mm512_movepi8_mask(_mm512_slli_epi16(form, 1));
        const std::uint64_t four = two & _mm512_movepi8_mask(_mm512_slli_epi16(form, 2));
        const std::uint64_t five = two & _mm512_movepi8_mask(_mm512_slli_epi16(form, 3));
        const std::uint64_t six = two & _mm512_movepi8_mask(_mm512_slli_epi16(form, 4));
        const std::uint64_t starts = two & (~three | cont2) & (~four | cont3) & (~five | cont4) & (~six | cont5);
        // The bytes each character takes, and those of one that runs past
        // the chunk's end (bit 0 for the byte right after it).
        const std::uint64_t s3 = starts & three, s4 = starts & four, s5 = starts & five, s6 = starts & six;
        const std::uint64_t kept = ~high | LowBits(skip) | starts | starts << 1 | s3 << 2 | s4 << 3 | s5 << 4 | s6 << 5;
        const std::uint64_t past = starts >> 63 | s3 >> 62 | s4 >> 61 | s5 >> 60 | s6 >> 59;
        skip = past != 0 ? static_cast<std::size_t>(64 - std::countl_zero(past)) : 0;
        const std::uint64_t rejected = ~kept;
        // Each rejected byte becomes EF BF BD: EF in its own place, spread
        // out 16 bytes at a time, and BF BD in the two places after it.
        const __m512i source = _mm512_mask_mov_epi8(v0, rejected, Bytes(0xEF));
        Spread(static_cast<std::uint32_t>(rejected) & 0xFFFF, source, o);
        Spread(static_cast<std::uint32_t>(rejected >> 16) & 0xFFFF, _mm512_alignr_epi32(source, source, 4), o);
        Spread(static_cast<std::uint32_t>(rejected >> 32) & 0xFFFF, _mm512_alignr_epi32(source, source, 8), o);
        Spread(static_cast<std::uint32_t>(rejected >> 48), _mm512_alignr_epi32(source, source, 12), o);
    }
}

#else

void Utf8ToAnsi(unsigned char*, std::size_t, std::size_t&, unsigned char*&) {}
void DecodeUtf8(const unsigned char*, std::size_t, std::size_t&, std::size_t, char*&) {}

#endif

}  // namespace tolvik::vectorpaths
