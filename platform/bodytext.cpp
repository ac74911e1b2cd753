/*
 * Picks the encoding of a response body and decodes the bytes to UTF-8. Labels are cut out of the
 * Content-Type value and of meta tags by the same scanner, then translated through one table of
 * aliases. A label the table lacks counts as no label, and the choice falls to the next source.
 * The length of the byte-order mark is handed back with the choice, so that decoding starts behind
 * it.
 */
#include "platform/bodytext.h"

#include <algorithm>

#include "platform/codepage.h"

namespace tolvik {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The value after "charset=" in a text such as a Content-Type value.
std::optional<std::string> CharsetParameter(std::string_view text) {
    // Lowering keeps every byte in its place, so positions found in lower also cut text, and the
    // label is returned in its own case.
    const std::string lower = AsciiLower(text);
    std::size_t at = lower.find("charset");
    while (at != std::string::npos) {
        std::size_t i = at + 7;
        while (i < lower.size() && IsSpace(lower[i])) ++i;
        if (i < lower.size() && lower[i] == '=') {
            ++i;
            while (i < lower.size() && IsSpace(lower[i])) ++i;
            if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) ++i;
            std::size_t end = i;
            while (end < lower.size() && !IsSpace(lower[end]) && lower[end] != ';' && lower[end] != '"' &&
                   lower[end] != '\'' && lower[end] != '>' && lower[end] != '/')
                ++end;
            // An empty value, as in "charset=;", or a "charset" without "=" sends the search on to
            // the next occurrence.
            if (end > i) return std::string(text.substr(i, end - i));
        }
        at = lower.find("charset", at + 7);
    }
    return std::nullopt;
}

// A charset named by a <meta> tag in the head of a page.
std::optional<std::string> MetaCharset(std::string_view head) {
    const std::string lower = AsciiLower(head);
    for (std::size_t at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
        const std::size_t end = lower.find('>', at);
        // With no ">" left, no later tag can be closed either.
        if (end == std::string::npos) break;
        // The first tag that yields a label ends the search, even when CharsetForLabel does not
        // know that label.
        if (auto charset = CharsetParameter(head.substr(at, end - at))) return charset;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> CharsetForLabel(std::string_view label) {
    std::string l = AsciiLower(label);
    // Whitespace goes from inside the label too; a name in the table must be lower case and free
    // of spaces to match.
    l.erase(std::remove_if(l.begin(), l.end(), IsSpace), l.end());
    static const std::pair<const char*, const char*> known[] = {
        {"shift_jis", "CP932"},   {"shift-jis", "CP932"},   {"sjis", "CP932"},       {"x-sjis", "CP932"},
        {"ms932", "CP932"},       {"ms_kanji", "CP932"},    {"windows-31j", "CP932"}, {"cp932", "CP932"},
        {"csshiftjis", "CP932"},  {"windows-932", "CP932"}, {"utf-8", "UTF-8"},      {"utf8", "UTF-8"},
        {"unicode-1-1-utf-8", "UTF-8"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
        {"iso-2022-jp", "ISO-2022-JP"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
        {"utf-16be", "UTF-16BE"},  {"iso-8859-1", "CP1252"}, {"latin1", "CP1252"},   {"us-ascii", "CP1252"},
        {"ascii", "CP1252"},      {"windows-1252", "CP1252"},
    };
    for (const auto& [name, charset] : known)
        if (l == name) return std::string(charset);
    return std::nullopt;
}

std::string SniffCharset(std::string_view body, std::string_view contentType, std::size_t& bomLength) {
    bomLength = 0;
    if (body.starts_with("\xEF\xBB\xBF")) {
        bomLength = 3;
        return "UTF-8";
    }
    if (body.starts_with("\xFF\xFE")) {
        bomLength = 2;
        return "UTF-16LE";
    }
    if (body.starts_with("\xFE\xFF")) {
        bomLength = 2;
        return "UTF-16BE";
    }
    if (const auto label = CharsetParameter(contentType))
        if (auto charset = CharsetForLabel(*label)) return *charset;
    // substr stops at the end of a shorter body. A tag that the 1024-byte limit cuts before its
    // ">" is not read.
    if (const auto label = MetaCharset(body.substr(0, 1024))) {
        // A page cannot declare itself UTF-16 in its own ASCII bytes.
        if (auto charset = CharsetForLabel(*label)) return charset->starts_with("UTF-16") ? "UTF-8" : *charset;
    }
    return "UTF-8";
}

std::string DecodeBody(std::string_view body, std::string_view contentType) {
    std::size_t bom = 0;
    const std::string charset = SniffCharset(body, contentType, bom);
    std::string text;
    // False means that iconv offers no converter for the charset. The UTF-8 path does without
    // iconv and returns true for any bytes, so text is filled either way.
    if (!DecodeToUtf8(body.substr(bom), charset.c_str(), text)) DecodeToUtf8(body.substr(bom), "UTF-8", text);
    return text;
}

}  // namespace tolvik
