#include "sheet/clipboardtext.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "platform/cancel.h"
#include "platform/codepage.h"

namespace tolvik {

Text SheetClipboardText(const Sheet& sheet) {
    Text text;
    std::size_t size = 0;
    for (int r = 1; r < sheet.RowCount(); ++r)
        for (int c = 1; c < sheet.ColCount(); ++c) size += sheet.GetCell(c, r).size() + 2;
    text.reserve(size);
    CancelPoints cancel;
    for (int r = 1; r < sheet.RowCount(); ++r) {
        cancel.At(text.size());
        for (int c = 1; c < sheet.ColCount(); ++c) {
            text += sheet.GetCell(c, r);
            if (c < sheet.ColCount() - 1) text += '\t';
        }
        if (r < sheet.RowCount() - 1) text += "\r\n";
    }
    return text;
}

namespace {

// About the most the HTML and RTF forms of a plain text (UTF-8) take, so
// that each is reserved once instead of grown and copied: a byte becomes at
// most 6 bytes of HTML ("&quot;") and 4 of RTF ("\'1b"); a character of two
// bytes at most 15 of RTF (its "\uN?" and a change of font either side); a
// cell adds its tags and may grow by 2 (a date written in full); a line adds
// its tags and its RTF prologue.
struct RichSizes {
    std::size_t html = 0;
    std::size_t rtf = 0;
};
RichSizes RichSizesOf(std::string_view plain) {
    std::size_t escaped = 0, nonAscii = 0, cells = 1, lines = 1, widest = 1, width = 1;
    for (const char c : plain) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\t') {
            ++cells;
            ++width;
        } else if (c == '\r' || c == '\n') {
            ++lines;
            ++cells;
            if (width > widest) widest = width;
            width = 1;
        } else if (b >= 0x80) {
            ++nonAscii;
        } else if (b < 0x20 || b == 0x7F || c == '&' || c == '<' || c == '>' || c == '"' || c == '\\' ||
                   c == '{' || c == '}') {
            ++escaped;
        }
    }
    if (width > widest) widest = width;
    const std::size_t ascii = plain.size() - nonAscii;
    return {plain.size() + 5 * escaped + 12 * cells + 10 * lines,
            ascii + 3 * escaped + 8 * nonAscii + 40 * cells + lines * (24 + 16 * widest)};
}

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

void AppendNumber(std::string& out, long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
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

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

void AppendHtmlCell(std::string& html, std::string_view cell) {
    std::size_t run = 0;  // start of the characters not yet appended
    CancelPoints cancel;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        cancel.At(i);
        const char c = cell[i];
        const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : nullptr;
        if (!entity && !IsControl(c)) continue;
        html.append(cell.substr(run, i - run));
        run = i + 1;
        if (entity) {
            html += entity;
        } else {
            html += "&#";
            AppendNumber(html, static_cast<unsigned char>(c));
            html += ';';
        }
    }
    html.append(cell.substr(run));
}

// ASCII stands in the Latin face \f0; every other character in the Japanese
// face \f1, written as \uN (UTF-16 units, signed) with "?" for readers that
// do not know \u.
void AppendRtfCell(std::string& rtf, std::string_view cell) {
    bool japanese = false;
    CancelPoints cancel;
    for (std::size_t i = 0; i < cell.size();) {
        cancel.At(i);
        // A run of printable ASCII that needs no escape goes in one piece.
        std::size_t plain = i;
        while (plain < cell.size() && static_cast<unsigned char>(cell[plain]) < 0x80 && !IsControl(cell[plain]) &&
               cell[plain] != '\\' && cell[plain] != '{' && cell[plain] != '}')
            ++plain;
        if (plain > i) {
            if (japanese) rtf += '}';
            japanese = false;
            rtf.append(cell.substr(i, plain - i));
            i = plain;
            continue;
        }
        const std::uint32_t cp = NextCodePoint(cell, i);
        const bool ascii = cp < 0x80;
        if (ascii == japanese) {
            rtf += ascii ? "}" : "{\\f1 ";
            japanese = !ascii;
        }
        if (cp == '\\' || cp == '{' || cp == '}') {
            rtf += '\\';
            rtf += static_cast<char>(cp);
        } else if (ascii) {
            static constexpr char hex[] = "0123456789abcdef";
            rtf += "\\'";
            rtf += hex[cp >> 4];
            rtf += hex[cp & 0xF];
        } else {
            const auto unit = [&](std::uint32_t u) {
                rtf += "\\u";
                AppendNumber(rtf, static_cast<std::int16_t>(static_cast<std::uint16_t>(u)));
                rtf += '?';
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
    const std::string& plain = forms.plain = AnsiToUtf8(SheetClipboardText(sheet));
    forms.html = "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>"
                 "<body><table>\n";
    // 10 pt, no borders, no colours; a column 80 pixels (1200 twips) wide.
    forms.rtf = "{\\rtf1\\ansi\\deff0\\uc1"
                "{\\fonttbl{\\f0\\fswiss\\fcharset0 Liberation Sans;}{\\f1\\fnil\\fcharset128 IPAPGothic;}}\n";
    const RichSizes sizes = RichSizesOf(plain);
    forms.html.reserve(forms.html.size() + sizes.html + 64);
    forms.rtf.reserve(forms.rtf.size() + sizes.rtf + 64);
    std::string widths;  // the RTF row prologue for `columns` cells
    std::size_t columns = 0;
    std::string rich;
    // Lines end at CR LF, CR or LF and cells at TAB, as a spreadsheet reads
    // the plain text; an empty text has no lines.
    CancelPoints cancel;
    for (std::size_t start = 0; !plain.empty() && start <= plain.size();) {
        cancel.At(start);
        std::size_t end = plain.find_first_of("\r\n", start);
        if (end == std::string::npos) end = plain.size();
        const std::string_view line = std::string_view(plain).substr(start, end - start);

        const std::size_t cells = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
        if (cells != columns) {
            columns = cells;
            widths = "\\trowd\\trgaph0";
            for (std::size_t c = 1; c <= columns; ++c) {
                widths += "\\cellx";
                AppendNumber(widths, static_cast<long>(1200 * c));
            }
            widths += '\n';
        }
        forms.html += "<tr>";
        forms.rtf += widths;
        for (std::size_t from = 0;;) {
            const std::size_t tab = std::min(line.find('\t', from), line.size());
            const std::string_view cell = line.substr(from, tab - from);
            const std::string_view shown = IsoDate(cell, rich) || PlainNumber(cell, rich) ? rich : cell;
            forms.html += "<td>";
            AppendHtmlCell(forms.html, shown);
            forms.html += "</td>";
            forms.rtf += "\\pard\\intbl\\plain\\f0\\fs20 ";
            AppendRtfCell(forms.rtf, shown);
            forms.rtf += "\\cell";
            if (tab == line.size()) break;
            from = tab + 1;
        }
        forms.html += "</tr>\n";
        forms.rtf += "\\row\n";

        if (end == plain.size()) break;
        start = end + (plain[end] == '\r' && end + 1 < plain.size() && plain[end + 1] == '\n' ? 2 : 1);
    }
    forms.html += "</table></body></html>\n";
    forms.rtf += "}";
    return forms;
}

}  // namespace tolvik
