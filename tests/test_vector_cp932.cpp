// CP932 decoding through the AVX-512 loop, which takes 64 bytes at a time,
// against the plain loop and against iconv: every kind of character at every
// place around the edges between those chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/codepage.h"
#include "platform/vectorpaths.h"
#include "support/hex.h"
#include "support/reference_codepage.h"

using namespace tolvik;
using namespace std::string_literals;

namespace {

// Both conversions of one body (AnsiToUtf8 with "?", DecodeToUtf8 with
// U+FFFD), on the vector loop and on the plain loop alone.
struct Decodings {
    std::string ansi, decoded;
};
Decodings Decode(const std::string& body, bool vector) {
    vectorpaths::Allow(vector);
    Decodings d;
    d.ansi = AnsiToUtf8(body);
    const bool known = DecodeToUtf8(body, "CP932", d.decoded);
    vectorpaths::Allow(true);
    EXPECT_TRUE(known);
    return d;
}

// Counts the bodies on which the vector loop differs from the plain loop or
// from iconv; reports the first few.
class Comparison {
public:
    void Check(const std::string& body, const std::string& what) {
        const Decodings vector = Decode(body, true);
        const Decodings plain = Decode(body, false);
        std::string expected;
        ASSERT_TRUE(reference::DecodeToUtf8(body, "CP932", expected));
        Expect(vector.ansi, plain.ansi, body, what, "AnsiToUtf8 differs from the plain loop");
        Expect(vector.ansi, reference::AnsiToUtf8(body), body, what, "AnsiToUtf8 differs from iconv");
        Expect(vector.decoded, plain.decoded, body, what, "DecodeToUtf8 differs from the plain loop");
        Expect(vector.decoded, expected, body, what, "DecodeToUtf8 differs from iconv");
    }
    int failures() const { return failures_; }

private:
    void Expect(const std::string& got, const std::string& expected, const std::string& body, const std::string& what,
                const char* how) {
        if (got == expected) return;
        if (++failures_ > 5) return;
        std::size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
        const std::size_t from = at < 6 ? 0 : at - 6;
        ADD_FAILURE() << what << ": " << how << " from output byte " << at << ": " << Hex(got.substr(from, 16))
                      << "instead of " << Hex(expected.substr(from, 16)) << "(" << body.size() << " bytes)";
    }
    int failures_ = 0;
};

std::string RandomBytes(std::size_t n, std::mt19937& random) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

}  // namespace

TEST(VectorCp932, EveryKindOfCharacterDecodesAsIconvAcrossEveryChunkEdge) {
    struct Piece {
        const char* name;
        std::string bytes;
    } const pieces[] = {
        {"ASCII", "A"},
        {"NUL", "\0"s},
        {"half-width kana", "\xB1"},
        {"defined pair", "\x88\x9F"},
        {"pair decoding to two UTF-8 bytes", "\x81\x7E"},
        {"pair whose second byte is a lead", "\x81\x81"},
        {"pair whose second byte is kana", "\x88\xB1"},
        {"undefined byte 0x80", "\x80"},
        {"undefined byte 0xA0", "\xA0"},
        {"undefined byte 0xFD", "\xFD"},
        {"undefined byte 0xFF", "\xFF"},
        {"lead before ASCII it makes no pair with", "\x82\x20"},
        {"lead before NUL", "\x81\0"s},
        {"lead that starts no pair at all", "\x85\x40"},
        {"lead before an undefined byte", "\x81\xFF"},
        {"run of three lead bytes", "\x81\x81\x81"},
        {"run of four lead bytes", "\x81\x81\x81\x81"},
        {"run of five leads, the third without pairs", "\x88\x88\x85\x88\x88"},
        {"run of leads with an undefined pair inside", "\x88\x88\x81\x20\x88"},
        {"lead, kana, lead", "\x88\xB1\x88"},
    };
    // Backgrounds that put a piece's neighbours in every state: ASCII, kana,
    // pairs (a lead before the piece, or its trail), a long run of lead bytes
    // that pair with each other, and random bytes.
    std::mt19937 random(932);
    std::string pairs;
    while (pairs.size() < 300) pairs += "\x88\x9F";
    const struct {
        const char* name;
        std::string bytes;
    } backgrounds[] = {
        {"ASCII", std::string(300, 'x')},
        {"kana", std::string(300, '\xB1')},
        {"pairs", pairs},
        {"lead bytes", std::string(300, '\x88')},
        {"random bytes", RandomBytes(300, random)},
    };
    Comparison c;
    for (const Piece& p : pieces) {
        for (const auto& b : backgrounds) {
            for (std::size_t at = 0; at <= 200; ++at) {
                std::string body = b.bytes;
                body.replace(at, p.bytes.size(), p.bytes);
                const std::string what = std::string(p.name) + " at byte " + std::to_string(at) + " of " + b.name;
                c.Check(body, what);
                c.Check(body.substr(0, at + p.bytes.size()), what + ", at the end");
            }
        }
    }
    EXPECT_EQ(c.failures(), 0);
}

TEST(VectorCp932, LongBodiesDecodeAsIconvAndAsThePlainLoop) {
    // Random bytes, text of pairs and kana, and a random mix of leads (some
    // without any pair) and trail bytes, each long enough to pass several of
    // the decoder's output blocks.
    std::mt19937 random(20081);
    const std::string pairBytes = "\x81\x85\x88\x9F\xE0\xEA\xEB\xFC\x40\x7F\xA0";
    std::string text, leads;
    while (text.size() < 40000) text += "\x93\xFA\x95\x74 \xB1\xB2\x88\x9F\x81\x7E<td>1,234</td>\r\n";
    while (leads.size() < 40000) leads += pairBytes[random() % pairBytes.size()];
    Comparison c;
    for (int i = 0; i < 8; ++i) c.Check(RandomBytes(5000 + 4099 * i, random), "random bytes " + std::to_string(i));
    c.Check(text, "text");
    c.Check(text.substr(1), "text from the second byte of a pair");
    c.Check(leads, "leads and trail bytes");
    EXPECT_EQ(c.failures(), 0);
}
