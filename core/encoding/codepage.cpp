#include "core/encoding/codepage.h"

#include <iconv.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/cancel.h"
#include "core/encoding/cp932tables.h"
#include "core/encoding/decodeoutput.h"
#include "core/encoding/eucjp.h"

// CP932 and EUC-JP go through tables that the build writes from iconv; UTF-8
// is read by the same rules as iconv's own UTF-8 decoder; the other charsets
// go through iconv. Whatever the path, a result is the one iconv gives when it
// is restarted after every sequence it rejects.
//
// The loops are written for bodies of any bytes: they take the input in
// blocks, reserve the block's largest possible output once, and decide most
// bytes without a branch that random input would mispredict.
namespace tolvik {
namespace {

using namespace decoding;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// iconv decodes the other charsets into glibc's own form of wchar_t, UCS-4:
// one conversion step less per call than into UTF-8, which counts where a
// body restarts iconv at every few bytes. UTF-8 is written here.
constexpr const char* kWide = "WCHAR_T";
static_assert(sizeof(wchar_t) == 4, "wchar_t holds UCS-4");

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// ASCII bytes that the loops copy at once rather than one at a time: text
// runs through them a word at a time, while random bytes, which seldom start
// with four ASCII bytes, keep the branch predictable.
constexpr std::size_t kAsciiRun = 4;

// How many of the 8 bytes at s, from the first on, are ASCII (8 for all).
std::size_t AsciiPrefix(const unsigned char* s) {
    std::uint64_t word;
    std::memcpy(&word, s, 8);
    const std::uint64_t high = word & kHighBits;
    if (high == 0) return 8;
    if constexpr (std::endian::native == std::endian::little) return static_cast<std::size_t>(std::countr_zero(high)) / 8;
    std::size_t k = 0;
    while (s[k] < 0x80) ++k;
    return k;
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

// A decoding entry (see cp932tables.h) for a replacement of up to three bytes.
std::uint32_t EntryOf(std::string_view utf8) {
    std::uint32_t e = cp932::kValid | static_cast<std::uint32_t>(utf8.size()) << 24;
    for (std::size_t i = 0; i < utf8.size(); ++i) e |= static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i])) << 8 * i;
    return e;
}

// The CP932 entry of a character of the Basic Multilingual Plane, 0 if none:
// 0x100 | byte for one byte, lead << 8 | trail for two.
std::uint16_t Cp932EntryOf(std::uint32_t c) { return cp932::kEncode[cp932::kEncodePage[c >> 8 & 0xFF]][c & 0xFF]; }

// Stores an encoding entry, or "?" for 0, and returns how many bytes count.
// The byte after a single byte is rewritten with its own value, which keeps
// the in-place conversion from overwriting bytes not yet read.
std::size_t StoreAnsi(unsigned char* o, std::uint16_t e) {
    const bool two = e >= 0x200;
    const unsigned char second = o[1];
    o[0] = static_cast<unsigned char>(e == 0 ? '?' : two ? e >> 8 : e & 0xFF);
    o[1] = two ? static_cast<unsigned char>(e & 0xFF) : second;
    return two ? 2 : 1;
}

// a when cond is 1, b when it is 0, without a branch.
std::uint32_t Select(std::uint32_t cond, std::uint32_t a, std::uint32_t b) {
    const std::uint32_t mask = 0u - cond;
    return (a & mask) | (b & ~mask);
}

// The decision at a byte b followed by a byte c, indexed by b | c << 8 (see
// PairIndex): the character as UTF-8, its bytes from bit 0 on (first byte
// lowest) and its length in bits 24 and 25, and in bits 26 and 27 the input
// bytes it takes: a pair, a single byte, or `replace` (an entry as EntryOf
// makes it) for a byte CP932 defines neither alone nor as the lead of this
// pair, which takes one byte.
std::vector<std::uint32_t> Cp932Pairs(std::uint32_t replace) {
    std::vector<std::uint32_t> entries(65536);
    for (std::uint32_t b = 0; b < 256; ++b) {
        const std::uint32_t first = cp932::kDecode[0][b];
        for (std::uint32_t c = 0; c < 256; ++c) {
            const std::uint32_t second = first & cp932::kLead ? cp932::kDecode[first & cp932::kRowMask][c] : 0;
            const std::uint32_t e = second & cp932::kValid ? second | 2u << 26 : (first & cp932::kValid ? first : replace) | 1u << 26;
            entries[b | c << 8] = e & ~cp932::kValid;
        }
    }
    return entries;
}

