#pragma once
// The CP932 mapping as look-up tables. The build writes them from the
// system's iconv (tools/cp932-tables), so that they map exactly as iconv does.
#include <cstdint>

namespace tolvik::cp932 {

// Decoding: kDecode[0] is indexed by the first byte. An entry with kValid set
// holds a character as UTF-8: its length (1 to 3) in bits 24 and 25, its bytes
// from bit 0 on, first byte lowest. One with kLead set names, in its low
// bits, the row of kDecode indexed by the second byte. 0 is a byte (or pair)
// CP932 does not define.
constexpr std::uint32_t kValid = 1u << 31;
constexpr std::uint32_t kLead = 1u << 30;
constexpr std::uint32_t kRowMask = 0xFFFF;
extern const std::uint32_t kDecode[][256];

// Encoding of the Basic Multilingual Plane: kEncode[kEncodePage[cp >> 8]][cp & 0xFF]
// is 0 for a character CP932 lacks, 0x100 | byte for a single byte, and
// lead << 8 | trail for a double byte. Row 0 of kEncode is all zeros.
extern const std::uint8_t kEncodePage[256];
extern const std::uint16_t kEncode[][256];

// Characters outside that plane which iconv leaves out of its output instead
// of rejecting them (the tag characters); every other one CP932 lacks.
extern const std::uint32_t kDroppedFirst;
extern const std::uint32_t kDroppedLast;

}  // namespace tolvik::cp932
