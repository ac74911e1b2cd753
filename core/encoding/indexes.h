#pragma once
// The indexes and the label table of the WHATWG Encoding Standard, as the
// build writes them from the standard's own files in core/encoding/indexes/
// (tools/whatwg-tables).
#include <cstddef>

namespace tolvik::whatwg {

// An index maps a pointer to a code point; 0 is a pointer without one (no
// index maps a pointer to U+0000). Every pointer a decoder can form is
// inside its table: jis0208 up to the last Shift_JIS pointer, (0xFC - 0xC1)
// * 188 + 0xFC - 0x41, and jis0212 up to (0xFE - 0xA1) * 94 + 0xFE - 0xA1.
inline constexpr std::size_t kJis0208Size = 60 * 188;
inline constexpr std::size_t kJis0212Size = 94 * 94;
extern const char16_t kJis0208[kJis0208Size];
extern const char16_t kJis0212[kJis0212Size];

// The Chinese and Korean indexes, each up to the last pointer its decoder
// can form from a leading and a trailing byte; Big5 reaches beyond the Basic
// Multilingual Plane.
inline constexpr std::size_t kGb18030Size = 126 * 190;
inline constexpr std::size_t kEucKrSize = 126 * 190;
inline constexpr std::size_t kBig5Size = 126 * 157;
extern const char16_t kGb18030[kGb18030Size];
extern const char16_t kEucKr[kEucKrSize];
extern const char32_t kBig5[kBig5Size];

// gb18030's four-byte ranges: from each pointer on, the code points counted
// from the one given, in order of pointer.
struct Range {
    unsigned pointer;
    char32_t codePoint;
};
extern const Range kGb18030Ranges[];
extern const std::size_t kGb18030RangeCount;

// A single-byte encoding: the code points of the bytes 0x80 to 0xFF.
struct SingleByteIndex {
    const char* encoding;  // its name, as the label table spells it
    char16_t high[128];
};
extern const SingleByteIndex kSingleByte[];
extern const std::size_t kSingleByteCount;

// Every label of the standard with the name of its encoding.
struct Label {
    const char* label;  // lower case, as the standard lists it
    const char* encoding;
};
extern const Label kLabels[];
extern const std::size_t kLabelCount;

}  // namespace tolvik::whatwg
