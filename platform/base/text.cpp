#include "platform/base/text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/base/cancel.h"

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

void ReserveLarge(std::string& text, std::size_t bytes) {
    text.reserve(bytes);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (text.capacity() < 2 * kHuge) return;  // else no whole 2 MiB page need lie inside
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t start = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (begin + text.capacity()) & ~(kHuge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // a hint only
#endif
}

Text LargeCopy(std::string_view s) {
    constexpr std::size_t kFetchAtOnce = 64u << 10;
    if (s.size() < kFetchAtOnce) return Text(s);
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
