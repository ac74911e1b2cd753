// tolvik-eucjp-tables OUTPUT: writes the EUC-JP decoding tables of
// core/encoding/eucjptables.h as C++ source, asking this system's iconv
// about every byte, every byte pair and every three bytes that start a character. Fails
// (and writes nothing) when iconv's EUC-JP does not have the shape the tables
// and the decoder assume: every position decided by at most three bytes of its
// own, whatever follows them, into one character of the Basic Multilingual
// Plane or a rejection, and ASCII decoded as itself.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/encoding/eucjptables.h"
#include "tools/iconvanswers.h"

namespace {

using tolvik::eucjp::kRejected;
using tolvik::eucjp::kThird;

using namespace tables;

// How iconv decides the bytes of a sequence that may start a character.
struct Decision {
    enum Kind { kCharacter, kRejection, kCutOff } kind;
    std::uint32_t c = 0;  // kCharacter
};

class Oracle {
public:
    Decision Decide(const std::string& in) {
        const Answer a = cv_.Ask(in);
        if (a.error == 0) {
            if (a.out.size() != 4)
                Fail(Hex(in) + " decodes to " + std::to_string(a.out.size() / 4) + " characters, not one");
            const std::uint32_t c = ReadUtf32(a.out);
            if (c > 0xFFFF) Fail(Hex(in) + " decodes outside the Basic Multilingual Plane");
            if (0xD800 <= c && c <= 0xDFFF) Fail(Hex(in) + " decodes to a surrogate");
            return {Decision::kCharacter, c};
        }
        if (a.taken != 0 || !a.out.empty()) Fail("iconv stops inside " + Hex(in));
        return {a.error == EILSEQ ? Decision::kRejection : Decision::kCutOff};
    }

    // What iconv must do with in followed by any one byte, in being decided
    // as d: the same decision, and then the byte decided as if alone.
    void CheckFollowers(const std::string& in, const Decision& d, const std::array<Decision, 256>& alone) {
        for (unsigned t = 0; t < 256; ++t) {
            Answer expected{0, "", EILSEQ};
            if (d.kind == Decision::kCharacter) {
                const Decision& next = alone[t];
                expected = next.kind == Decision::kCharacter ? Answer{in.size() + 1, Utf32(d.c) + Utf32(next.c), 0}
                                                             : Answer{in.size(), Utf32(d.c),
                                                                      next.kind == Decision::kRejection ? EILSEQ : EINVAL};
            }
            const std::string longer = in + static_cast<char>(t);
            if (!(cv_.Ask(longer) == expected))
                Fail("iconv decides " + Hex(in) + " differently when " +
                     Hex(std::string(1, static_cast<char>(t))) + " follows");
        }
    }

private:
    Converter cv_{"UTF-32LE", "EUC-JP"};
};

// The entry of a character that takes `input` bytes.
std::uint32_t Entry(std::uint32_t c, unsigned input) {
    const std::uint32_t taken = static_cast<std::uint32_t>(input) << 26;
    if (c < 0x80) return taken | 1u << 24 | c;
    if (c < 0x800) return taken | 2u << 24 | (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8;
    return taken | 3u << 24 | (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
}

void WriteRow(std::FILE* f, const std::uint32_t* row, std::size_t size) {
    std::fprintf(f, "{");
    for (std::size_t i = 0; i < size; ++i) std::fprintf(f, "%s0x%x", i % 8 ? "," : i ? ",\n" : "", row[i]);
    std::fprintf(f, "}");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) Fail("usage: tolvik-eucjp-tables OUTPUT");
    Oracle iconv;

    std::array<Decision, 256> alone;
    for (unsigned b = 0; b < 256; ++b) alone[b] = iconv.Decide(std::string(1, static_cast<char>(b)));
    for (unsigned b = 0; b < 0x80; ++b)
        if (alone[b].kind != Decision::kCharacter || alone[b].c != b) Fail("EUC-JP does not decode ASCII as itself");

    std::vector<std::uint32_t> single(256), pair(65536);
    std::vector<std::array<std::uint32_t, 256>> triple;
    for (unsigned b = 0; b < 256; ++b) {
        const std::string first(1, static_cast<char>(b));
        const Decision& d = alone[b];
        if (d.kind != Decision::kCutOff) {
            iconv.CheckFollowers(first, d, alone);
            single[b] = d.kind == Decision::kCharacter ? Entry(d.c, 1) : kRejected;
            for (unsigned c = 0; c < 256; ++c) pair[b | c << 8] = single[b];
            continue;
        }
        single[b] = kRejected;  // cut off by the end of the input
        for (unsigned c = 0; c < 256; ++c) {
            const std::string two = first + static_cast<char>(c);
            const Decision d2 = iconv.Decide(two);
            if (d2.kind != Decision::kCutOff) {
                iconv.CheckFollowers(two, d2, alone);
                pair[b | c << 8] = d2.kind == Decision::kCharacter ? Entry(d2.c, 2) : kRejected;
                continue;
            }
            std::array<std::uint32_t, 256> row{};
            for (unsigned t = 0; t < 256; ++t) {
                const std::string three = two + static_cast<char>(t);
                const Decision d3 = iconv.Decide(three);
                if (d3.kind == Decision::kCutOff) Fail("EUC-JP sequences longer than three bytes: " + Hex(three));
                iconv.CheckFollowers(three, d3, alone);
                row[t] = d3.kind == Decision::kCharacter ? Entry(d3.c, 3) : kRejected;
            }
            if (triple.size() > tolvik::eucjp::kRowMask) Fail("too many three-byte rows");
            pair[b | c << 8] = kThird | static_cast<std::uint32_t>(triple.size());
            triple.push_back(row);
        }
    }
    if (triple.empty()) Fail("EUC-JP has no three-byte sequences");  // kTriple would have no rows

    const std::string path = argv[1];
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) Fail("cannot write " + temp);
    std::fprintf(f, "// Written by tolvik-eucjp-tables from this system's iconv. Do not edit.\n"
                    "#include \"core/encoding/eucjptables.h\"\n\nnamespace tolvik::eucjp {\n\n");
    std::fprintf(f, "const std::uint32_t kPair[65536] = ");
    WriteRow(f, pair.data(), pair.size());
    std::fprintf(f, ";\n\nconst std::uint32_t kTriple[][256] = {\n");
    for (const auto& row : triple) {
        WriteRow(f, row.data(), row.size());
        std::fprintf(f, ",\n");
    }
    std::fprintf(f, "};\n\nconst std::uint32_t kAlone[256] = ");
    WriteRow(f, single.data(), single.size());
    std::fprintf(f, ";\n\n}  // namespace tolvik::eucjp\n");
    if (std::fclose(f) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) Fail("cannot write " + path);
    return 0;
}
