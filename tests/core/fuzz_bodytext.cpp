// libFuzzer target: a body and a Content-Type through the product's decoding
// must give well-formed UTF-8, and both code page conversions what iconv
// gives, restarted after every sequence it rejects (support/reference_codepage).
//
// Input: byte 0 picks the Content-Type; 0 to 7 name one charset label each
// (so that every decoder gets bodies), any other value takes the Content-Type
// from the next (byte 1 mod 64) bytes. The rest is the body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/encoding/bodytext.h"
#include "core/encoding/codepage.h"
#include "core/encoding/decoders.h"
#include "support/reference_codepage.h"

namespace {

void Expect(bool same, const char* what) {
    if (same) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Well-formed UTF-8: what the standard's UTF-8 decoder takes without an error.
bool WellFormed(std::string_view s) {
    return tolvik::DecodesWithoutError(s, "UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const labels[] = {"Shift_JIS", "utf-8",  "EUC-JP",      "iso-2022-jp",
                                         "utf-16le",  "UTF-16BE", "windows-1252", "x-unknown"};
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string contentType;
    std::string_view body;
    if (data[0] < 8) {
        contentType = std::string("text/html; charset=") + labels[data[0]];
        body = input.substr(1);
    } else {
        const std::size_t start = size < 2 ? size : 2;
        const std::size_t length = size > 1 ? data[1] % 64 : 0;
        contentType = std::string(input.substr(start, length));
        body = input.substr(start + contentType.size());
    }

    const std::string text = tolvik::DecodeBody(body, contentType);
    Expect(WellFormed(text), "DecodeBody gives malformed UTF-8");
    Expect(tolvik::Utf8ToAnsi(text) == reference::Utf8ToAnsi(text), "Utf8ToAnsi of the decoded text differs from iconv");
    Expect(tolvik::Utf8ToAnsi(body) == reference::Utf8ToAnsi(body), "Utf8ToAnsi of the raw bytes differs from iconv");
    Expect(tolvik::AnsiToUtf8(body) == reference::AnsiToUtf8(body), "AnsiToUtf8 differs from iconv");
    return 0;
}
