/*
 * Searches, cuts and formats byte strings; the search passes over false hits inside double-byte
 * characters and can end with EAbort on a cancelled thread.
 */
#include "core/base/text.h"

#include <algorithm>
#include <cstring>

#include "core/base/cancel.h"

namespace tolvik {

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
        // The extra pattern.size() - 1 bytes let a match that starts on the window's last fresh
        // byte be seen whole.
        const std::size_t window = std::min(text.size() - from, kCancelCheckBytes + pattern.size() - 1);
        const std::size_t hit = text.substr(from, window).find(pattern);
        if (hit == std::string_view::npos) {
            from += window - pattern.size() + 1;
            continue;
        }
        const std::size_t at = from + hit;
        // A 0x5C found in 0x83 0x5C is the second half of a character, so the search goes on one
        // byte later. The whole text is passed because lead bytes may lie before from.
        if (!IsTrailByteAt(text, at)) return at + 1;
        from = at + 1;
    }
    return 0;
}

Text Copy(std::string_view s, long long start, long long count) {
    if (start < 1) start = 1;
    const auto size = static_cast<long long>(s.size());
    if (count < 0 || start > size) return {};
    // Comparing count with what is left, not start + count with size, keeps a huge count from
    // overflowing.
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

}  // namespace tolvik