// What an undefined CP932 byte becomes: "?" where text is converted for
// the program, U+FFFD where a page is decoded.
enum class Cp932Replacement { Question, Fffd };

std::string_view ReplacementText(Cp932Replacement which) { return which == Cp932Replacement::Question ? "?" : kReplacement; }

// The table of Cp932Pairs for each replacement, made once each, when first
// asked for.
const std::uint32_t* Cp932PairsReplacingWith(Cp932Replacement which) {
    if (which == Cp932Replacement::Question) {
        static const std::vector<std::uint32_t> pairs = Cp932Pairs(EntryOf("?"));
        return pairs.data();
    }
    static const std::vector<std::uint32_t> pairs = Cp932Pairs(EntryOf(kReplacement));
    return pairs.data();
}

// CP932 to UTF-8; an undefined byte becomes the replacement chosen.
void DecodeCp932(std::string_view in, Cp932Replacement which, std::string& out) {
    ReserveOutput(out, in.size());
    const std::uint32_t replace = EntryOf(ReplacementText(which));
    Writer w(out);
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    const std::uint32_t* const pairs = Cp932PairsReplacingWith(which);
    std::size_t i = DecodeByLookUp(s, n, w, [pairs](const unsigned char* p) { return pairs[PairIndex(p)]; });
    char* o = w.Room(kMaxGrowth * 16 + kSlack);
    while (i < n) {
        std::uint32_t e = cp932::kDecode[0][s[i]];
        std::size_t length = 1;
        if (e & cp932::kLead) {
            e = i + 1 < n ? cp932::kDecode[e & cp932::kRowMask][s[i + 1]] : 0;
            length = e ? 2 : 1;
        }
        o += StoreEntry(o, e ? e : replace);
        i += length;
    }
    w.End(o);
    w.Flush();
}

// What a byte that starts no longer character becomes, as a decoding entry
// (length in bits 24 and up, UTF-8 bytes first byte lowest): itself below
// 0x80, else U+FFFD.
constexpr auto kByteEntry = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t b = 0; b < 256; ++b) entries[b] = b < 0x80 ? 1u << 24 | b : 3u << 24 | 0xBDBFEF;
    return entries;
}();

