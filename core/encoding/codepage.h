#pragma once
// Conversions between the program's ANSI code page, CP932, and Unicode, held
// as UTF-8, as Windows converts them. (A page is decoded by its own encoding
// in decoders.h.)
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

}  // namespace tolvik
