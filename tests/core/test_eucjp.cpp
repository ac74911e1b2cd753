// EUC-JP decodes without iconv, through tables the build writes from it; the
// result must be iconv's, restarted after every sequence it rejects
// (support/reference_codepage), for any bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/encoding/codepage.h"
#include "support/hex.h"
#include "support/reference_codepage.h"

using namespace tolvik;

namespace {

std::string Product(std::string_view bytes) {
    std::string out;
    EXPECT_TRUE(DecodeToUtf8(bytes, "EUC-JP", out));
    return out;
}

std::string Iconv(std::string_view bytes) {
    std::string out;
    EXPECT_TRUE(reference::DecodeToUtf8(bytes, "EUC-JP", out));
    return out;
}

// Counts the bodies on which the product and iconv differ; reports the first few.
struct Differences {
    int count = 0;
    void Check(std::string_view bytes, const char* what) {
        const std::string product = Product(bytes), iconv = Iconv(bytes);
        if (product == iconv) return;
        if (++count <= 5)
            ADD_FAILURE() << what << " " << Hex(bytes.substr(0, 64)) << (bytes.size() > 64 ? "... " : "")
                          << "(" << bytes.size() << " bytes): " << Hex(product.substr(0, 96)) << "!= iconv "
                          << Hex(iconv.substr(0, 96));
    }
};

std::string Bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (const unsigned v : values) s += static_cast<char>(v);
    return s;
}

// What may follow a sequence and be taken for part of it: nothing, ASCII,
// bytes that are second bytes or lead bytes or neither, whole characters.
const std::vector<std::string>& Followers() {
    static const std::vector<std::string> followers = {
        "", "A", "\xA1", "\xFE", "\x8E", "\x8F", "\xFF", "\x80", "\xA0", "\xA4\xA2", "\x8F\xB0\xA1", "\x8E\xB1",
    };
    return followers;
}

// Every sequence of `sequences` alone, and in one long body (which the
// decoder takes in words and blocks, not only in its tail) followed by each
// follower and a line feed, which starts the next afresh. Where the long
// body differs, each piece is tried on its own between ASCII, long enough to
// go through the same loops, to name the culprit.
void CheckSequences(const std::vector<std::string>& sequences, Differences& d) {
    std::string body;
    for (const auto& s : sequences) {
        d.Check(s, "alone:");
        for (const auto& f : Followers()) body += s + f + "\n";
    }
    if (Product(body) == Iconv(body)) return;
    const int before = d.count;
    const std::string pad(20, 'x');
    for (const auto& s : sequences)
        for (const auto& f : Followers()) d.Check(pad + s + f + pad, "between ASCII:");
    if (d.count == before) d.Check(body, "a body of sequences:");
}

}  // namespace

TEST(EucJp, DecodesTheThreeCodeSetsAndRejectsWhatIsNoCharacter) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string utf8;
    } const cases[] = {
        {"ASCII and a control", "a\tb", "a\tb"},
        {"a C1 control byte", "\x85", "\u0085"},
        {"JIS X 0208", "\xB3\xF4\xB2\xC1", "株価"},
        {"half-width katakana", "\x8E\xB1\x8E\xDF", "ｱﾟ"},
        {"JIS X 0212", "\x8F\xB0\xA1", "丂"},
        {"a byte that starts nothing", "a\xFF" "b", "a\uFFFD" "b"},
        {"a second byte out of range: one byte rejected", "\xA4\x41", "\uFFFD" "A"},
        {"an unassigned pair", "\xA9\xA1" "b", "\uFFFD\uFFFD" "b"},
        {"kana with a second byte beyond it", "\x8E\xE0", "\uFFFD\uFFFD"},
        {"a lead byte at the end", "a\xA4", "a\uFFFD"},
        {"three bytes cut after two", "a\x8F\xB0", "a\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Product(c.bytes), c.utf8) << c.what;
        EXPECT_EQ(Iconv(c.bytes), c.utf8) << c.what << " (iconv)";
    }
}

TEST(EucJp, EveryOneAndTwoByteSequenceDecodesAsIconvDecodesIt) {
    Differences d;
    for (unsigned first = 0; first < 256; ++first) {
        std::vector<std::string> sequences{std::string(1, static_cast<char>(first))};
        for (unsigned second = 0; second < 256; ++second) sequences.push_back(Bytes({first, second}));
        CheckSequences(sequences, d);
    }
    EXPECT_EQ(d.count, 0);
}

TEST(EucJp, EveryThreeByteSequenceDecodesAsIconvDecodesIt) {
    // 0x8F starts the only three-byte characters; the others below make
    // sure that no other lead byte takes three bytes.
    Differences d;
    for (const unsigned first : {0x8Fu, 0x8Eu, 0xA4u, 0xB0u, 0xFEu}) {
        for (unsigned second = 0; second < 256; ++second) {
            if (first != 0x8F && second % 16 != 1) continue;
            std::vector<std::string> sequences;
            for (unsigned third = 0; third < 256; ++third) sequences.push_back(Bytes({first, second, third}));
            CheckSequences(sequences, d);
        }
    }
    EXPECT_EQ(d.count, 0);
}

TEST(EucJp, CharactersCutOffOrSlidOverEveryOffsetDecodeAsIconvDecodesThem) {
    // Each kind of character at every offset of the first 8-byte words and
    // over the point where the decoder's last bytes begin, in ASCII and in
    // random bytes; then cut off inside it at the end of the body.
    const std::string characters[] = {"\xB3\xF4", "\x8E\xB1", "\x8F\xB0\xA1", "\x8F\xF3\xF3", "\xA1\xA1"};
    std::mt19937 random(4);
    Differences d;
    for (const auto& c : characters) {
        for (std::size_t offset = 0; offset < 40; ++offset) {
            std::string noise(offset + 24, '\0');
            for (auto& b : noise) b = static_cast<char>(random());
            for (const std::string& background : {std::string(offset + 24, 'a'), noise}) {
                std::string body = background;
                body.replace(offset, c.size(), c);
                d.Check(body, "slid:");
                for (std::size_t cut = 1; cut < c.size(); ++cut) d.Check(background.substr(0, offset) + c.substr(0, cut), "cut off:");
            }
        }
    }
    EXPECT_EQ(d.count, 0);
}

TEST(EucJp, LongRandomBodiesDecodeAsIconvDecodesThem) {
    // Random bytes, and text-like bodies: ASCII runs between characters of
    // every code set, which the word-at-a-time copy meets mid-character.
    std::mt19937 random(12);
    Differences d;
    const std::string characters[] = {"\xB3\xF4", "\x8E\xB1", "\x8F\xB0\xA1", "\xA4\xA2", "\xFF", "\x8F"};
    for (int round = 0; round < 40; ++round) {
        std::string body;
        const std::size_t size = 1000 + random() % 20000;
        while (body.size() < size) {
            if (round % 2 == 0) {
                body += static_cast<char>(random());
            } else {
                body.append(random() % 24, static_cast<char>('A' + random() % 26));
                body += characters[random() % std::size(characters)];
            }
        }
        d.Check(body, "random:");
    }
    EXPECT_EQ(d.count, 0);
}
