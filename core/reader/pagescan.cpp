#include "core/reader/pagescan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/cancel.h"
#include "core/base/text.h"

namespace tolvik {

std::size_t NulIndex::Search(std::size_t from) {
    from_ = from;
    if (from >= page_.size()) return nul_ = page_.size();
    const void* hit = std::memchr(page_.data() + from, '\0', page_.size() - from);
    nul_ = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - page_.data()) : page_.size();
    return nul_;
}

MarkerFinder::MarkerFinder(std::string_view page, std::string_view marker, NulIndex& nuls)
    : page_(page), marker_(marker), nuls_(nuls) {
    if (marker.size() <= 8) {
        for (std::size_t i = 0; i < marker.size(); ++i) {
            word_ |= std::uint64_t{static_cast<unsigned char>(marker[i])} << (8 * i);
            wordMask_ |= std::uint64_t{0xFF} << (8 * i);
        }
    }
}

bool MarkerFinder::MatchesAt(std::size_t at, std::size_t nul) const {
    return at + marker_.size() <= nul && std::memcmp(page_.data() + at, marker_.data(), marker_.size()) == 0;
}

// First occurrence at or after searchFrom that lies before nul and does not
// begin on a trail byte of the text that starts at from.
std::size_t MarkerFinder::Scan(std::size_t from, std::size_t searchFrom, std::size_t nul) const {
    const char* const p = page_.data();
    const char* const m = marker_.data();
    const std::size_t length = marker_.size();
    const std::size_t last = nul < length ? 0 : nul - length + 1;  // one past the last possible start
    const bool byWord = std::endian::native == std::endian::little && length <= 8;
    const auto found = [&](std::size_t at) {
        if (byWord && at + 8 <= page_.size()) {
            std::uint64_t word;
            std::memcpy(&word, p + at, 8);
            if ((word & wordMask_) != word_) return false;
        } else if (std::memcmp(p + at + 1, m + 1, length - 1) != 0) {
            return false;
        }
        // Most markers follow an ASCII byte: no trail byte can begin there.
        return at == from || !IsLeadByte(static_cast<unsigned char>(p[at - 1])) || !IsTrailByteAt(page_, at, from);
    };
    std::size_t at = searchFrom;
    // Most searches end within a few bytes; the reader looks at the flag
    // between them.
    CancelPoints cancel(kCancelCheckBytes);
#if defined(__SSE2__)
    // Sixteen starts at a time: a mask of where the marker's first two bytes
    // and its last but one stand ("</" alone begins every closing tag). A
    // block's bytes end before nul, as length is 2 or more.
    const std::size_t late = length > 2 ? length - 2 : 1;
    const __m128i first = _mm_set1_epi8(m[0]);
    const __m128i second = _mm_set1_epi8(length > 1 ? m[1] : 0);
    const __m128i lateByte = _mm_set1_epi8(m[late]);
    for (; length > 1 && at + 16 <= last; at += 16) {
        cancel.At(at - searchFrom);
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i nexts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
        const __m128i lates = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + late));
        const __m128i both = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(nexts, second)),
                                           _mm_cmpeq_epi8(lates, lateByte));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1) {
            const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (found(candidate)) return candidate;
        }
    }
#endif
    for (; at < last; ++at) {
        cancel.At(at - searchFrom);
        if (p[at] == m[0] && found(at)) return at;
    }
    return npos;
}

// The first offset at or after from that holds no lead-range byte.
std::size_t MarkerFinder::LeadRunEnd(std::size_t from) {
    if (runFrom_ <= from && from < runEnd_) return runEnd_;
    std::size_t end = from;
    while (end < page_.size() && IsLeadByte(static_cast<unsigned char>(page_[end]))) ++end;
    runFrom_ = from;
    runEnd_ = end;
    return end;
}

std::size_t MarkerFinder::Find(std::size_t from) {
    if (from >= page_.size()) return npos;
    const std::size_t nul = nuls_.At(from);
    const bool reusable = known_ && lastFrom_ <= from && nul == lastNul_ && (found_ == npos || from <= found_);
    if (!reusable) {
        found_ = Scan(from, from, nul);
        known_ = true;
        lastFrom_ = from;
        lastNul_ = nul;
        return found_;
    }
    // Moving the start of the text only changes the reading of an occurrence
    // whose run of lead-range bytes in front of it the start has cut into: the
    // first one after the run of lead bytes at the start. Every other
    // occurrence reads as it did from the earlier start.
    const std::size_t candidate = LeadRunEnd(from);
    lastFrom_ = from;
    if (candidate < nul && MatchesAt(candidate, nul)) {
        const bool lead = (candidate - from) % 2 == 1;
        if (!lead && (found_ == npos || candidate <= found_)) return found_ = candidate;
        if (lead && candidate == found_) return found_ = Scan(from, candidate + 1, nul);
    }
    return found_;
}

}  // namespace tolvik
