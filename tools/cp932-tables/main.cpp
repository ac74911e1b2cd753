// tolvik-cp932-tables OUTPUT: writes the CP932 look-up tables of
// core/encoding/cp932tables.h as C++ source, asking this system's iconv
// about every byte, every byte pair and every Unicode scalar value. Fails (and writes
// nothing) when iconv's CP932 does not have the shape the tables assume.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/iconvanswers.h"

namespace {

using namespace tables;

enum class Result { kDone, kIncomplete, kInvalid };

// Converts all of in from the initial state into out.
Result Convert(Converter& converter, const std::string& in, std::string& out) {
    const Answer a = converter.Ask(in);
    out = a.out;
    if (a.error == 0) return Result::kDone;
    if (a.taken != 0 || !out.empty()) Fail("iconv stopped inside a sequence of " + std::to_string(in.size()) + " bytes");
    return a.error == EINVAL ? Result::kIncomplete : Result::kInvalid;
}

// The one character a CP932 sequence gave.
std::uint32_t OneCharacter(const std::string& s) {
    if (s.size() != 4) Fail("a CP932 sequence gave " + std::to_string(s.size() / 4) + " characters, not one");
    return ReadUtf32(s);
}

constexpr std::uint32_t kValid = 1u << 31;
constexpr std::uint32_t kLead = 1u << 30;

// A decoding entry: kValid, the UTF-8 length in bits 24 and 25, the UTF-8
// bytes from bit 0 on, first byte lowest.
std::uint32_t DecodeEntry(std::uint32_t c) {
    if (c < 0x80) return kValid | 1u << 24 | c;
    if (c < 0x800) return kValid | 2u << 24 | (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8;
    if (c < 0x10000)
        return kValid | 3u << 24 | (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
    Fail("a CP932 sequence decodes outside the Basic Multilingual Plane");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) Fail("usage: tolvik-cp932-tables OUTPUT");

    // Decoding: one row for the first byte, one more row per lead byte.
    Converter decoder("UTF-32LE", "CP932");
    std::vector<std::array<std::uint32_t, 256>> decode(1);
    std::string out;
    for (unsigned b = 0; b < 256; ++b) {
        switch (Convert(decoder, std::string(1, static_cast<char>(b)), out)) {
        case Result::kDone: decode[0][b] = DecodeEntry(OneCharacter(out)); break;
        case Result::kInvalid: decode[0][b] = 0; break;
        case Result::kIncomplete: {
            std::array<std::uint32_t, 256> row{};
            for (unsigned t = 0; t < 256; ++t) {
                const std::string pair{static_cast<char>(b), static_cast<char>(t)};
                const auto r = Convert(decoder, pair, out);
                if (r == Result::kIncomplete) Fail("CP932 sequences longer than two bytes");
                row[t] = r == Result::kDone ? DecodeEntry(OneCharacter(out)) : 0;
            }
            decode[0][b] = kLead | static_cast<std::uint32_t>(decode.size());
            decode.push_back(row);
            break;
        }
        }
    }
    for (unsigned b = 0; b < 0x80; ++b)
        if (decode[0][b] != DecodeEntry(b)) Fail("CP932 does not decode ASCII as itself");

    // Encoding: every scalar value; only the Basic Multilingual Plane may map.
    Converter encoder("CP932", "UTF-32LE");
    std::vector<std::array<std::uint16_t, 256>> encode(1);
    std::array<std::uint8_t, 256> page{};
    std::uint32_t droppedFirst = 0, droppedLast = 0;  // iconv skips these silently
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (0xD800 <= c && c <= 0xDFFF) continue;
        const auto r = Convert(encoder, Utf32(c), out);
        if (r == Result::kIncomplete) Fail("iconv wants more than one character");
        if (r == Result::kInvalid) continue;
        if (out.empty()) {
            if (c <= 0xFFFF) Fail("iconv drops a character of the Basic Multilingual Plane");
            if (droppedLast == 0) droppedFirst = c;
            else if (droppedLast + 1 != c) Fail("iconv drops characters of more than one range");
            droppedLast = c;
            continue;
        }
        if (c > 0xFFFF) Fail("CP932 holds a character outside the Basic Multilingual Plane");
        std::uint16_t value;
        if (out.size() == 1) value = 0x100 | static_cast<unsigned char>(out[0]);
        else if (out.size() == 2 && static_cast<unsigned char>(out[0]) >= 0x81)
            value = static_cast<std::uint16_t>(static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]));
        else Fail("a character encodes in " + std::to_string(out.size()) + " bytes");
        if (c < 0x80 && value != (0x100 | c)) Fail("CP932 does not encode ASCII as itself");
        if (page[c >> 8] == 0) {
            if (encode.size() == 256) Fail("too many encoding pages");
            page[c >> 8] = static_cast<std::uint8_t>(encode.size());
            encode.emplace_back();
            encode.back().fill(0);
        }
        encode[page[c >> 8]][c & 0xFF] = value;
    }

    const std::string path = argv[1];
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) Fail("cannot write " + temp);
    std::fprintf(f, "// Written by tolvik-cp932-tables from this system's iconv. Do not edit.\n"
                    "#include \"core/encoding/cp932tables.h\"\n\nnamespace tolvik::cp932 {\n\n");
    std::fprintf(f, "const std::uint32_t kDecode[][256] = {\n");
    for (const auto& row : decode) {
        std::fprintf(f, "{");
        for (unsigned i = 0; i < 256; ++i) std::fprintf(f, "%s0x%x", i % 8 ? "," : i ? ",\n" : "", row[i]);
        std::fprintf(f, "},\n");
    }
    std::fprintf(f, "};\n\nconst std::uint8_t kEncodePage[256] = {");
    for (unsigned i = 0; i < 256; ++i) std::fprintf(f, "%s%u", i % 16 ? "," : i ? ",\n" : "\n", page[i]);
    std::fprintf(f, "};\n\nconst std::uint16_t kEncode[][256] = {\n");
    for (const auto& row : encode) {
        std::fprintf(f, "{");
        for (unsigned i = 0; i < 256; ++i) std::fprintf(f, "%s0x%x", i % 8 ? "," : i ? ",\n" : "", row[i]);
        std::fprintf(f, "},\n");
    }
    std::fprintf(f, "};\n\nconst std::uint32_t kDroppedFirst = 0x%x;\nconst std::uint32_t kDroppedLast = 0x%x;\n", droppedFirst,
                 droppedLast);
    std::fprintf(f, "\n}  // namespace tolvik::cp932\n");
    if (std::fclose(f) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) Fail("cannot write " + path);
    return 0;
}
