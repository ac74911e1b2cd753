#include "reader/pagescan.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace tolvik {

std::size_t NulIndex::At(std::size_t from) {
    if (from_ <= from && from <= nul_) return nul_;
    from_ = from;
    if (from >= page_.size()) return nul_ = page_.size();
    const void* hit = std::memchr(page_.data() + from, '\0', page_.size() - from);
    nul_ = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - page_.data()) : page_.size();
    return nul_;
}

MarkerFinder::MarkerFinder(std::string_view page, std::string_view marker, NulIndex& nuls)
    : page_(page), marker_(marker), nuls_(nuls) {}

bool MarkerFinder::MatchesAt(std::size_t at, std::size_t nul) const {
    return at + marker_.size() <= nul && std::memcmp(page_.data() + at, marker_.data(), marker_.size()) == 0;
}

// First occurrence at or after searchFrom that lies before nul and does not
// begin on a trail byte of the text that starts at from.
std::size_t MarkerFinder::Scan(std::size_t from, std::size_t searchFrom, std::size_t nul) const {
    const char* const p = page_.data();
    const char* const m = marker_.data();
    const std::size_t length = marker_.size();
    const char first = m[0];
    const std::size_t last = nul < length ? 0 : nul - length + 1;  // one past the last possible start
    for (std::size_t at = searchFrom; at < last; ++at) {
        // The hops between cells are short: a plain loop first, memchr for
        // the long stretches.
        const std::size_t near = std::min(last, at + 64);
        while (at < near && p[at] != first) ++at;
        if (at == near) {
            const void* hit = std::memchr(p + at, first, last - at);
            if (!hit) return npos;
            at = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
        }
        std::size_t i = 1;
        while (i < length && p[at + i] == m[i]) ++i;
        if (i == length && !IsTrailByteAt(page_, at, from)) return at;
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
