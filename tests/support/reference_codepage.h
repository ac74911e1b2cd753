#pragma once
// The code page conversions written the plain way: iconv converts until it
// rejects a sequence, the replacement is written, iconv is reset and goes on
// after the bytes the rule passes over. Slow where much is rejected, but
// iconv decides every character: the CP932 conversions must match it byte
// for byte, and the page decoders wherever iconv maps as the Encoding
// Standard does (their error rules are the standard's, not iconv's).
#include <string>
#include <string_view>

namespace reference {

// CP932 to UTF-8: an undefined byte becomes "?", one byte passed over.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 to CP932: what CP932 cannot take becomes "?", passing over the
// length its first byte announces when continuation bytes follow, else one.
std::string Utf8ToAnsi(std::string_view utf8);

// Any iconv charset to UTF-8: U+FFFD for a rejected sequence, passing over
// one byte (one two-byte unit for UTF-16). False for a charset iconv lacks.
bool DecodeToUtf8(std::string_view bytes, const char* charset, std::string& out);

}  // namespace reference
