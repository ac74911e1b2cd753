#include "sheet/clipboardtext.h"

#include <cstdint>
#include <vector>

#include "platform/codepage.h"

namespace tolvik {

Text SheetClipboardText(const Sheet& sheet) {
    Text text;
    for (int r = 1; r < sheet.RowCount(); ++r) {
        for (int c = 1; c < sheet.ColCount(); ++c) {
            text += sheet.GetCell(c, r);
            if (c < sheet.ColCount() - 1) text += '\t';
        }
        if (r < sheet.RowCount() - 1) text += "\r\n";
    }
    return text;
}

namespace {

bool IsDigit(char c) { return '0' <= c && c <= '9'; }

// Parses the digits [begin, end) of s; false when the range is empty, longer
// than maxDigits or holds anything but digits.
bool Digits(std::string_view s, std::size_t begin, std::size_t end, std::size_t maxDigits, int& value) {
    if (begin >= end || end - begin > maxDigits) return false;
    value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (!IsDigit(s[i])) return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "2008/5/2" -> "2008-05-02": a four-digit year, one- or two-digit month and
// day, a date that exists.
bool IsoDate(std::string_view s, std::string& out) {
    const std::size_t first = s.find('/');
    if (first == std::string_view::npos) return false;
    const std::size_t second = s.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    int year, month, day;
    if (first != 4 || !Digits(s, 0, first, 4, year) || !Digits(s, first + 1, second, 2, month) ||
        !Digits(s, second + 1, s.size(), 2, day))
        return false;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    out.assign(s.substr(0, 4));
    out += '-';
    out += static_cast<char>('0' + month / 10);
    out += static_cast<char>('0' + month % 10);
    out += '-';
    out += static_cast<char>('0' + day / 10);
    out += static_cast<char>('0' + day % 10);
    return true;
}

// "-1,234,567.5" -> "-1234567.5": an optional sign, one to three digits, then
// at least one group of a comma and three digits, then an optional fraction.
bool PlainNumber(std::string_view s, std::string& out) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t lead = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == lead || i - lead > 3) return false;
    int groups = 0;
    while (i < s.size() && s[i] == ',') {
        if (i + 4 > s.size() || !IsDigit(s[i + 1]) || !IsDigit(s[i + 2]) || !IsDigit(s[i + 3])) return false;
        i += 4;
        ++groups;
    }
    if (groups == 0) return false;
    if (i < s.size()) {
        if (s[i] != '.' || i + 1 == s.size()) return false;
        for (std::size_t k = i + 1; k < s.size(); ++k)
            if (!IsDigit(s[k])) return false;
    }
    out.clear();
    for (char c : s)
        if (c != ',') out += c;
    return true;
}

// The plain text's lines (split at CR LF, CR or LF) and their TAB-separated
// cells, as a spreadsheet reads them. An empty text has no lines.
std::vector<std::vector<std::string_view>> Cells(std::string_view text) {
    std::vector<std::vector<std::string_view>> rows;
    if (text.empty()) return rows;
    rows.emplace_back();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        const char c = end ? '\n' : text[i];
        if (c != '\t' && c != '\r' && c != '\n') continue;
        rows.back().push_back(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
        if (c != '\t' && !end) rows.emplace_back();
    }
    return rows;
}

// Decodes one UTF-8 sequence at s[i], advancing i; a malformed byte gives
// U+FFFD and is passed over alone.
std::uint32_t NextCodePoint(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const std::size_t extra = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 0;
    if (extra == 0 || i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    std::uint32_t cp = lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += extra + 1;
    return cp;
}

void AppendHtmlCell(std::string& html, std::string_view cell) {
    for (char c : cell) {
        switch (c) {
        case '&': html += "&amp;"; break;
        case '<': html += "&lt;"; break;
        case '>': html += "&gt;"; break;
        case '"': html += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                html += "&#" + std::to_string(static_cast<unsigned char>(c)) + ';';
            else
                html += c;
        }
    }
}

// ASCII stands in the Latin face \f0; every other character in the Japanese
// face \f1, written as \uN (UTF-16 units, signed) with "?" for readers that
// do not know \u.
void AppendRtfCell(std::string& rtf, std::string_view cell) {
    bool japanese = false;
    for (std::size_t i = 0; i < cell.size();) {
        const std::uint32_t cp = NextCodePoint(cell, i);
        const bool ascii = cp < 0x80;
        if (ascii == japanese) {
            rtf += ascii ? "}" : "{\\f1 ";
            japanese = !ascii;
        }
        if (cp == '\\' || cp == '{' || cp == '}') {
            rtf += '\\';
            rtf += static_cast<char>(cp);
        } else if (ascii && cp >= 0x20 && cp != 0x7F) {
            rtf += static_cast<char>(cp);
        } else if (ascii) {
            static constexpr char hex[] = "0123456789abcdef";
            rtf += "\\'";
            rtf += hex[cp >> 4];
            rtf += hex[cp & 0xF];
        } else {
            const auto unit = [&](std::uint32_t u) {
                rtf += "\\u" + std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(u))) + '?';
            };
            if (cp < 0x10000) {
                unit(cp);
            } else {
                unit(0xD800 + ((cp - 0x10000) >> 10));
                unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
        }
    }
    if (japanese) rtf += '}';
}

}  // namespace

std::string RichCellText(std::string_view cell) {
    std::string out;
    if (IsoDate(cell, out) || PlainNumber(cell, out)) return out;
    return std::string(cell);
}

ClipboardForms SheetClipboardForms(const Sheet& sheet) {
    ClipboardForms forms;
    forms.plain = AnsiToUtf8(SheetClipboardText(sheet));

    forms.html = "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>"
                 "<body><table>\n";
    // 10 pt, no borders, no colours; a column 80 pixels (1200 twips) wide.
    forms.rtf = "{\\rtf1\\ansi\\deff0\\uc1"
                "{\\fonttbl{\\f0\\fswiss\\fcharset0 Liberation Sans;}{\\f1\\fnil\\fcharset128 IPAPGothic;}}\n";
    for (const auto& row : Cells(forms.plain)) {
        forms.html += "<tr>";
        forms.rtf += "\\trowd\\trgaph0";
        for (std::size_t c = 1; c <= row.size(); ++c) forms.rtf += "\\cellx" + std::to_string(1200 * c);
        forms.rtf += '\n';
        for (const std::string_view cell : row) {
            const std::string rich = RichCellText(cell);
            forms.html += "<td>";
            AppendHtmlCell(forms.html, rich);
            forms.html += "</td>";
            forms.rtf += "\\pard\\intbl\\plain\\f0\\fs20 ";
            AppendRtfCell(forms.rtf, rich);
            forms.rtf += "\\cell";
        }
        forms.html += "</tr>\n";
        forms.rtf += "\\row\n";
    }
    forms.html += "</table></body></html>\n";
    forms.rtf += "}";
    return forms;
}

}  // namespace tolvik
