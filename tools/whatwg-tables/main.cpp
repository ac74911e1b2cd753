// tolvik-whatwg-tables INDEXDIR OUTPUT: writes the tables of
// core/encoding/indexes.h as C++ source from the Encoding Standard's files in
// INDEXDIR (encodings.json and the index-*.txt files). Fails (and writes
// nothing) when a file is missing or has not the shape read here.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/encoding/indexes.h"

namespace {

std::string program = "tolvik-whatwg-tables";

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
    std::exit(1);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An index file: lines "pointer<TAB>0xCODE<TAB>comment", '#' comments.
// Code points stay in the Basic Multilingual Plane unless `wide`.
std::vector<char32_t> ReadIndex(const std::string& path, std::size_t size, bool wide = false) {
    std::vector<char32_t> index(size, 0);
    std::istringstream lines(ReadFile(path));
    std::string line;
    std::size_t entries = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::size_t pointer = 0;
        std::string code;
        if (!(fields >> pointer >> code) || !code.starts_with("0x")) Fail(path + ": cannot read the line \"" + line + "\"");
        const unsigned long c = std::stoul(code.substr(2), nullptr, 16);
        if (pointer >= size) Fail(path + ": pointer " + std::to_string(pointer) + " beyond the table");
        if (c == 0 || c > (wide ? 0x10FFFF : 0xFFFF) || (0xD800 <= c && c <= 0xDFFF))
            Fail(path + ": pointer " + std::to_string(pointer) + " maps outside what the table holds");
        if (index[pointer] != 0) Fail(path + ": pointer " + std::to_string(pointer) + " twice");
        index[pointer] = static_cast<char32_t>(c);
        ++entries;
    }
    if (entries == 0) Fail(path + " holds no entries");
    return index;
}

// The strings of encodings.json in order: each encoding's object reads
// "labels", its labels, "name", its name, and each group ends with
// "heading", its heading.
std::vector<std::string> JsonStrings(const std::string& json) {
    std::vector<std::string> strings;
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '"') continue;
        const std::size_t close = json.find('"', i + 1);
        if (close == std::string::npos) Fail("encodings.json: a string is not closed");
        const std::string s = json.substr(i + 1, close - i - 1);
        if (s.find('\\') != std::string::npos) Fail("encodings.json: an escape in \"" + s + "\"");
        strings.push_back(s);
        i = close;
    }
    return strings;
}

struct Encoding {
    std::string name, heading;
    std::vector<std::string> labels;
};

std::vector<Encoding> ReadEncodings(const std::string& path) {
    const std::vector<std::string> s = JsonStrings(ReadFile(path));
    std::vector<Encoding> encodings;
    std::size_t groupStart = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == "encodings") continue;
        if (s[i] == "labels") {
            Encoding e;
            for (++i; i < s.size() && s[i] != "name"; ++i) e.labels.push_back(s[i]);
            if (i + 1 >= s.size()) Fail(path + ": an encoding without a name");
            e.name = s[++i];
            encodings.push_back(e);
        } else if (s[i] == "heading" && i + 1 < s.size()) {
            for (std::size_t k = groupStart; k < encodings.size(); ++k) encodings[k].heading = s[i + 1];
            groupStart = encodings.size();
            ++i;
        } else {
            Fail(path + ": unexpected \"" + s[i] + "\"");
        }
    }
    if (encodings.empty() || groupStart != encodings.size()) Fail(path + ": not the shape expected");
    return encodings;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The ranges of gb18030: every line of the file, pointers rising.
std::vector<std::pair<std::size_t, unsigned long>> ReadRanges(const std::string& path) {
    std::vector<std::pair<std::size_t, unsigned long>> ranges;
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::size_t pointer = 0;
        std::string code;
        if (!(fields >> pointer >> code) || !code.starts_with("0x")) Fail(path + ": cannot read the line \"" + line + "\"");
        if (!ranges.empty() && pointer <= ranges.back().first) Fail(path + ": pointers out of order");
        ranges.emplace_back(pointer, std::stoul(code.substr(2), nullptr, 16));
    }
    if (ranges.empty() || ranges.front().first != 0) Fail(path + " does not start at pointer 0");
    return ranges;
}

