/*
 * All three conversions run through one loop that lets iconv convert as far as it can, writes the
 * replacement where it stops, and resumes behind the bytes that the caller's skip rule names. The
 * conversions differ only in charsets, replacement and skip rule.
 */
#include "support/reference_codepage.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace reference {
namespace {

// Converts in with iconv; at a rejected sequence appends `replacement` and
// passes over skip(rest) bytes.
template <typename Skip>
bool Run(const char* to, const char* from, std::string_view in, std::string_view replacement, Skip skip,
         std::string& out) {
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    char buffer[4096];
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
        // errno is read at once, before the append can change it.
        const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        // E2BIG only means that the buffer is full; src and left have already moved on, so the
        // next round continues there.
        if (error == 0 || error == E2BIG) continue;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.append(replacement);
        std::size_t n = skip(std::string_view(src, left));
        // A UTF-16 text with an odd byte at its end asks to skip 2 with 1 left.
        if (n > left) n = left;
        src += n;
        left -= n;
    }
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    // A call without input writes out what a stateful charset still holds back.
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    iconv_close(cd);
    return true;
}

// Gives 0 for a malformed or cut-off sequence: E3 announces 3 bytes, but E3 81 41 fails at the
// third. s must not be empty.
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    const std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    if (!Run("UTF-8", "CP932", ansi, "?", [](std::string_view) { return std::size_t{1}; }, out))
        throw std::runtime_error("iconv lacks CP932");
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
    std::string out;
    const auto skip = [](std::string_view rest) {
        const std::size_t n = Utf8SequenceLength(rest);
        // A well-formed character that CP932 lacks becomes one "?": F0 9F 98 80 is passed over as
        // 4 bytes. A stray FF counts as 1.
        return n == 0 ? std::size_t{1} : n;
    };
    if (!Run("CP932", "UTF-8", utf8, "?", skip, out)) throw std::runtime_error("iconv lacks CP932");
    return out;
}

bool DecodeToUtf8(std::string_view bytes, const char* charset, std::string& out) {
    const std::string name(charset);
    const std::size_t unit = name.starts_with("UTF-16") || name.starts_with("utf-16") ? 2 : 1;
    std::string text;
    // The result is built in text, so out stays untouched when the charset is unknown.
    if (!Run("UTF-8", charset, bytes, "\xEF\xBF\xBD", [unit](std::string_view) { return unit; }, text)) return false;
    out = std::move(text);
    return true;
}

}  // namespace reference
