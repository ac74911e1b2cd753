#include "core/encoding/decoders.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "core/base/cancel.h"
#include "core/encoding/indexes.h"

// Each decoder is the standard's algorithm as one loop over the input: a
// byte the standard "restores" to the queue is simply read again, since it
// is the byte at the loop's position.
namespace tolvik {
namespace {

void AppendUtf8(std::string& t, char32_t c) {
    if (c < 0x80) {
        t.push_back(static_cast<char>(c));
        return;
    }
    char b[4];
    std::size_t n;
    if (c < 0x800) {
        b[0] = static_cast<char>(0xC0 | c >> 6);
        n = 2;
    } else if (c < 0x10000) {
        b[0] = static_cast<char>(0xE0 | c >> 12);
        b[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<char>(0xF0 | c >> 18);
        b[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        b[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        n = 4;
    }
    b[n - 1] = static_cast<char>(0x80 | (c & 0x3F));
    t.append(b, n);
}

// Where decoded code points go: appended to a text as UTF-8, or, with no
// text, only the first error noted (then Done() ends the loop).
class Output {
public:
    explicit Output(std::string* text) : text_(text) {}

    void Put(char32_t c) {
        if (text_) AppendUtf8(*text_, c);
    }
    // Bytes that are already UTF-8: ASCII, or a well-formed UTF-8 character.
    void PutBytes(const unsigned char* s, std::size_t n) {
        if (text_) text_->append(reinterpret_cast<const char*>(s), n);
    }
    void Error() {
        failed_ = true;
        if (text_) text_->append("\xEF\xBF\xBD");  // U+FFFD
    }
    bool Done() const { return !text_ && failed_; }
    bool Failed() const { return failed_; }

private:
    std::string* text_;
    bool failed_ = false;
};

// Where the run of ASCII bytes from s[i] on ends: such a run decodes to
// itself in every encoding here (but ISO-2022-JP's ESC, SO and SI), and text
// is mostly such runs.
std::size_t AsciiRunEnd(const unsigned char* s, std::size_t i, std::size_t n) {
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

bool InRange(unsigned b, unsigned first, unsigned last) { return first <= b && b <= last; }

void DecodeUtf8(const unsigned char* s, std::size_t n, Output& out) {
    CancelPoints cancel;
    std::size_t i = 0;
    while (i < n && !out.Done()) {
        cancel.At(i);
        const unsigned b = s[i];
        if (b < 0x80) {
            const std::size_t end = AsciiRunEnd(s, i, n);
            out.PutBytes(s + i, end - i);
            i = end;
            continue;
        }
        std::size_t needed;
        unsigned lower = 0x80, upper = 0xBF;
        if (InRange(b, 0xC2, 0xDF)) {
            needed = 1;
        } else if (InRange(b, 0xE0, 0xEF)) {
            needed = 2;
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
        } else if (InRange(b, 0xF0, 0xF4)) {
            needed = 3;
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
        } else {
            out.Error();
            ++i;
            continue;
        }
        // The bytes that continue the character, up to the first that does
        // not: that one, or the end, is an error and is read again.
        std::size_t seen = 0;
        while (seen < needed && i + 1 + seen < n && InRange(s[i + 1 + seen], lower, upper)) {
            ++seen;
            lower = 0x80;
            upper = 0xBF;
        }
        if (seen == needed) {
            out.PutBytes(s + i, needed + 1);  // well formed: the bytes are the UTF-8 of the character
        } else {
            out.Error();
        }
        i += 1 + seen;
    }
}

void DecodeShiftJis(const unsigned char* s, std::size_t n, Output& out) {
    CancelPoints cancel;
    std::size_t i = 0;
    while (i < n && !out.Done()) {
        cancel.At(i);
        if (s[i] < 0x80) {
            const std::size_t end = AsciiRunEnd(s, i, n);
            out.PutBytes(s + i, end - i);
            i = end;
            continue;
        }
        const unsigned b = s[i++];
        if (b == 0x80) {
            out.Put(b);
        } else if (InRange(b, 0xA1, 0xDF)) {
            out.Put(0xFF61 - 0xA1 + b);
        } else if (!InRange(b, 0x81, 0x9F) && !InRange(b, 0xE0, 0xFC)) {
            out.Error();
        } else if (i == n) {
            out.Error();  // a leading byte the input cuts off
        } else {
            const unsigned t = s[i];
            char32_t c = 0;
            if (InRange(t, 0x40, 0x7E) || InRange(t, 0x80, 0xFC)) {
                const unsigned pointer = (b - (b < 0xA0 ? 0x81 : 0xC1)) * 188 + t - (t < 0x7F ? 0x40 : 0x41);
                c = InRange(pointer, 8836, 10715) ? 0xE000 - 8836 + pointer : whatwg::kJis0208[pointer];
            }
            if (c != 0) out.Put(c);
            else out.Error();
            if (c != 0 || t >= 0x80) ++i;  // an ASCII trailing byte is read again
        }
    }
}

void DecodeEucJp(const unsigned char* s, std::size_t n, Output& out) {
    CancelPoints cancel;
    std::size_t i = 0;
    while (i < n && !out.Done()) {
        cancel.At(i);
        if (s[i] < 0x80) {
            const std::size_t end = AsciiRunEnd(s, i, n);
            out.PutBytes(s + i, end - i);
            i = end;
            continue;
        }
        const unsigned b = s[i++];
        if (b != 0x8E && b != 0x8F && !InRange(b, 0xA1, 0xFE)) {
            out.Error();
            continue;
        }
        if (i == n) {
            out.Error();
            continue;
        }
        unsigned leading = b, t = s[i];
        if (b == 0x8E && InRange(t, 0xA1, 0xDF)) {
            out.Put(0xFF61 - 0xA1 + t);
            ++i;
            continue;
        }
        const bool jis0212 = b == 0x8F && InRange(t, 0xA1, 0xFE);
        if (jis0212) {
            // 0x8F and a byte of the second set's rows: the third byte decides.
            leading = t;
            if (++i == n) {
                out.Error();
                continue;
            }
            t = s[i];
        }
        char32_t c = 0;
        if (InRange(leading, 0xA1, 0xFE) && InRange(t, 0xA1, 0xFE)) {
            const unsigned pointer = (leading - 0xA1) * 94 + t - 0xA1;
            c = jis0212 ? whatwg::kJis0212[pointer] : whatwg::kJis0208[pointer];
        }
        if (c != 0) out.Put(c);
        else out.Error();
        if (c != 0 || t >= 0x80) ++i;  // an ASCII byte is read again
    }
}

void DecodeIso2022Jp(const unsigned char* s, std::size_t n, Output& out) {
    enum State { kAscii, kRoman, kKatakana, kLeading, kTrailing, kEscapeStart, kEscape };
    State state = kAscii, outputState = kAscii;
    unsigned leading = 0;
    bool output = false;
    CancelPoints cancel;
    std::size_t i = 0;
    constexpr int kEnd = -1;
    while (!out.Done()) {
        cancel.At(i);
        const int byte = i < n ? s[i] : kEnd;
        ++i;  // taken; a byte restored to the queue steps back
        switch (state) {
        case kAscii:
        case kRoman:
        case kKatakana:
        case kLeading:
            if (byte == kEnd) return;
            if (byte == 0x1B) {
                state = kEscapeStart;
                break;
            }
            output = false;
            if ((state == kAscii || state == kRoman) && byte <= 0x7F && byte != 0x0E && byte != 0x0F) {
                out.Put(state == kRoman && byte == 0x5C ? 0xA5 : state == kRoman && byte == 0x7E ? 0x203E : byte);
            } else if (state == kKatakana && InRange(byte, 0x21, 0x5F)) {
                out.Put(0xFF61 - 0x21 + byte);
            } else if (state == kLeading && InRange(byte, 0x21, 0x7E)) {
                leading = byte;
                state = kTrailing;
            } else {
                out.Error();
            }
            break;
        case kTrailing:
            if (byte == 0x1B) {
                state = kEscapeStart;
                out.Error();
                break;
            }
            state = kLeading;
            if (InRange(byte, 0x21, 0x7E)) {
                const char32_t c = whatwg::kJis0208[(leading - 0x21) * 94 + byte - 0x21];
                if (c != 0) out.Put(c);
                else out.Error();
            } else {
                out.Error();
            }
            break;
        case kEscapeStart:
            if (byte == 0x24 || byte == 0x28) {
                leading = byte;
                state = kEscape;
                break;
            }
            if (byte != kEnd) --i;
            output = false;
            state = outputState;
            out.Error();
            break;
        case kEscape: {
            const unsigned lead = leading;
            leading = 0;
            State next = kEscape;  // none
            if (lead == 0x28 && byte == 0x42) next = kAscii;
            if (lead == 0x28 && byte == 0x4A) next = kRoman;
            if (lead == 0x28 && byte == 0x49) next = kKatakana;
            if (lead == 0x24 && (byte == 0x40 || byte == 0x42)) next = kLeading;
            if (next != kEscape) {
                state = outputState = next;
                if (output) out.Error();  // two escapes with nothing between
                output = true;
                break;
            }
            // The escape's second byte (and this one) are read again.
            i -= 2;
            output = false;
            state = outputState;
            out.Error();
            break;
        }
        }
    }
}

void DecodeSingleByte(const unsigned char* s, std::size_t n, const char16_t* high, Output& out) {
    CancelPoints cancel;
    for (std::size_t i = 0; i < n;) {
        cancel.At(i);
        if (s[i] < 0x80) {
            const std::size_t end = AsciiRunEnd(s, i, n);
            out.PutBytes(s + i, end - i);
            i = end;
            continue;
        }
        const char32_t c = high[s[i++] - 0x80];
        if (c != 0) out.Put(c);
        else out.Error();
    }
}

void DecodeXUserDefined(const unsigned char* s, std::size_t n, Output& out) {
    CancelPoints cancel;
    for (std::size_t i = 0; i < n; ++i) {
        cancel.At(i);
        out.Put(s[i] < 0x80 ? s[i] : 0xF780 + s[i] - 0x80);
    }
}

void DecodeUtf16(const unsigned char* s, std::size_t n, bool bigEndian, Output& out) {
    CancelPoints cancel;
    std::size_t i = 0;
    const auto unitAt = [&](std::size_t k) -> char32_t {
        return bigEndian ? s[k] << 8 | s[k + 1] : s[k + 1] << 8 | s[k];
    };
    while (i + 1 < n) {
        cancel.At(i);
        const char32_t unit = unitAt(i);
        i += 2;
        if (InRange(unit, 0xDC00, 0xDFFF)) {
            out.Error();
        } else if (!InRange(unit, 0xD800, 0xDBFF)) {
            out.Put(unit);
        } else if (i + 1 < n && InRange(unitAt(i), 0xDC00, 0xDFFF)) {
            out.Put(0x10000 + ((unit - 0xD800) << 10) + (unitAt(i) - 0xDC00));
            i += 2;
        } else {
            out.Error();  // a leading surrogate alone: what follows is read again
        }
    }
    if (i < n) out.Error();  // an odd byte at the end
}

// Through iconv into UTF-8; where it rejects a sequence, or the input ends
// inside one, U+FFFD, and decoding restarts with the next byte.
bool DecodeThroughIconv(std::string_view in, const char* charset, std::string& out) {
    const iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char buffer[16384];
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    CancelPoints cancel;
    while (left > 0) {
        cancel.At(in.size() - left);
        // A block at a time: a call after a rejected sequence must not cost
        // what is left of the whole body.
        const std::size_t offered = left < 4096 ? left : 4096;
        std::size_t window = offered;
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t rc = iconv(cd, &src, &window, &dst, &room);
        const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
        left -= offered - window;
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (error == 0 || error == E2BIG) continue;
        if (error == EINVAL && window < left && window < offered) continue;  // cut by the block, not the body
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.append("\xEF\xBF\xBD");
        ++src;
        --left;
    }
    iconv_close(cd);
    return true;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return 'A' <= c && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The single-byte index of the named encoding, or null.
const char16_t* SingleByteIndexOf(std::string_view encoding) {
    for (std::size_t k = 0; k < whatwg::kSingleByteCount; ++k)
        if (SameName(encoding, whatwg::kSingleByte[k].encoding)) return whatwg::kSingleByte[k].high;
    return nullptr;
}

// The rest of the standard's encodings, under glibc's names: GBK is decoded
// as gb18030, Big5 with the HKSCS extension, EUC-KR as Windows' code page 949.
const char* IconvCharsetOf(std::string_view encoding) {
    if (SameName(encoding, "GBK") || SameName(encoding, "gb18030")) return "GB18030";
    if (SameName(encoding, "Big5")) return "BIG5-HKSCS";
    if (SameName(encoding, "EUC-KR")) return "CP949";
    return nullptr;
}

// Runs the decoder of one of the encodings decoded here; false for any other.
bool Decode(std::string_view bytes, std::string_view encoding, Output& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (SameName(encoding, "UTF-8")) DecodeUtf8(s, n, out);
    else if (SameName(encoding, "Shift_JIS")) DecodeShiftJis(s, n, out);
    else if (SameName(encoding, "EUC-JP")) DecodeEucJp(s, n, out);
    else if (SameName(encoding, "ISO-2022-JP")) DecodeIso2022Jp(s, n, out);
    else if (SameName(encoding, "UTF-16BE")) DecodeUtf16(s, n, true, out);
    else if (SameName(encoding, "UTF-16LE")) DecodeUtf16(s, n, false, out);
    else if (SameName(encoding, "x-user-defined")) DecodeXUserDefined(s, n, out);
    else if (SameName(encoding, "replacement")) {
        if (n > 0) out.Error();  // the whole body
    } else if (const char16_t* high = SingleByteIndexOf(encoding)) DecodeSingleByte(s, n, high, out);
    else return false;
    return true;
}

}  // namespace

bool DecodeToUtf8(std::string_view bytes, std::string_view encoding, std::string& out) {
    if (const char* charset = IconvCharsetOf(encoding)) {
        std::string text;
        text.reserve(bytes.size());
        if (!DecodeThroughIconv(bytes, charset, text)) return false;
        out = std::move(text);
        return true;
    }
    // Room for Japanese text, whose two bytes a character become three in
    // UTF-8; only what the text reaches is ever touched.
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    Output output(&text);
    if (!Decode(bytes, encoding, output)) return false;
    out = std::move(text);
    return true;
}

bool DecodesWithoutError(std::string_view bytes, std::string_view encoding) {
    Output output(nullptr);
    return Decode(bytes, encoding, output) && !output.Failed();
}

}  // namespace tolvik
