#pragma once
// Turning the bytes of an HTTP response body into text, with the encoding
// chosen as a browser chooses it (the WHATWG Encoding and HTML standards).
#include <optional>
#include <string>
#include <string_view>

namespace tolvik {

// The encoding an encoding label names in the WHATWG Encoding Standard's
// table (every label of it), by its name there ("Shift_JIS"), or nothing for
// any other label. The label is trimmed of ASCII whitespace and matched
// without regard to case.
std::optional<std::string> EncodingForLabel(std::string_view label);

// The charset parameter of a Content-Type header value, parsed by the MIME
// type grammar (a quoted value is one value, whatever it holds; of several
// comma-separated types the last valid one counts), or nothing.
std::optional<std::string> ContentTypeCharset(std::string_view contentType);

// The encoding a <meta> of the page declares: the prescan of its first 1024
// bytes, else a <meta> further on in its head (as a browser's parser finds
// it), or nothing.
std::optional<std::string> PrescanCharset(std::string_view page);

// The encoding a body is decoded with: a byte-order mark first, then the
// charset of the Content-Type header, then a <meta> (PrescanCharset), else
// what the bytes are valid in: UTF-8, else EUC-JP, else Shift_JIS, else
// UTF-8. Sets bomLength to the bytes the mark takes.
std::string SniffCharset(std::string_view body, std::string_view contentType, std::size_t& bomLength);

// The body as UTF-8; malformed sequences become U+FFFD.
std::string DecodeBody(std::string_view body, std::string_view contentType);

}  // namespace tolvik
