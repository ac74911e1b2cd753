#pragma once
// Turning the bytes of an HTTP response body into text, with the encoding
// chosen as a browser chooses it (the WHATWG Encoding and HTML standards).
#include <optional>
#include <string>
#include <string_view>

namespace tolvik {

// The iconv charset of an encoding label of the WHATWG Encoding table, for
// the encodings we decode, or nothing for any other label. The label is
// trimmed of ASCII whitespace and matched without regard to case; the
// Shift_JIS labels decode as CP932, the Latin-1 ones as windows-1252.
std::optional<std::string> CharsetForLabel(std::string_view label);

// The charset parameter of a Content-Type header value, parsed by the MIME
// type grammar (a quoted value is one value, whatever it holds; of several
// comma-separated types the last valid one counts), or nothing.
std::optional<std::string> ContentTypeCharset(std::string_view contentType);

// The iconv charset the <meta> prescan finds in the head of a page (only its
// first 1024 bytes are read), or nothing.
std::optional<std::string> PrescanCharset(std::string_view head);

// The iconv charset a body is decoded with: a byte-order mark first, then the
// charset of the Content-Type header, then the <meta> prescan, else UTF-8.
// Sets bomLength to the bytes the mark takes.
std::string SniffCharset(std::string_view body, std::string_view contentType, std::size_t& bomLength);

// The body as UTF-8; malformed sequences become U+FFFD.
std::string DecodeBody(std::string_view body, std::string_view contentType);

}  // namespace tolvik
