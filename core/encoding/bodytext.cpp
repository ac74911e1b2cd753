#include "core/encoding/bodytext.h"

#include <vector>

#include "core/base/text.h"
#include "core/encoding/decoders.h"
#include "core/encoding/indexes.h"

namespace tolvik {
namespace {

bool IsAsciiWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsHttpWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsUpper(char c) { return 'A' <= c && c <= 'Z'; }
bool IsLetter(char c) { return IsUpper(c) || ('a' <= c && c <= 'z'); }
char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// a equals the lower-case b, without regard to the case of a's letters.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != b[i]) return false;
    return true;
}

std::string_view Trim(std::string_view s, bool (*space)(char)) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool IsTokenChar(char c) {
    if (IsLetter(c) || ('0' <= c && c <= '9')) return true;
    for (const char t : std::string_view("!#$%&'*+-.^_`|~"))
        if (c == t) return true;
    return false;
}
bool IsToken(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!IsTokenChar(c)) return false;
    return true;
}
// Tab, space to "~", and bytes from 0x80 on (read as Latin-1).
bool IsQuotedStringText(std::string_view s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (!(b == '\t' || (0x20 <= b && b <= 0x7E) || b >= 0x80)) return false;
    }
    return true;
}

// An HTTP quoted string starting at s[pos] == '"'; leaves pos after it (or at
// the end when it is not closed) and returns its unescaped value.
std::string QuotedString(std::string_view s, std::size_t& pos) {
    std::string value;
    ++pos;
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == '"') break;
        if (c == '\\') {
            if (pos >= s.size()) {
                value += '\\';
                break;
            }
            value += s[pos++];
        } else {
            value += c;
        }
    }
    return value;
}

struct MimeType {
    std::string essence;  // type/subtype, lower case
    std::optional<std::string> charset;
};

// Parses one MIME type the way the WHATWG MIME Sniffing standard does.
std::optional<MimeType> ParseMimeType(std::string_view input) {
    const std::string_view s = Trim(input, IsHttpWhitespace);
    const std::size_t slash = s.find('/');
    if (slash == std::string_view::npos || !IsToken(s.substr(0, slash))) return std::nullopt;
    std::size_t pos = s.find(';', slash + 1);
    const std::string_view subtype = Trim(s.substr(slash + 1, pos == std::string_view::npos ? s.npos : pos - slash - 1),
                                          IsHttpWhitespace);
    if (!IsToken(subtype)) return std::nullopt;
    MimeType type{AsciiLower(s.substr(0, slash)) + "/" + AsciiLower(subtype), std::nullopt};
    std::vector<std::string> seen;
    while (pos < s.size()) {
        ++pos;  // the ';'
        while (pos < s.size() && IsHttpWhitespace(s[pos])) ++pos;
        std::size_t end = pos;
        while (end < s.size() && s[end] != ';' && s[end] != '=') ++end;
        const std::string name = AsciiLower(s.substr(pos, end - pos));
        pos = end;
        if (pos < s.size() && s[pos] == ';') continue;
        if (pos >= s.size()) break;
        ++pos;  // the '='
        std::string value;
        if (pos < s.size() && s[pos] == '"') {
            value = QuotedString(s, pos);
            while (pos < s.size() && s[pos] != ';') ++pos;
        } else {
            end = s.find(';', pos);
            if (end == std::string_view::npos) end = s.size();
            value = std::string(Trim(s.substr(pos, end - pos), IsHttpWhitespace));
            pos = end;
            if (value.empty()) continue;
        }
        if (!IsToken(name) || !IsQuotedStringText(value)) continue;
        bool known = false;
        for (const auto& n : seen) known = known || n == name;
        if (known) continue;
        seen.push_back(name);
        if (name == "charset") type.charset = value;
    }
    return type;
}

