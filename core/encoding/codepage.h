#pragma once
// Conversions between the ANSI code page (CP932, which is what a page
// labelled Shift_JIS really is) and Unicode, held as UTF-8. Every conversion
// costs a constant amount per byte, whatever the bytes are.
#include <string>
#include <string_view>

#include "core/base/text.h"

namespace tolvik {

// CP932 to UTF-8. A byte sequence CP932 does not define becomes "?" and the
// conversion goes on with the next byte.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 to CP932. A character CP932 cannot hold, or a malformed UTF-8
// sequence, becomes "?". The overload for a string it may take over converts
// in that string's memory.
Text Utf8ToAnsi(std::string_view utf8);
Text Utf8ToAnsi(std::string&& utf8);
Text Utf8ToAnsi(const char* utf8);

// Decodes bytes of the named iconv charset to UTF-8; a malformed sequence
// becomes U+FFFD and decoding goes on with the next byte (with the next code
// unit for UTF-16). Returns false (and leaves out untouched) when iconv does
// not know the charset.
bool DecodeToUtf8(std::string_view bytes, const char* charset, std::string& out);

}  // namespace tolvik
