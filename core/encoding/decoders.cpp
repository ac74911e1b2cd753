#include "core/encoding/decoders.h"

#include <algorithm>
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

// The code point of a four-byte gb18030 pointer, or 0 for none.
char32_t Gb18030RangesCodePoint(unsigned pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer == 7457) return 0xE7C7;
    const whatwg::Range* const first = whatwg::kGb18030Ranges;
    const whatwg::Range* const last = first + whatwg::kGb18030RangeCount;
    const whatwg::Range* const range =
        std::upper_bound(first, last, pointer, [](unsigned p, const whatwg::Range& r) { return p < r.pointer; }) - 1;
    return range->codePoint + pointer - range->pointer;
}

// GBK is decoded by the gb18030 decoder.
void DecodeGb18030(const unsigned char* s, std::size_t n, Output& out) {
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
        if (b == 0x80 || b == 0xFF) {
            if (b == 0x80) out.Put(0x20AC);
            else out.Error();
            ++i;
            continue;
        }
        // A leading byte; what follows decides between two bytes and four.
        if (i + 1 == n) {
            out.Error();
            break;
        }
        const unsigned c = s[i + 1];
        if (InRange(c, 0x30, 0x39)) {
            // Cut off by the end, all of it is taken; a wrong third or
            // fourth byte leaves all but the leading byte to be read again.
            if (i + 2 == n || (InRange(s[i + 2], 0x81, 0xFE) && i + 3 == n)) {
                out.Error();
                break;
            }
            const unsigned d = s[i + 2];
            if (!InRange(d, 0x81, 0xFE) || !InRange(s[i + 3], 0x30, 0x39)) {
                out.Error();
                ++i;
                continue;
            }
            const unsigned e = s[i + 3];
            const char32_t cp = Gb18030RangesCodePoint(((b - 0x81) * 10 * 126 * 10) + ((c - 0x30) * 10 * 126) +
                                                       ((d - 0x81) * 10) + e - 0x30);
            if (cp != 0) out.Put(cp);
            else out.Error();
            i += 4;
            continue;
        }
        char32_t cp = 0;
        if (InRange(c, 0x40, 0x7E) || InRange(c, 0x80, 0xFE))
            cp = whatwg::kGb18030[(b - 0x81) * 190 + c - (c < 0x7F ? 0x40 : 0x41)];
        if (cp != 0) out.Put(cp);
        else out.Error();
        i += cp != 0 || c >= 0x80 ? 2 : 1;  // an ASCII trailing byte is read again
    }
}

void DecodeBig5(const unsigned char* s, std::size_t n, Output& out) {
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
        if (!InRange(b, 0x81, 0xFE) || i + 1 == n) {
            out.Error();
            ++i;
            continue;
        }
        const unsigned c = s[i + 1];
        char32_t cp = 0;
        if (InRange(c, 0x40, 0x7E) || InRange(c, 0xA1, 0xFE)) {
            const unsigned pointer = (b - 0x81) * 157 + c - (c < 0x7F ? 0x40 : 0x62);
            // Four pointers stand for two code points each.
            if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
                out.Put(pointer < 1164 ? 0xCA : 0xEA);
                out.Put(pointer == 1133 || pointer == 1164 ? 0x304 : 0x30C);
                i += 2;
                continue;
            }
            cp = whatwg::kBig5[pointer];
        }
        if (cp != 0) out.Put(cp);
        else out.Error();
        i += cp != 0 || c >= 0x80 ? 2 : 1;  // an ASCII trailing byte is read again
    }
}

void DecodeEucKr(const unsigned char* s, std::size_t n, Output& out) {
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
        if (!InRange(b, 0x81, 0xFE) || i + 1 == n) {
            out.Error();
            ++i;
            continue;
        }
        const unsigned c = s[i + 1];
        const char32_t cp = InRange(c, 0x41, 0xFE) ? whatwg::kEucKr[(b - 0x81) * 190 + c - 0x41] : 0;
        if (cp != 0) out.Put(cp);
        else out.Error();
        i += cp != 0 || c >= 0x80 ? 2 : 1;  // an ASCII trailing byte is read again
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
            // A leading surrogate alone: the unit after it is read again,
            // but an odd byte at the end goes with it into the one error.
            out.Error();
            if (i + 1 == n) ++i;
        }
    }
    if (i < n) out.Error();  // an odd byte at the end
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

// Runs the decoder of the named encoding; false for a name the standard
// does not have.
bool Decode(std::string_view bytes, std::string_view encoding, Output& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (SameName(encoding, "UTF-8")) DecodeUtf8(s, n, out);
    else if (SameName(encoding, "Shift_JIS")) DecodeShiftJis(s, n, out);
    else if (SameName(encoding, "EUC-JP")) DecodeEucJp(s, n, out);
    else if (SameName(encoding, "ISO-2022-JP")) DecodeIso2022Jp(s, n, out);
    else if (SameName(encoding, "UTF-16BE")) DecodeUtf16(s, n, true, out);
    else if (SameName(encoding, "UTF-16LE")) DecodeUtf16(s, n, false, out);
    else if (SameName(encoding, "GBK") || SameName(encoding, "gb18030")) DecodeGb18030(s, n, out);
    else if (SameName(encoding, "Big5")) DecodeBig5(s, n, out);
    else if (SameName(encoding, "EUC-KR")) DecodeEucKr(s, n, out);
    else if (SameName(encoding, "x-user-defined")) DecodeXUserDefined(s, n, out);
    else if (SameName(encoding, "replacement")) {
        if (n > 0) out.Error();  // the whole body
    } else if (const char16_t* high = SingleByteIndexOf(encoding)) DecodeSingleByte(s, n, high, out);
    else return false;
    return true;
}

}  // namespace

bool DecodeToUtf8(std::string_view bytes, std::string_view encoding, std::string& out) {
    // Room for text of two-byte characters, which become three bytes of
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
