#pragma once
// Reading through a page by position instead of by copy. A PageCursor stands
// for the text "page from offset B on" without copying it; a MarkerFinder
// answers the text search on such a suffix with the same result as searching
// a copy of it, but remembers what it found so that a reader walking forward
// through the page never scans the same bytes twice.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvik {

// The first NUL byte at or after an offset, remembered between calls.
class NulIndex {
public:
    explicit NulIndex(std::string_view page) : page_(page) {}
    // Offset of the first NUL at or after from, or the page's size.
    std::size_t At(std::size_t from) {
        return from_ <= from && from <= nul_ ? nul_ : Search(from);
    }

private:
    std::size_t Search(std::size_t from);

    std::string_view page_;
    std::size_t from_ = 1;  // empty range: nothing known yet
    std::size_t nul_ = 0;
};

class MarkerFinder {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    // marker must not be empty and must not begin with a lead-range byte.
    MarkerFinder(std::string_view page, std::string_view marker, NulIndex& nuls);

    // Offset in the page of the first occurrence of the marker in the text
    // page[from..], as the text search rules find it there, or npos.
    std::size_t Find(std::size_t from);

private:
    std::size_t Scan(std::size_t from, std::size_t searchFrom, std::size_t nul) const;
    bool MatchesAt(std::size_t at, std::size_t nul) const;
    std::size_t LeadRunEnd(std::size_t from);

    std::string_view page_;
    std::string_view marker_;
    // A marker of at most 8 bytes as a little-endian word, for a match
    // checked with one load; 0 bits in the mask are no part of it.
    std::uint64_t word_ = 0;
    std::uint64_t wordMask_ = 0;
    NulIndex& nuls_;
    bool known_ = false;
    std::size_t lastFrom_ = 0;
    std::size_t lastNul_ = 0;
    std::size_t found_ = npos;
    std::size_t runFrom_ = 1;  // [runFrom_, runEnd_) is known to be lead bytes
    std::size_t runEnd_ = 0;
};

}  // namespace tolvik
