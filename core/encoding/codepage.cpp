#include "core/encoding/codepage.h"

#include <cstdint>

#include "core/base/cancel.h"
#include "core/encoding/cp932tables.h"

// The ANSI code page goes through tables that the build writes from iconv,
// so that a result is the one iconv gives when it is restarted after every
// sequence it rejects.
namespace tolvik {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The UTF-8 character that starts s[0, n) as iconv reads it: forms of up to six
// bytes (values up to 0x7FFFFFFF) pass; overlong forms, surrogates, stray
// continuation bytes and cut-off sequences give length 0.
struct Utf8Char {
    std::size_t length;
    std::uint32_t value;
};
Utf8Char ReadUtf8(const unsigned char* s, std::size_t n) {
    const unsigned b0 = s[0];
    std::size_t length;
    std::uint32_t value, least;
    if (b0 < 0x80) return {1, b0};
    if (0xC2 <= b0 && b0 <= 0xDF) length = 2, value = b0 & 0x1F, least = 0x80;
    else if (0xE0 <= b0 && b0 <= 0xEF) length = 3, value = b0 & 0x0F, least = 0x800;
    else if (0xF0 <= b0 && b0 <= 0xF7) length = 4, value = b0 & 0x07, least = 0x10000;
    else if (0xF8 <= b0 && b0 <= 0xFB) length = 5, value = b0 & 0x03, least = 0x200000;
    else if (0xFC <= b0 && b0 <= 0xFD) length = 6, value = b0 & 0x01, least = 0x4000000;
    else return {0, 0};
    if (length > n) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(s[i])) return {0, 0};
        value = value << 6 | (s[i] & 0x3F);
    }
    if (value < least || (0xD800 <= value && value <= 0xDFFF)) return {0, 0};
    return {length, value};
}

// How many bytes one "?" stands for where a UTF-8 character cannot be
// converted: the length its first byte announces when that many bytes with
// continuation bits follow (up to four), else one.
std::size_t Utf8SkipLength(const unsigned char* s, std::size_t n) {
    const unsigned b0 = s[0];
    const std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > n) return 1;
    for (std::size_t i = 1; i < length; ++i)
        if (!IsContinuation(s[i])) return 1;
    return length;
}

// The CP932 entry of a character of the Basic Multilingual Plane, 0 if none:
// 0x100 | byte for one byte, lead << 8 | trail for two.
std::uint16_t Cp932EntryOf(std::uint32_t c) { return cp932::kEncode[cp932::kEncodePage[c >> 8 & 0xFF]][c & 0xFF]; }

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
    const auto* s = reinterpret_cast<const unsigned char*>(ansi.data());
    const std::size_t n = ansi.size();
    std::string out;
    out.reserve(n);
    CancelPoints cancel;
    std::size_t i = 0;
    while (i < n) {
        cancel.At(i);
        std::uint32_t e = cp932::kDecode[0][s[i]];
        std::size_t length = 1;
        if (e & cp932::kLead) {
            e = i + 1 < n ? cp932::kDecode[e & cp932::kRowMask][s[i + 1]] : 0;
            if (e & cp932::kValid) length = 2;
        }
        if (e & cp932::kValid) {
            const char utf8[] = {static_cast<char>(e & 0xFF), static_cast<char>(e >> 8 & 0xFF), static_cast<char>(e >> 16 & 0xFF)};
            out.append(utf8, e >> 24 & 3);
        } else {
            out.push_back('?');
        }
        i += length;
    }
    return out;
}

Text Utf8ToAnsi(std::string&& utf8) {
    // In place: no character takes more bytes in CP932 than in UTF-8, so the
    // writing never overtakes the reading.
    auto* bytes = reinterpret_cast<unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    std::size_t at = 0, out = 0;
    CancelPoints cancel;
    while (at < size) {
        cancel.At(at);
        if (bytes[at] < 0x80) {
            while (at < size && bytes[at] < 0x80) bytes[out++] = bytes[at++];
            continue;
        }
        const Utf8Char character = ReadUtf8(bytes + at, size - at);
        if (character.length != 0 && character.value <= 0xFFFF) {
            if (const std::uint16_t entry = Cp932EntryOf(character.value)) {
                if (entry >= 0x200) bytes[out++] = static_cast<unsigned char>(entry >> 8);
                bytes[out++] = static_cast<unsigned char>(entry & 0xFF);
                at += character.length;
                continue;
            }
        } else if (character.length != 0 && cp932::kDroppedFirst <= character.value && character.value <= cp932::kDroppedLast) {
            at += character.length;
            continue;
        }
        at += Utf8SkipLength(bytes + at, size - at);  // before the "?" may overwrite the first byte
        bytes[out++] = '?';
    }
    utf8.resize(out);
    return std::move(utf8);
}

Text Utf8ToAnsi(std::string_view utf8) { return Utf8ToAnsi(std::string(utf8)); }

Text Utf8ToAnsi(const char* utf8) { return Utf8ToAnsi(std::string(utf8)); }

}  // namespace tolvik
