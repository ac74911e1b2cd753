#pragma once
// The decoders of the WHATWG Encoding Standard, from bytes of a page to
// UTF-8. Each follows the standard's algorithm and indexes, errors included:
// what an error consumes, what it leaves to be read again, and one U+FFFD
// where the standard emits one. The output is always valid UTF-8.
#include <string>
#include <string_view>

namespace tolvik {

// Decodes bytes of the named encoding (its name as the standard's label table
// spells it, e.g. "Shift_JIS", matched without regard to case) to UTF-8,
// replacing what out held. Returns false, and leaves out untouched, for a
// name the standard does not have. A byte-order mark is not looked at: it is
// the caller's to remove.
bool DecodeToUtf8(std::string_view bytes, std::string_view encoding, std::string& out);

// True when the bytes decode without an error in the named encoding (one of
// "UTF-8", "Shift_JIS" and "EUC-JP"), looking no further than the first.
bool DecodesWithoutError(std::string_view bytes, std::string_view encoding);

}  // namespace tolvik
