#include "core/encoding/eucjp.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/encoding/decodeoutput.h"
#include "core/encoding/eucjptables.h"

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
    std::size_t i = DecodeByLookUp(s, n, w, [](const unsigned char* p) -> std::uint32_t {
        const std::uint32_t e = kPair[PairIndex(p)];
        if (e & kThird) [[unlikely]]  // 0x8F and a second byte that may start a character
            return kTriple[e & kRowMask][p[2]];
        return e;
    });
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
