#pragma once
// What the decoders of the code page conversions share: the output reserved
// once, written a block at a time through a buffer, and table entries that
// hold a character as UTF-8.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/cancel.h"
#include "core/base/text.h"

namespace tolvik::decoding {

// No input byte of the charsets we decode becomes more than three bytes of
// UTF-8, so that decoding reserves its whole output at once (pages the text
// does not reach are never touched).
inline constexpr std::size_t kMaxGrowth = 3;

// Input bytes per block, and what a block may write beyond kMaxGrowth times
// its size (the last character may reach past the block's end, and the loops
// store a few bytes more than they keep).
inline constexpr std::size_t kBlock = 4096;
inline constexpr std::size_t kSlack = 64;

// Bit 7 of each byte of a word.
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The most room a decoder asks for at once: a block's largest output, or
// what one iconv call's buffer of code points becomes.
inline constexpr std::size_t kMaxRoom = 16384 + kSlack;
static_assert(kMaxGrowth * kBlock + kSlack <= kMaxRoom);

// From this many input bytes on, decoding writes straight into the string
// (see Writer).
inline constexpr std::size_t kWriteInPlace = 64 * 1024;

// Reserves the largest output a decoding of in can have. A large page's text
// asks the system for its memory in 2 MiB pages where it can: fetching fresh
// memory 4 KiB at a time would cost as much as decoding it.
inline void ReserveOutput(std::string& out, std::size_t inputBytes) {
    out.clear();
    ReserveLarge(out, kMaxGrowth * inputBytes + 16 + (inputBytes >= kWriteInPlace ? kMaxRoom : 0));
}

// Hands out room for output at the end of a string. A large output is
// written straight into the string's reserved memory: the string grows to
// cover the room asked for (zeroing only bytes it has not covered before, in
// memory the writing reaches next anyway), `end_` tells where the writing
// stopped, and Flush() cuts the string back to it, so that no byte is copied
// twice and none zeroed twice. A small one goes through a buffer and is
// appended a buffer at a time, which spares it a large reservation. Flush()
// before the string is used.
class Writer {
public:
    explicit Writer(std::string& out)
        : out_(out), direct_(out.capacity() - out.size() >= kWriteInPlace * kMaxGrowth), end_(out.size()) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Room for n <= kMaxRoom bytes from the returned pointer on; End() tells
    // where the writing stopped.
    char* Room(std::size_t n) {
        if (direct_) {
            // Within the reservation, as no input byte of the charsets a page
            // can name gives more than kMaxGrowth (else the string grows as
            // strings do: a copy, and room all the same).
            if (out_.size() < end_ + n) out_.resize(end_ + n);
            return out_.data() + end_;
        }
        if (kSize - used_ < n) Flush();
        return buffer_ + used_;
    }
    void End(const char* end) {
        if (direct_) end_ = static_cast<std::size_t>(end - out_.data());
        else used_ = static_cast<std::size_t>(end - buffer_);
    }
    void Flush() {
        if (direct_) {
            out_.resize(end_);
            return;
        }
        out_.append(buffer_, used_);
        used_ = 0;
    }

private:
    static constexpr std::size_t kSize = kMaxRoom + kMaxGrowth * kBlock;
    std::string& out_;
    const bool direct_;
    std::size_t end_;  // where the direct writing stopped
    std::size_t used_ = 0;
    char buffer_[kSize];
};

// The index of the two bytes at s in a table of pairs: s[0] | s[1] << 8, a
// little-endian load of the two.
inline std::size_t PairIndex(const unsigned char* s) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t pair;
        std::memcpy(&pair, s, 2);
        return pair;
    }
    return static_cast<std::size_t>(s[0] | s[1] << 8);
}

// Stores the up to three UTF-8 bytes of a decoding entry (bytes from bit 0
// on, first byte lowest; length in bits 24 and 25) and returns how many
// count. On a little-endian machine it writes four bytes, the whole entry at
// once; elsewhere the three bytes one by one. Either way o needs room for
// four.
inline std::size_t StoreEntry(char* o, std::uint32_t e) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o, &e, 4);
    } else {
        o[0] = static_cast<char>(e & 0xFF);
        o[1] = static_cast<char>(e >> 8 & 0xFF);
        o[2] = static_cast<char>(e >> 16 & 0xFF);
    }
    return e >> 24 & 3;
}

// Copies s from i on to o while its bytes are ASCII and start before end (8
// bytes from each must be readable): 32 bytes a step, then what is left a
// word at a time. Each step reads its bytes before it writes them, so o may
// lag behind s + i in the same string.
template <typename Byte>
void CopyAscii(const unsigned char* s, std::size_t& i, std::size_t end, Byte*& o) {
    while (i + 24 < end) {
        std::uint64_t words[4];
        std::memcpy(words, s + i, 32);
        if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
        std::memcpy(o, words, 32);
        o += 32;
        i += 32;
    }
    while (i < end) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        if ((word & kHighBits) != 0) return;
        std::memcpy(o, &word, 8);
        o += 8;
        i += 8;
    }
}

// The loop of the decoders that look each character up by the bytes it
// starts with. While 16 bytes remain: 8 bytes at a time, copied at once when
// they are all ASCII and start a character; else one position per step, so
// that the next position never waits for this one's look-up. Every position
// writes its character, and the output moves past it only where a character
// starts: where `ahead`, the bytes of the last character still to come, is 0.
// Its step, a subtraction and a conditional move, is the steps' only chain.
// entryAt(p) gives the decoding entry of the character that starts at p (it
// may read p[0] to p[2]), with the input bytes it takes in bits 26 and up.
// Returns where the caller goes on with the last bytes, checking their
// bounds: past the last character that started.
template <typename EntryAt>
std::size_t DecodeByLookUp(const unsigned char* s, std::size_t n, Writer& w, EntryAt entryAt) {
    std::size_t i = 0;
    int ahead = 0;
    CancelPoints cancel;
    while (i + 16 <= n) {
        cancel.At(i);
        const std::size_t blockEnd = n - 15 - i > kBlock ? i + kBlock : n - 15;
        char* o = w.Room(kMaxGrowth * kBlock + kSlack);
        while (i < blockEnd) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & kHighBits) == 0 && ahead == 0) {
                std::memcpy(o, &word, 8);
                o += 8;
                i += 8;
                CopyAscii(s, i, blockEnd, o);
                continue;
            }
#pragma GCC unroll 8
            for (std::size_t k = 0; k < 8; ++k) {
                const std::uint32_t e = entryAt(s + i + k);
                const std::size_t written = StoreEntry(o, e);
                o += written & (std::size_t{0} - (ahead == 0));
                ahead = ahead == 0 ? static_cast<int>(e >> 26) - 1 : ahead - 1;
            }
            i += 8;
        }
        w.End(o);
    }
    return i + static_cast<std::size_t>(ahead);
}

}  // namespace tolvik::decoding
