#include "platform/vector_cp932.h"

#if TOLVIK_VECTOR_PATHS

#include <immintrin.h>

#include <bit>

#include "platform/cp932tables.h"

// A chunk of 64 bytes in one pass, without a branch per byte:
// - every byte looks up its entry at once (gathers from kDecode): a lead byte
//   the entry of the pair it forms with the next byte, any other byte (ASCII,
//   kana, undefined) its own in row 0;
// - which bytes start characters follows from the leads whose pair is defined
//   (an undefined pair leaves its lead alone, and the next byte starts
//   afresh): in a run of such leads, the first takes the second as its trail,
//   the third the fourth, and so on;
// - the entries of the bytes that start characters, the replacement for those
//   that are 0, are packed together, 1 to 3 UTF-8 bytes each.
// A chunk of ASCII alone is copied as it is.
namespace tolvik {
namespace {

constexpr std::size_t kChunk = 64;
// What a chunk may write: four stores of 64 bytes, each after the up to 48
// bytes of the 16 characters before it.
constexpr std::size_t kChunkRoom = 3 * 48 + 64;

constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
constexpr std::uint64_t kOddBits = ~kEvenBits;

// The row of kDecode that a byte from 0x80 on names as a lead, 0 for a byte
// that is no lead. Leads are all from 0x80 on (the table tool checks that ASCII
// decodes as itself), so there are at most 128 rows besides row 0: a byte
// holds each.
struct LeadRows {
    alignas(64) std::uint8_t row[128];
};

LeadRows BuildLeadRows() {
    LeadRows rows{};
    for (unsigned b = 0x80; b < 0x100; ++b) {
        const std::uint32_t e = cp932::kDecode[0][b];
        if (e & cp932::kLead) rows.row[b - 0x80] = static_cast<std::uint8_t>(e & cp932::kRowMask);
    }
    return rows;
}

// The bytes of a chunk that start a pair: the leads (`pairs`, those whose
// pair is defined; not the chunk's first byte when it is the chunk before's
// last trail) at an even distance from the start of their run. A run that
// starts at an even position is the one whose bits the carry of adding its
// first bit clears.
std::uint64_t PairStarts(std::uint64_t pairs) {
    const std::uint64_t runStarts = pairs & ~(pairs << 1);
    const std::uint64_t evenRuns = pairs & ~(pairs + (runStarts & kEvenBits));
    const std::uint64_t oddRuns = pairs & ~evenRuns;
    return (evenRuns & kEvenBits) | (oddRuns & kOddBits);
}

}  // namespace

TOLVIK_VECTOR_TARGET Cp932Progress DecodeCp932Chunks(const unsigned char* in, std::size_t inSize, char* out,
                                                     std::size_t outSize, std::uint32_t replacement) {
    static const LeadRows leadRows = BuildLeadRows();
    const __m512i rowsLow = _mm512_load_si512(leadRows.row);
    const __m512i rowsHigh = _mm512_load_si512(leadRows.row + 64);
    const __m512i replace = _mm512_set1_epi32(static_cast<int>(replacement));
    const __m512i valid = _mm512_set1_epi32(static_cast<int>(cp932::kValid));
    const __m512i firstByte = _mm512_set1_epi32(1);
    const __m512i lowBytes = _mm512_set1_epi32(0x00FFFFFF);
    // Entry k of group g (bytes 16g to 16g + 15) is looked up at row * 256 +
    // byte: the chunk's byte 16g + k (the next byte for a lead, the byte
    // itself otherwise) low, its row next to it.
    __m512i groupIndex[4];
    for (int g = 0; g < 4; ++g) {
        groupIndex[g] = _mm512_add_epi32(_mm512_set_epi32(0x4F0F, 0x4E0E, 0x4D0D, 0x4C0C, 0x4B0B, 0x4A0A, 0x4909, 0x4808,
                                                          0x4707, 0x4606, 0x4505, 0x4404, 0x4303, 0x4202, 0x4101, 0x4000),
                                         _mm512_set1_epi32(0x1010 * g));
    }
    constexpr __mmask64 kIndexBytes = 0x3333333333333333ULL;
    const auto* table = static_cast<const void*>(&cp932::kDecode[0][0]);

    // A chunk starts at every 64th byte; `trail` is 1 when the last pair of
    // the chunk before took this chunk's first byte. Only that bit, not where
    // the chunk starts, waits for the chunk before.
    std::size_t i = 0, o = 0;
    std::uint64_t trail = 0;
    while (inSize - i >= kChunk + 1 && outSize - o >= kChunkRoom) {
        const __m512i bytes = _mm512_loadu_si512(in + i);
        const __mmask64 high = _mm512_movepi8_mask(bytes);
        if ((high | trail) == 0) {
            _mm512_storeu_si512(out + o, bytes);
            i += kChunk;
            o += kChunk;
            continue;
        }
        const __m512i next = _mm512_loadu_si512(in + i + 1);
        const __m512i rows = _mm512_maskz_permutex2var_epi8(high, rowsLow, bytes, rowsHigh);
        const __mmask64 lead = _mm512_test_epi8_mask(rows, rows);
        const __m512i second = _mm512_mask_blend_epi8(lead, bytes, next);

        __m512i entries[4];
        __mmask16 groupDefined[4];
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            const __m512i index = _mm512_maskz_permutex2var_epi8(kIndexBytes, second, groupIndex[g], rows);
            entries[g] = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, index, table, 4);
            groupDefined[g] = _mm512_test_epi32_mask(entries[g], valid);
        }
        const std::uint64_t defined = _cvtmask64_u64(_mm512_kunpackd(
            _mm512_kunpackw(groupDefined[3], groupDefined[2]), _mm512_kunpackw(groupDefined[1], groupDefined[0])));
        const std::uint64_t pairStarts = PairStarts(lead & defined & ~trail);
        const std::uint64_t starts = ~(pairStarts << 1 | trail);

        // The bytes kept: the first of each character's entry (a NUL's too),
        // and the second and third where they are not 0, that is where they
        // belong to a longer UTF-8 form (an entry's unused bytes are 0).
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            const __m512i chosen = _mm512_mask_mov_epi32(replace, groupDefined[g], entries[g]);
            const auto groupStarts = static_cast<__mmask16>(starts >> 16 * g);
            const __m512i marked =
                _mm512_maskz_ternarylogic_epi32(groupStarts, chosen, firstByte, lowBytes, 0xEC);  // (a & c) | b
            const __mmask64 used = _mm512_test_epi8_mask(marked, marked);
            _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi8(used, chosen));
            o += static_cast<std::size_t>(std::popcount(_cvtmask64_u64(used)));
        }
        i += kChunk;
        trail = pairStarts >> 63;
    }
    i += trail;
    return {i, o};
}

}  // namespace tolvik

#endif