void WriteTable(std::ostream& out, const std::vector<char32_t>& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        out << (i % 12 == 0 ? "\n   " : "") << " 0x" << std::hex << static_cast<unsigned>(table[i]) << std::dec << ",";
    }
    out << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) Fail("usage: tolvik-whatwg-tables INDEXDIR OUTPUT");
    const std::string dir = std::string(argv[1]) + "/";
    using namespace tolvik::whatwg;
    const auto jis0208 = ReadIndex(dir + "index-jis0208.txt", kJis0208Size);
    const auto jis0212 = ReadIndex(dir + "index-jis0212.txt", kJis0212Size);
    const auto gb18030 = ReadIndex(dir + "index-gb18030.txt", kGb18030Size);
    const auto eucKr = ReadIndex(dir + "index-euc-kr.txt", kEucKrSize);
    const auto big5 = ReadIndex(dir + "index-big5.txt", kBig5Size, true);
    const auto ranges = ReadRanges(dir + "index-gb18030-ranges.txt");
    const auto encodings = ReadEncodings(dir + "encodings.json");

    std::ostringstream out;
    out << "// Written by tools/whatwg-tables from core/encoding/indexes/; do not edit.\n"
           "#include \"core/encoding/indexes.h\"\n\nnamespace tolvik::whatwg {\n\n";
    out << "const char16_t kJis0208[kJis0208Size] = {";
    WriteTable(out, jis0208);
    out << "};\n\nconst char16_t kJis0212[kJis0212Size] = {";
    WriteTable(out, jis0212);
    out << "};\n\nconst char16_t kGb18030[kGb18030Size] = {";
    WriteTable(out, gb18030);
    out << "};\n\nconst char16_t kEucKr[kEucKrSize] = {";
    WriteTable(out, eucKr);
    out << "};\n\nconst char32_t kBig5[kBig5Size] = {";
    WriteTable(out, big5);
    out << "};\n\nconst Range kGb18030Ranges[] = {\n";
    for (const auto& [pointer, code] : ranges) out << "    {" << pointer << ", 0x" << std::hex << code << std::dec << "},\n";
    out << "};\nconst std::size_t kGb18030RangeCount = " << ranges.size() << ";\n\nconst SingleByteIndex kSingleByte[] = {\n";
    std::size_t singleBytes = 0;
    for (const Encoding& e : encodings) {
        if (e.heading != "Legacy single-byte encodings") continue;
        // ISO-8859-8-I decodes as ISO-8859-8; only its label says "logical order".
        const std::string file = e.name == "ISO-8859-8-I" ? "iso-8859-8" : Lower(e.name);
        const auto index = ReadIndex(dir + "index-" + file + ".txt", 128);
        out << "{\"" << e.name << "\", {";
        WriteTable(out, index);
        out << "}},\n";
        ++singleBytes;
    }
    if (singleBytes == 0) Fail("encodings.json names no single-byte encoding");
    out << "};\nconst std::size_t kSingleByteCount = " << singleBytes << ";\n\nconst Label kLabels[] = {\n";
    std::size_t labels = 0;
    std::map<std::string, std::string> seen;
    for (const Encoding& e : encodings)
        for (const std::string& label : e.labels) {
            if (label != Lower(label)) Fail("the label \"" + label + "\" is not in lower case");
            if (!seen.emplace(label, e.name).second) Fail("the label \"" + label + "\" twice");
            out << "    {\"" << label << "\", \"" << e.name << "\"},\n";
            ++labels;
        }
    out << "};\nconst std::size_t kLabelCount = " << labels << ";\n\n}  // namespace tolvik::whatwg\n";

    std::ofstream file(argv[2], std::ios::binary);
    if (!(file << out.str()) || !file.flush()) Fail(std::string("cannot write ") + argv[2]);
    return 0;
}
