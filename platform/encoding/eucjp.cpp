#include "platform/encoding/eucjp.h"

#include "platform/base/cancel.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/encoding/decodeoutput.h"
#include "platform/encoding/eucjptables.h"

// Written for bodies of any bytes, as the decoders of codepage.cpp are: the
// input goes in blocks, each block reserves its largest possible
// output once, and the steps take no branch that random bytes would
// mispredict.
namespace tolvik {
namespace {

using namespace eucjp;
using namespace decoding;

}  // namespace

void DecodeEucJp(std::string_view in, std::string& out) {
    ReserveOutput(out, in.size());
    Writer w(out);
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    // While 16 bytes remain: 8 bytes at a time, copied at once when they are
    // all ASCII and start a character; else one position per step, so that
    // the next position never waits for this one's look-ups. Every position
    // writes its character, and the output moves past it only where a
    // character starts: where `ahead`, the bytes of the last character still
    // to come, is 0. Its step, a subtraction and a conditional move, is the
    // steps' only chain.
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
                continue;
            }
#pragma GCC unroll 8
            for (std::size_t k = 0; k < 8; ++k) {
                std::uint32_t e = kPair[PairIndex(s + i + k)];
                if (e & kThird) [[unlikely]]  // 0x8F and a second byte that may start a character
                    e = kTriple[e & kRowMask][s[i + k + 2]];
                const std::size_t written = StoreEntry(o, e);
                o += written & (std::size_t{0} - (ahead == 0));
                ahead = ahead == 0 ? static_cast<int>(InputLength(e)) - 1 : ahead - 1;
            }
            i += 8;
        }
        w.End(o);
    }
    i += static_cast<std::size_t>(ahead);  // past the last character that started
    char* o = w.Room(kMaxGrowth * 16 + kSlack);
    while (i < n) {
        std::uint32_t e = i + 1 < n ? kPair[PairIndex(s + i)] : kAlone[s[i]];
        if (e & kThird) e = i + 2 < n ? kTriple[e & kRowMask][s[i + 2]] : kRejected;
        o += StoreEntry(o, e);
        i += InputLength(e);
    }
    w.End(o);
    w.Flush();
}

}  // namespace tolvik