// The values of a header split at commas outside quoted strings.
std::vector<std::string_view> SplitHeaderValues(std::string_view s) {
    std::vector<std::string_view> values;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (quoted && s[i] == '\\') ++i;
        else if (s[i] == '"') quoted = !quoted;
        else if (!quoted && s[i] == ',') {
            values.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    values.push_back(s.substr(start));
    return values;
}

// The prescan of the HTML standard ("prescan a byte stream to determine its
// encoding") over at most the first 1024 bytes; or, as a browser's parser
// still finds a <meta> later in the head, over the whole document up to the
// first token from byte 1024 on that stands outside the head.
class Prescan {
public:
    enum Reach { kFirst1024, kHead };
    Prescan(std::string_view page, Reach reach) : s_(reach == kHead ? page : page.substr(0, 1024)), reach_(reach) {}

    std::optional<std::string> Run() {
        while (pos_ < s_.size()) {
            if (reach_ == kHead && !inHead_ && pos_ >= 1024) return std::nullopt;
            if (At("<!--")) {
                // To the first '>' preceded by "--" after the '<': "<!-->" ends at once.
                std::size_t p = pos_ + 2;
                while (p < s_.size() && !(s_[p] == '>' && s_[p - 1] == '-' && s_[p - 2] == '-')) ++p;
                if (p >= s_.size()) return std::nullopt;
                pos_ = p + 1;
            } else if (AtMeta()) {
                pos_ += 5;
                if (auto charset = Meta()) return charset;
            } else if ((At("<") && pos_ + 1 < s_.size() && IsLetter(s_[pos_ + 1])) ||
                       (At("</") && pos_ + 2 < s_.size() && IsLetter(s_[pos_ + 2]))) {
                const bool end = s_[pos_ + 1] == '/';
                const std::size_t nameStart = pos_ + (end ? 2 : 1);
                while (pos_ < s_.size() && !IsAsciiWhitespace(s_[pos_]) && s_[pos_] != '>') ++pos_;
                std::string name = AsciiLower(s_.substr(nameStart, pos_ - nameStart));
                name = name.substr(0, name.find('/'));
                Attribute ignored;
                while (GetAttribute(ignored)) {
                }
                if (ended_) return std::nullopt;
                ++pos_;
                if (reach_ == kHead && !Tag(name, end)) return std::nullopt;
            } else if (At("<!") || At("</") || At("<?")) {
                const std::size_t close = s_.find('>', pos_ + 2);
                if (close == std::string_view::npos) return std::nullopt;
                pos_ = close + 1;
            } else {
                ++pos_;
            }
        }
        return std::nullopt;
    }

private:
    struct Attribute {
        std::string name, value;
    };

    // After a tag, pos_ after its '>': leaves the head at a tag the head does
    // not hold, and passes over the text of an element whose text holds no
    // tags. False when that text runs to the end.
    bool Tag(const std::string& name, bool end) {
        static const char* const inHead[] = {"script", "noscript", "style", "link", "meta", "object", "title", "base"};
        bool headTag = !end && (name == "html" || name == "head");
        for (const char* t : inHead) headTag = headTag || name == t;
        if (!headTag) inHead_ = false;
        if (end) return true;
        static const char* const rawText[] = {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes"};
        for (const char* t : rawText) {
            if (name != t) continue;
            // To the element's end tag, its name in any case.
            for (; pos_ + 2 + name.size() <= s_.size(); ++pos_)
                if (s_[pos_] == '<' && s_[pos_ + 1] == '/' && SameLetters(s_.substr(pos_ + 2, name.size()), name))
                    return true;
            return false;
        }
        return name != "plaintext";
    }

    bool At(std::string_view what) const { return s_.substr(pos_, what.size()) == what; }

    bool AtMeta() const {
        if (pos_ + 6 > s_.size() || AsciiLower(s_.substr(pos_, 5)) != "<meta") return false;
        const char c = s_[pos_ + 5];
        return IsAsciiWhitespace(c) || c == '/';
    }

    // The attributes of a <meta> tag, pos_ just after "<meta".
    std::optional<std::string> Meta() {
        std::vector<std::string> names;
        bool gotPragma = false;
        enum { kNone, kNeedPragma, kNoPragma } needPragma = kNone;
        std::optional<std::string> charset;
        Attribute a;
        while (GetAttribute(a)) {
            bool seen = false;
            for (const auto& n : names) seen = seen || n == a.name;
            if (seen) continue;
            names.push_back(a.name);
            if (a.name == "http-equiv") {
                if (a.value == "content-type") gotPragma = true;
            } else if (a.name == "content") {
                if (!charset) {
                    if (const auto label = CharsetInContent(a.value)) {
                        if ((charset = EncodingForLabel(*label))) needPragma = kNeedPragma;
                    }
                }
            } else if (a.name == "charset") {
                charset = EncodingForLabel(a.value);
                needPragma = kNoPragma;
            }
        }
        if (ended_) return std::nullopt;
        if (needPragma == kNone || (needPragma == kNeedPragma && !gotPragma) || !charset) {
            ++pos_;
            return std::nullopt;
        }
        // A page cannot declare itself UTF-16 in its own ASCII bytes.
        if (*charset == "UTF-16BE" || *charset == "UTF-16LE") return "UTF-8";
        if (*charset == "x-user-defined") return "windows-1252";
        return charset;
    }

    // "Get an attribute": false at the tag's '>' or at the end of the bytes
    // (then ended_ is set).
    bool GetAttribute(Attribute& a) {
        a.name.clear();
        a.value.clear();
        while (pos_ < s_.size() && (IsAsciiWhitespace(s_[pos_]) || s_[pos_] == '/')) ++pos_;
        if (pos_ >= s_.size()) return End();
        if (s_[pos_] == '>') return false;
        for (;; ++pos_) {
            if (pos_ >= s_.size()) return End();
            const char c = s_[pos_];
            if (c == '=' && !a.name.empty()) break;
            if (IsAsciiWhitespace(c)) {
                while (pos_ < s_.size() && IsAsciiWhitespace(s_[pos_])) ++pos_;
                if (pos_ >= s_.size()) return End();
                if (s_[pos_] != '=') return true;
                break;
            }
            if (c == '/' || c == '>') return true;
            a.name += Lower(c);
        }
        ++pos_;  // the '='
        while (pos_ < s_.size() && IsAsciiWhitespace(s_[pos_])) ++pos_;
        if (pos_ >= s_.size()) return End();
        const char first = s_[pos_];
        if (first == '"' || first == '\'') {
            for (++pos_;; ++pos_) {
                if (pos_ >= s_.size()) return End();
                if (s_[pos_] == first) {
                    ++pos_;
                    return true;
                }
                a.value += Lower(s_[pos_]);
            }
        }
        if (first == '>') return true;
        for (;; ++pos_) {
            if (pos_ >= s_.size()) return End();
            if (IsAsciiWhitespace(s_[pos_]) || s_[pos_] == '>') return true;
            a.value += Lower(s_[pos_]);
        }
    }

    bool End() {
        ended_ = true;
        return false;
    }

    // "Extract a character encoding from a meta element": the label after
    // "charset=" in a content attribute.
    static std::optional<std::string> CharsetInContent(std::string_view s) {
        std::size_t pos = 0;
        for (;;) {
            const std::size_t at = AsciiLower(s).find("charset", pos);
            if (at == std::string::npos) return std::nullopt;
            pos = at + 7;
            while (pos < s.size() && IsAsciiWhitespace(s[pos])) ++pos;
            if (pos < s.size() && s[pos] == '=') break;
            pos = at + 7;
        }
        ++pos;
        while (pos < s.size() && IsAsciiWhitespace(s[pos])) ++pos;
        if (pos >= s.size()) return std::nullopt;
        if (s[pos] == '"' || s[pos] == '\'') {
            const std::size_t close = s.find(s[pos], pos + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return std::string(s.substr(pos + 1, close - pos - 1));
        }
        std::size_t end = pos;
        while (end < s.size() && !IsAsciiWhitespace(s[end]) && s[end] != ';') ++end;
        return std::string(s.substr(pos, end - pos));
    }

    std::string_view s_;
    Reach reach_;
    std::size_t pos_ = 0;
    bool ended_ = false;
    bool inHead_ = true;
};

// With nothing declared, as a browser for Japanese readers guesses: UTF-8
// for bytes that are valid UTF-8, else the Japanese encoding in which they
// are valid (EUC-JP first: its bytes, all from 0xA1 on, are nearly always
// valid Shift_JIS too, while Shift_JIS text seldom is EUC-JP), else UTF-8.
std::string DetectedEncoding(std::string_view body) {
    for (const char* encoding : {"UTF-8", "EUC-JP", "Shift_JIS"})
        if (DecodesWithoutError(body, encoding)) return encoding;
    return "UTF-8";
}

}  // namespace

std::optional<std::string> EncodingForLabel(std::string_view label) {
    const std::string l = AsciiLower(Trim(label, IsAsciiWhitespace));
    for (std::size_t i = 0; i < whatwg::kLabelCount; ++i)
        if (l == whatwg::kLabels[i].label) return std::string(whatwg::kLabels[i].encoding);
    return std::nullopt;
}

std::optional<std::string> ContentTypeCharset(std::string_view contentType) {
    // "Extract a MIME type" of the Fetch standard over the header's values.
    std::optional<MimeType> result;
    std::optional<std::string> charset;
    std::string essence;
    for (const std::string_view value : SplitHeaderValues(contentType)) {
        auto type = ParseMimeType(value);
        if (!type || type->essence == "*/*") continue;
        if (type->essence != essence) {
            charset = type->charset;
            essence = type->essence;
        } else if (!type->charset) {
            type->charset = charset;
        }
        result = std::move(type);
    }
    return result ? result->charset : std::nullopt;
}

std::optional<std::string> PrescanCharset(std::string_view page) {
    if (auto encoding = Prescan(page, Prescan::kFirst1024).Run()) return encoding;
    return Prescan(page, Prescan::kHead).Run();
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
    if (const auto label = ContentTypeCharset(contentType))
        if (auto encoding = EncodingForLabel(*label)) return *encoding;
    if (auto encoding = PrescanCharset(body)) return *encoding;
    return DetectedEncoding(body);
}

std::string DecodeBody(std::string_view body, std::string_view contentType) {
    std::size_t bom = 0;
    const std::string encoding = SniffCharset(body, contentType, bom);
    std::string text;
    DecodeToUtf8(body.substr(bom), encoding, text);  // every encoding of the label table is decoded
    return text;
}

}  // namespace tolvik
