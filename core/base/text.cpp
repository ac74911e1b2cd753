#include "core/base/text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/base/cancel.h"

namespace tolvik {

bool IsTrailByteAt(std::string_view s, std::size_t i, std::size_t from) {
    std::size_t leads = 0;
    while (i > from && IsLeadByte(static_cast<unsigned char>(s[i - 1]))) {
        ++leads;
        --i;
    }
    return leads % 2 == 1;
}

namespace {
std::string_view UpToNul(std::string_view s) {
    const void* nul = std::memchr(s.data(), '\0', s.size());
    return nul ? s.substr(0, static_cast<const char*>(nul) - s.data()) : s;
}
}  // namespace

std::size_t Pos(std::string_view pattern, std::string_view text) {
    pattern = UpToNul(pattern);
    text = UpToNul(text);
    if (pattern.empty() || text.empty()) return 0;
    // Window by window, so that a long text looks at the cancel flag
    // between windows; windows overlap by the pattern's length less one.
    std::size_t from = 0;
    while (from + pattern.size() <= text.size()) {
        ThrowIfCancelled();
        const std::size_t window = std::min(text.size() - from, kCancelCheckBytes + pattern.size() - 1);
        const std::size_t hit = text.substr(from, window).find(pattern);
        if (hit == std::string_view::npos) {
            from += window - pattern.size() + 1;
            continue;
        }
        const std::size_t at = from + hit;
        if (!IsTrailByteAt(text, at)) return at + 1;
        from = at + 1;
    }
    return 0;
}

Text Copy(std::string_view s, long long start, long long count) {
    if (start < 1) start = 1;
    const auto size = static_cast<long long>(s.size());
    if (count < 0 || start > size) return {};
    const long long left = size - (start - 1);
    return Text(s.substr(static_cast<std::size_t>(start - 1),
                         static_cast<std::size_t>(count < left ? count : left)));
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Text IntToStr(long long value) { return std::to_string(value); }

namespace {

constexpr std::uintptr_t kHugePage = 2u << 20;

// What the allocator keeps in front of a block it maps for itself, at most.
constexpr std::size_t kAllocatorBytes = 64;

// madvise's MADV_COLLAPSE (Linux 6.1), which the C library's headers may
// not name yet.
constexpr int kCollapse = 25;

// The capacity to reserve for a text that is to fill its memory with 2 MiB
// pages: one that makes the allocator map memory of its own for it (it does
// for a request above 32 MiB), in a whole number of 2 MiB pages, which a
// current kernel places on a 2 MiB boundary. Only the pages the text fills
// are fetched; the rest is address space alone.
std::size_t LargeCapacity(std::size_t bytes) {
    constexpr std::size_t kMapped = 34u << 20;
    const std::size_t whole = (std::max(bytes + kAllocatorBytes, kMapped) + kHugePage - 1) & ~(kHugePage - 1);
    return whole - kAllocatorBytes;
}

}  // namespace

void ReserveLarge(std::string& text, std::size_t bytes) {
    if (bytes < kLargeText) {
        text.reserve(bytes);
        return;
    }
    text.reserve(LargeCapacity(bytes));
#ifdef MADV_HUGEPAGE
    // Hints only: where the system has no 2 MiB pages, the text gets 4 KiB ones.
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    std::uintptr_t start = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (begin + text.capacity()) & ~(kHugePage - 1);
    if (const std::uintptr_t mapped = begin & ~(kHugePage - 1); begin - mapped <= kAllocatorBytes) {
        // The allocator mapped the memory on a 2 MiB boundary and has written
        // its few bytes in front of the text: that first page becomes a 2 MiB
        // one by a collapse.
        madvise(reinterpret_cast<void*>(mapped), kHugePage, MADV_HUGEPAGE);
        madvise(reinterpret_cast<void*>(mapped), kHugePage, kCollapse);
        start = mapped + kHugePage;
    }
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

Text LongCopy(std::string_view s) {
    Text text;
    ReserveLarge(text, s.size());
#ifdef MADV_POPULATE_WRITE
    // Only whole 4 KiB pages that the copy fills; a hint only (older kernels
    // refuse it and the copy fetches them as it goes).
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t start = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (begin + s.size()) & ~(kPage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#endif
    text.assign(s);
    return text;
}

}  // namespace tolvik
