// libFuzzer target: a body and a Content-Type through the product's decoding
// and both code page conversions must give what iconv gives, restarted after
// every sequence it rejects (support/reference_codepage).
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
#include "support/reference_codepage.h"

namespace {

void Expect(bool same, const char* what) {
    if (same) return;
    std::fprintf(stderr, "%s differs from iconv\n", what);
    std::abort();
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

    std::size_t bom = 0;
    const std::string charset = tolvik::SniffCharset(body, contentType, bom);
    std::string expected;
    if (!reference::DecodeToUtf8(body.substr(bom), charset.c_str(), expected)) std::abort();
    const std::string expectedAnsi = reference::Utf8ToAnsi(expected);
    const std::string rawAnsi = reference::Utf8ToAnsi(body);
    const std::string rawUtf8 = reference::AnsiToUtf8(body);

    const std::string text = tolvik::DecodeBody(body, contentType);
    Expect(text == expected, "DecodeBody");
    Expect(tolvik::Utf8ToAnsi(text) == expectedAnsi, "Utf8ToAnsi of the decoded text");
    Expect(tolvik::Utf8ToAnsi(body) == rawAnsi, "Utf8ToAnsi of the raw bytes");
    Expect(tolvik::AnsiToUtf8(body) == rawUtf8, "AnsiToUtf8");
    return 0;
}
