#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/cp932tables.h"

// CP932 goes through tables that the build writes from iconv; UTF-8 is read
// by the same rules as iconv's own UTF-8 decoder; the other charsets go
// through iconv. Whatever the path, a result is the one iconv gives when it
// is restarted after every sequence it rejects.
namespace tolvik {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Collects output in a fixed buffer and appends it to a string a chunk at a
// time, so that writing a character costs no more than a store. Flush()
// before the string is used.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Room for n <= kSize bytes at Next().
    void Reserve(std::size_t n) {
        if (kSize - used_ < n) Flush();
    }
    char* Next() { return buffer_ + used_; }
    void Advance(std::size_t n) { used_ += n; }
    void Put(char c) {
        Reserve(1);
        buffer_[used_++] = c;
    }
    void Append(std::string_view s) {
        if (s.size() > kSize / 4) {
            Flush();
            out_.append(s);
            return;
        }
        Reserve(s.size());
        std::memcpy(buffer_ + used_, s.data(), s.size());
        used_ += s.size();
    }
    // Writes the code point as UTF-8 (up to 3 bytes: c <= 0xFFFF).
    void PutBmp(std::uint32_t c) {
        Reserve(3);
        char* p = buffer_ + used_;
        if (c < 0x80) {
            p[0] = static_cast<char>(c);
            used_ += 1;
        } else if (c < 0x800) {
            p[0] = static_cast<char>(0xC0 | c >> 6);
            p[1] = static_cast<char>(0x80 | (c & 0x3F));
            used_ += 2;
        } else {
            p[0] = static_cast<char>(0xE0 | c >> 12);
            p[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            p[2] = static_cast<char>(0x80 | (c & 0x3F));
            used_ += 3;
        }
    }
    void Flush() {
        out_.append(buffer_, used_);
        used_ = 0;
    }

private:
    static constexpr std::size_t kSize = 16384;
    std::string& out_;
    std::size_t used_ = 0;
    char buffer_[kSize];
};

// End of the run of ASCII bytes that starts at index i of s[0, n).
std::size_t AsciiRunEnd(const unsigned char* s, std::size_t i, std::size_t n) {
    while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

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
        if ((s[i] & 0xC0) != 0x80) return {0, 0};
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
        if ((s[i] & 0xC0) != 0x80) return 1;
    return length;
}

// CP932 to UTF-8; an undefined byte becomes replacement.
void DecodeCp932(std::string_view in, std::string_view replacement, std::string& out) {
    out.clear();
    out.reserve(in.size() + in.size() / 2 + 16);
    Writer w(out);
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii = AsciiRunEnd(s, i, n);
        if (ascii > i) {
            w.Append(in.substr(i, ascii - i));
            i = ascii;
            if (i == n) break;
        }
        const std::uint32_t e = cp932::kDecode[0][s[i]];
        if (e & cp932::kValid) {
            w.PutBmp(e & cp932::kCodeMask);
            i += 1;
            continue;
        }
        if ((e & cp932::kLead) && i + 1 < n) {
            const std::uint32_t e2 = cp932::kDecode[e & cp932::kCodeMask][s[i + 1]];
            if (e2 & cp932::kValid) {
                w.PutBmp(e2 & cp932::kCodeMask);
                i += 2;
                continue;
            }
        }
        w.Append(replacement);
        i += 1;
    }
    w.Flush();
}

// UTF-8 to UTF-8 with every byte iconv rejects replaced by U+FFFD.
void DecodeUtf8(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size() + 16);
    Writer w(out);
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii = AsciiRunEnd(s, i, n);
        if (ascii > i) {
            w.Append(in.substr(i, ascii - i));
            i = ascii;
            if (i == n) break;
        }
        const Utf8Char c = ReadUtf8(s + i, n - i);
        if (c.length == 0) {
            w.Append(kReplacement);
            i += 1;
        } else {
            w.Append(in.substr(i, c.length));
            i += c.length;
        }
    }
    w.Flush();
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of in to out. Where iconv rejects a sequence (or the input
    // ends inside one), the state is reset, U+FFFD is written and `unit`
    // bytes (or what is left, if less) are passed over.
    void Decode(std::string_view in, std::size_t unit, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out.clear();
        out.reserve(in.size() + in.size() / 2 + 16);
        char buffer[16384];
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        while (left > 0) {
            char* dst = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
            const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (error == 0 || error == E2BIG) continue;
            // EILSEQ or EINVAL: a sequence the charset rejects, or one cut off.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            out.append(kReplacement);
            const std::size_t skip = unit < left ? unit : left;
            src += skip;
            left -= skip;
        }
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
    }

private:
    iconv_t cd_;
};

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    DecodeCp932(ansi, "?", out);
    return out;
}

Text Utf8ToAnsi(std::string_view utf8) {
    Text out;
    out.reserve(utf8.size() + 16);
    Writer w(out);
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii = AsciiRunEnd(s, i, n);
        if (ascii > i) {
            w.Append(utf8.substr(i, ascii - i));
            i = ascii;
            if (i == n) break;
        }
        const Utf8Char c = ReadUtf8(s + i, n - i);
        if (c.length != 0 && c.value <= 0xFFFF) {
            const std::uint16_t e = cp932::kEncode[cp932::kEncodePage[c.value >> 8]][c.value & 0xFF];
            if (e != 0) {
                w.Reserve(2);
                char* p = w.Next();
                if (e < 0x200) {
                    p[0] = static_cast<char>(e & 0xFF);
                    w.Advance(1);
                } else {
                    p[0] = static_cast<char>(e >> 8);
                    p[1] = static_cast<char>(e & 0xFF);
                    w.Advance(2);
                }
                i += c.length;
                continue;
            }
        } else if (c.length != 0 && cp932::kDroppedFirst <= c.value && c.value <= cp932::kDroppedLast) {
            i += c.length;
            continue;
        }
        w.Put('?');
        i += Utf8SkipLength(s + i, n - i);
    }
    w.Flush();
    return out;
}

bool DecodeToUtf8(std::string_view bytes, const char* charset, std::string& out) {
    const std::string name = AsciiLower(charset);
    if (name == "cp932") {
        DecodeCp932(bytes, kReplacement, out);
        return true;
    }
    if (name == "utf-8") {
        DecodeUtf8(bytes, out);
        return true;
    }
    Iconv cv("UTF-8", charset);
    if (!cv.ok()) return false;
    // A malformed UTF-16 code unit is its own two bytes.
    cv.Decode(bytes, name.starts_with("utf-16") ? 2 : 1, out);
    return true;
}

}  // namespace tolvik
