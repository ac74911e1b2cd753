#pragma once
// Turning the bytes of an HTTP response body into text, the way a browser
// picks the encoding.
#include <optional>
#include <string>
#include <string_view>

namespace tolvik {

// The iconv name for a charset label, or nothing for a label we do not know.
// Shift_JIS and its aliases decode as CP932, as browsers do.
std::optional<std::string> CharsetForLabel(std::string_view label);

// The charset a body is decoded with: a byte-order mark first, then the
// charset of the Content-Type header, then a meta tag within the first 1024
// bytes, else UTF-8. Sets bomLength to the bytes the mark takes.
std::string SniffCharset(std::string_view body, std::string_view contentType, std::size_t& bomLength);

// The body as UTF-8; malformed sequences become U+FFFD.
std::string DecodeBody(std::string_view body, std::string_view contentType);

}  // namespace tolvik