// UTF-8 to UTF-8 with every byte iconv rejects replaced by U+FFFD.
void DecodeUtf8(std::string_view in, std::string& out) {
    ReserveOutput(out, in.size());
    const std::uint32_t replace = EntryOf(kReplacement);
    Writer w(out);
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    CancelPoints cancel;
    while (i < n) {
        cancel.At(i);
        const std::size_t blockEnd = n - i > kBlock ? i + kBlock : n;
        char* o = w.Room(kMaxGrowth * kBlock + kSlack);
        while (i < blockEnd) {
            if (std::endian::native == std::endian::little && i + 16 <= n) {
                // 8 bytes at a time: each is itself or U+FFFD, written with
                // the same steps whatever it is, up to the first byte from
                // 0xC0 on that a continuation byte follows, where a longer
                // character may start.
                std::uint64_t word, next;
                std::memcpy(&word, s + i, 8);
                std::memcpy(&next, s + i + 1, 8);
                const std::uint64_t lead = word & word << 1 & kHighBits;
                const std::uint64_t continued = next & ~(next << 1) & kHighBits;
                const std::size_t plain = static_cast<std::size_t>(std::countr_zero(lead & continued)) / 8;  // 8 for none
                char* const start = o;
#pragma GCC unroll 8
                for (std::size_t k = 0; k < 8; ++k) {
                    const std::uint32_t e = kByteEntry[word >> 8 * k & 0xFF];
                    std::memcpy(o, &e, 4);  // the UTF-8 bytes first; the block's room takes the fourth
                    o += e >> 24;
                }
                // Only the plain bytes count: 1 each, and 2 more for each U+FFFD.
                const std::uint64_t taken = plain == 8 ? ~0ULL : (1ULL << 8 * plain) - 1;
                const std::uint64_t high = (word & taken & kHighBits) >> 7;  // 1 in each byte that counts 2 more
                o = start + plain + 2 * static_cast<std::size_t>(high * 0x0101010101010101ULL >> 56);
                i += plain;
                if (plain < 8) {
                    const std::uint32_t b = s[i];
                    // Two bytes (a continuation byte follows) need no more checks.
                    const Utf8Char c = 0xC2 <= b && b <= 0xDF ? Utf8Char{2, 0} : ReadUtf8(s + i, n - i);
                    if (c.length != 0) std::memcpy(o, s + i, 8);  // in the text and the room; the character's bytes count
                    else std::memcpy(o, &replace, 4);
                    o += c.length != 0 ? c.length : 3;
                    i += c.length != 0 ? c.length : 1;
                }
                continue;
            }
            if (i + 8 <= n) {
                if (const std::size_t ascii = AsciiPrefix(s + i); ascii >= kAsciiRun) {
                    std::memcpy(o, s + i, 8);  // the block's room takes all 8
                    o += ascii;
                    i += ascii;
                    continue;
                }
            }
            const std::uint32_t b = s[i];
            const std::uint32_t next = i + 1 < n ? s[i + 1] : 0;
            // Only a lead byte with a continuation byte after it can start a
            // longer character; random bytes seldom do. (One test, not two
            // branches that random bytes would mispredict.)
            if ((((b - 0xC2u) >> 31) | ((next & 0xC0u) ^ 0x80u)) == 0) {
                const Utf8Char c = ReadUtf8(s + i, n - i);
                if (c.length != 0) {
                    std::memcpy(o, s + i, c.length);
                    o += c.length;
                    i += c.length;
                    continue;
                }
            }
            // One byte: itself when ASCII, else U+FFFD.
            o += StoreEntry(o, Select(b >> 7, replace, cp932::kValid | 1u << 24 | b));
            i += 1;
        }
        w.End(o);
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

    // Converts all of in to out from the initial state; the converter must
    // have been opened to kWide. Where iconv rejects a sequence (or the input
    // ends inside one), the state is reset, U+FFFD is written and `unit`
    // bytes (or what is left, if less) are passed over. With
    // plainUntilEscape (see PlainUntilEscape), bytes in the initial state up
    // to the next ESC are decoded here without iconv.
    void Decode(std::string_view in, std::size_t unit, bool plainUntilEscape, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        ReserveOutput(out, in.size());
        const std::uint32_t replace = EntryOf(kReplacement);
        Writer w(out);
        char buffer[16384];
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        bool initial = true;
        CancelPoints cancel;
        while (left > 0) {
            cancel.At(in.size() - left);
            if (plainUntilEscape && initial) {
                const auto* p = reinterpret_cast<const unsigned char*>(src);
                std::size_t k = 0;
                while (k < left && p[k] != 0x1B) {
                    cancel.At(in.size() - left + k);
                    const std::size_t end = left - k > kBlock ? k + kBlock : left;
                    char* o = w.Room(kMaxGrowth * kBlock + kSlack);
                    for (; k < end && p[k] != 0x1B; ++k)
                        o += StoreEntry(o, Select(p[k] >> 7, replace, cp932::kValid | 1u << 24 | p[k]));
                    w.End(o);
                }
                src += k;
                left -= k;
                if (left == 0) break;
                initial = false;  // an ESC: iconv takes over
            }
            // The input a block at a time: iconv is asked again after every
            // rejected sequence, and a call must not cost what is left of the
            // whole body (a checked build reads every byte it is offered).
            char* dst = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t offered = left < kBlock ? left : kBlock;
            std::size_t window = offered;
            const std::size_t rc = iconv(cd_, &src, &window, &dst, &room);
            const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
            left -= offered - window;
            WriteWide(buffer, static_cast<std::size_t>(dst - buffer), w);
            if (error == 0 || error == E2BIG) continue;
            // A sequence cut off by the block's end, not the body's, goes with
            // the next block.
            if (error == EINVAL && window < left && window < offered) continue;
            // EILSEQ or EINVAL: a sequence the charset rejects, or one cut off.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            initial = true;
            char* o = w.Room(4);
            w.End(o + StoreEntry(o, replace));
            const std::size_t skip = unit < left ? unit : left;
            src += skip;
            left -= skip;
        }
        w.Flush();
    }

    // Converts a few bytes from the initial state into out: 0 when iconv takes
    // all of them, else its error.
    int ConvertAll(std::string_view in, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[1024];
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
        const int error = rc == static_cast<std::size_t>(-1) ? errno : left == 0 ? 0 : E2BIG;
        out.assign(buffer, static_cast<std::size_t>(dst - buffer));
        return error;
    }

private:
    // Writes code points in the host's wchar_t form (UCS-4) as UTF-8.
    static void WriteWide(const char* wide, std::size_t bytes, Writer& w) {
        char* o = w.Room(bytes + kSlack);  // no more than 4 UTF-8 bytes per code point
        for (std::size_t k = 0; k + 4 <= bytes; k += 4) {
            std::uint32_t c;
            std::memcpy(&c, wide + k, 4);
            if (c < 0x80) {
                *o++ = static_cast<char>(c);
            } else if (c < 0x800) {
                *o++ = static_cast<char>(0xC0 | c >> 6);
                *o++ = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *o++ = static_cast<char>(0xE0 | c >> 12);
                *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
                *o++ = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                *o++ = static_cast<char>(0xF0 | c >> 18);
                *o++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
                *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
                *o++ = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        w.End(o);
    }

    iconv_t cd_;
};

// True when iconv, from the initial state of the charset, decodes every byte
// below 0x80 but ESC as itself without changing how the next bytes decode,
// and rejects every byte from 0x80 on alone: then a decoder in the initial
// state needs iconv only from the next ESC on (ISO-2022-JP, where random
// bytes would otherwise restart iconv at every other byte).
bool PlainUntilEscape(const char* charset) {
    Iconv cv("UTF-8", charset);
    if (!cv.ok()) return false;
    std::string printable, out;
    for (char c = 0x20; c < 0x7F; ++c) printable += c;
    for (int b = 0; b < 0x80; ++b) {
        if (b == 0x1B) continue;
        const std::string in = static_cast<char>(b) + printable;
        if (cv.ConvertAll(in, out) != 0 || out != in) return false;
    }
    for (int b = 0x80; b < 0x100; ++b) {
        const std::string in(1, static_cast<char>(b));
        if (cv.ConvertAll(in, out) != EILSEQ || !out.empty()) return false;
    }
    return true;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    DecodeCp932(ansi, Cp932Replacement::Question, out);
    return out;
}

Text Utf8ToAnsi(std::string&& utf8) {
    // In place: no character takes more bytes in CP932 than in UTF-8, so the
    // writing never overtakes the reading.
    auto* bytes = reinterpret_cast<unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    std::size_t at = 0;
    unsigned char* out = bytes;
    CancelPoints cancel;
    while (at < size) {
        cancel.At(at);
        if (at + 8 <= size) {
            if (const std::size_t ascii = AsciiPrefix(bytes + at); ascii >= kAsciiRun) {
                // Only bytes already read may be overwritten: all 8 are
                // written where they are all read, or where the writing is
                // level with the reading (each byte then keeps its value) or
                // 8 bytes behind it; else the first kAsciiRun.
                const std::size_t lag = at - static_cast<std::size_t>(out - bytes);
                const bool whole = ascii == 8 || lag == 0 || lag >= 8;
                const std::size_t take = whole ? ascii : kAsciiRun;
                if (whole) std::memmove(out, bytes + at, 8);
                else std::memmove(out, bytes + at, kAsciiRun);
                out += take;
                at += take;
                if (ascii == 8) CopyAscii(bytes, at, size - 7, out);
                continue;
            }
            // ASCII and U+FFFD, all that a body of random bytes decodes to
            // but the odd character, in the fewest steps: one byte each, two
            // characters from one load of 8 bytes.
            if constexpr (std::endian::native == std::endian::little) {
                std::uint64_t word;
                std::memcpy(&word, bytes + at, 8);
                constexpr std::uint64_t kFffd = 0xBDBFEF;  // EF BF BD as a little-endian load has it
                const std::uint32_t first = (word & 0xFFFFFF) == kFffd;
                // One test for both (below 0x80, or 0x1EF), not a branch for each.
                if (((word & 0xFF) | first << 8) - 0x80 >= 0x80) {
                    const std::uint64_t rest = word >> (8 + 16 * first);  // 5 bytes or more
                    const std::uint32_t second = (rest & 0xFFFFFF) == kFffd;
                    const std::uint32_t both = ((rest & 0xFF) | second << 8) - 0x80 >= 0x80;
                    // out[1] is bytes[at + 1] when nothing has been saved yet; it is
                    // the second character's first byte, and taken only when
                    // that character is.
                    out[0] = static_cast<unsigned char>(Select(first, '?', word & 0xFF));
                    out[1] = static_cast<unsigned char>(Select(second, '?', rest & 0xFF));
                    out += 1 + both;
                    at += 1 + 2 * first + both * (1 + 2 * second);
                    continue;
                }
            }
            // ASCII, two- and three-byte forms (U+FFFD among them) alike, with
            // masks in place of branches that mixed text would mispredict: one
            // character, or "?" for a form that is overlong or a surrogate.
            // Where the next character starts follows from the first byte
            // alone; its continuation bytes are checked beside that, so that
            // the next step need not wait for the check.
            const std::uint32_t b0 = bytes[at], b1 = bytes[at + 1], b2 = bytes[at + 2];
            const std::uint32_t ascii = (b0 >> 7) ^ 1;
            const std::uint32_t two = (b0 >> 5) == 0x6;    // 0xC0 to 0xDF
            const std::uint32_t three = (b0 >> 4) == 0xE;  // 0xE0 to 0xEF
            const std::uint32_t more1 = (b1 & 0xC0) == 0x80, more2 = (b2 & 0xC0) == 0x80;
            if (ascii | (two & more1) | (three & more1 & more2)) {
                const std::uint32_t character = Select(three, (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F), (b0 & 0x1F) << 6 | (b1 & 0x3F));
                const std::uint32_t valid = Select(three, (character >= 0x800) & (character - 0xD800 >= 0x800), two & (character >= 0x80));
                const std::uint32_t entry = (Cp932EntryOf(character) & (0u - valid)) | ((0x100 | b0) & (0u - ascii));
                const std::uint32_t pair = (entry + 0xFE00) >> 16;  // entry >= 0x200
                const std::uint32_t none = ((entry + 0xFFFF) >> 16) ^ 1;  // entry == 0
                // out[1] is bytes[at + 1] when nothing has been saved yet: a byte not
                // yet read, which keeps its value.
                out[0] = static_cast<unsigned char>(Select(none, '?', Select(pair, entry >> 8, entry & 0xFF)));
                out[1] = static_cast<unsigned char>(Select(pair, entry & 0xFF, b1));
                out += 1 + pair;
                at += 1 + two + 2 * three;
                continue;
            }
        }
        const Utf8Char character = ReadUtf8(bytes + at, size - at);
        if (character.length != 0 && character.value <= 0xFFFF) {
            if (const std::uint16_t entry = Cp932EntryOf(character.value)) {
                out += StoreAnsi(out, entry);
                at += character.length;
                continue;
            }
        } else if (character.length != 0 && cp932::kDroppedFirst <= character.value && character.value <= cp932::kDroppedLast) {
            at += character.length;
            continue;
        }
        at += Utf8SkipLength(bytes + at, size - at);  // before the "?" may overwrite the first byte
        *out++ = '?';
    }
    utf8.resize(static_cast<std::size_t>(out - bytes));
    return std::move(utf8);
}

Text Utf8ToAnsi(std::string_view utf8) { return Utf8ToAnsi(std::string(utf8)); }

Text Utf8ToAnsi(const char* utf8) { return Utf8ToAnsi(std::string(utf8)); }

bool DecodeToUtf8(std::string_view bytes, const char* charset, std::string& out) {
    const std::string name = AsciiLower(charset);
    if (name == "cp932") {
        DecodeCp932(bytes, Cp932Replacement::Fffd, out);
        return true;
    }
    if (name == "utf-8") {
        DecodeUtf8(bytes, out);
        return true;
    }
    if (name == "euc-jp") return DecodeEucJp(bytes, out), true;
    Iconv cv(kWide, charset);
    if (!cv.ok()) return false;
    static const bool iso2022JpPlain = PlainUntilEscape("ISO-2022-JP");
    // A malformed UTF-16 code unit is its own two bytes.
    cv.Decode(bytes, name.starts_with("utf-16") ? 2 : 1, name == "iso-2022-jp" && iso2022JpPlain, out);
    return true;
}

}  // namespace tolvik
