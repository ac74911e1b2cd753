#include "sheet/clipboardtext.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "platform/base/cancel.h"
#include "platform/encoding/codepage.h"

namespace tolvik {

Text SheetClipboardText(const Sheet& sheet) {
    Text text;
    std::size_t size = 0;
    for (int r = 1; r < sheet.RowCount(); ++r)
        for (int c = 1; c < sheet.ColCount(); ++c) size += sheet.GetCell(c, r).size() + 2;
    ReserveLarge(text, size);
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

// Days from 1899-12-30 to year/month/day of the proleptic Gregorian calendar.
long DaySerial(int year, int month, int day) {
    const int y = year - (month <= 2);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yearOfEra = y - era * 400;
    const long dayOfYear = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 693899;  // 693899 days from 0000-03-01 to 1899-12-30
}

// "2008/5/2": a four-digit year, one- or two-digit month and day, a date
// that exists.
bool ReadDate(std::string_view s, TypedCell& out) {
    if (s.size() > 10) return false;  // "yyyy/mm/dd" at the longest
    const std::size_t first = s.find('/');
    if (first == std::string_view::npos) return false;
    const std::size_t second = s.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    int year, month, day;
    if (first != 4 || !Digits(s, 0, first, 4, year) || !Digits(s, first + 1, second, 2, month) ||
        !Digits(s, second + 1, s.size(), 2, day))
        return false;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    out.kind = TypedCell::Date;
    out.value.assign(s.substr(0, 4));
    out.value += '-';
    out.value += static_cast<char>('0' + month / 10);
    out.value += static_cast<char>('0' + month % 10);
    out.value += '-';
    out.value += static_cast<char>('0' + day / 10);
    out.value += static_cast<char>('0' + day % 10);
    out.serial = DaySerial(year, month, day);
    return true;
}

// "-1,234,567.5" or "1234567.5" -> "-1234567.5": an optional sign, then
// either one to three digits followed by groups of a comma and three digits,
// or digits alone; then an optional fraction. At most 15 digits in all, as
// many as a spreadsheet's double holds exactly; a longer run of digits stays
// text rather than lose its last digits.
bool ReadNumber(std::string_view s, TypedCell& out) {
    // The longest: a sign, 15 digits, 4 commas and a point.
    if (s.size() > 21) return false;
    if (std::count_if(s.begin(), s.end(), IsDigit) > 15) return false;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t lead = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == lead) return false;
    if (i < s.size() && s[i] == ',') {
        if (i - lead > 3) return false;
        while (i < s.size() && s[i] == ',') {
            if (i + 4 > s.size() || !IsDigit(s[i + 1]) || !IsDigit(s[i + 2]) || !IsDigit(s[i + 3])) return false;
            i += 4;
        }
    }
    if (i < s.size()) {
        if (s[i] != '.' || i + 1 == s.size()) return false;
        for (std::size_t k = i + 1; k < s.size(); ++k)
            if (!IsDigit(s[k])) return false;
    }
    out.kind = TypedCell::Number;
    out.value.clear();
    for (char c : s.substr(s[0] == '+' ? 1 : 0))
        if (c != ',') out.value += c;
    return true;
}

void AppendNumber(std::string& out, long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A cell of the plain text, where it starts there, and the cancel points of
// the pass that reads it; a loop over a cell's bytes calls Passed(i).
struct CellText {
    std::string_view text;
    std::size_t offset;
    CancelPoints* cancel;
    void Passed(std::size_t i) const { cancel->At(offset + i); }
};

// TAB, CR and LF split cells and lines; every other control character is one
// that neither typed form can carry.
bool IsControlCharacter(char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
}

bool HasControlCharacter(std::string_view text) {
    // A block at a time, with no early exit inside a block, so that the
    // compiler may look at many bytes in one step.
    constexpr std::size_t kBlock = 4096;
    for (std::size_t at = 0; at < text.size(); at += kBlock) {
        bool found = false;
        for (const char c : text.substr(at, kBlock)) found |= IsControlCharacter(c);
        if (found) return true;
    }
    return false;
}

// The occurrences of one byte in a text, found one after another for offsets
// that never go back: each search starts where the last one ended, so the
// text is searched once however often the caller asks.
class NextOf {
public:
    NextOf(std::string_view text, char c) : text_(text), c_(c) {}
    // The first offset at or after from that holds the byte, or the text's size.
    std::size_t From(std::size_t from) {
        if (!known_ || from > at_) {
            const std::size_t found = text_.find(c_, from);
            at_ = found == std::string_view::npos ? text_.size() : found;
            known_ = true;
        }
        return at_;
    }

private:
    std::string_view text_;
    char c_;
    bool known_ = false;
    std::size_t at_ = 0;
};

// Calls cell(row, column, text) for every cell of the plain text, rows and
// columns from 0. Lines end at CR LF, CR or LF and cells at TAB, as a
// spreadsheet reads the plain text; an empty text has no lines. The cancel
// flag is looked at by the bytes passed, within a cell too (CellText).
template <typename CellFunction>
void ForEachCell(std::string_view plain, CellFunction cell) {
    CancelPoints cancel;
    NextOf cr(plain, '\r'), lf(plain, '\n'), tabs(plain, '\t');
    long row = 0;
    for (std::size_t start = 0; !plain.empty() && start <= plain.size(); ++row) {
        const std::size_t end = std::min(cr.From(start), lf.From(start));
        const std::string_view line = plain.substr(start, end - start);
        long column = 0;
        for (std::size_t from = 0;; ++column) {
            const std::size_t tab = std::min(tabs.From(start + from), end) - start;
            cell(row, column, CellText{line.substr(from, tab - from), start + from, &cancel});
            if (tab == line.size()) break;
            from = tab + 1;
        }
        if (end == plain.size()) break;
        start = end + (plain[end] == '\r' && end + 1 < plain.size() && plain[end + 1] == '\n' ? 2 : 1);
    }
}

// Appends a cell's text to out, each byte as write(c, o) stores it at o: the
// byte itself or its escape, extra(c) bytes longer, returning where it
// ended. A chunk of the text at a time: one without a byte to escape is
// appended as it stands, any other is written into room made for it at once.
template <typename Extra, typename Write>
void AppendEscaped(std::string& out, const CellText& text, Extra extra, Write write) {
    constexpr std::size_t kChunk = 64u << 10;
    for (std::size_t at = 0; at < text.text.size(); at += kChunk) {
        text.Passed(at);
        const std::string_view chunk = text.text.substr(at, kChunk);
        std::size_t extraBytes = 0;
        for (const char c : chunk) extraBytes += extra(c);
        if (extraBytes == 0) {
            out += chunk;
            continue;
        }
        const std::size_t start = out.size();
        out.resize(start + chunk.size() + extraBytes);
        char* o = out.data() + start;
        for (const char c : chunk) o = write(c, o);
    }
}

// SYLK as LibreOffice Calc reads it (ScImportExport::Sylk2Doc): K"..." makes
// a text cell as it stands, never parsed; a bare K value is a number in C
// notation; F;P0 gives a cell the date format P;P. Inside the quotes a ";"
// is doubled. The ID names no LibreOffice version, so Calc would not even
// honour a formula record, and none is written.
void AppendSylkCell(std::string& sylk, long row, long column, const CellText& text, const TypedCell& cell) {
    const auto position = [&] {
        sylk += ";Y";
        AppendNumber(sylk, row + 1);
        sylk += ";X";
        AppendNumber(sylk, column + 1);
    };
    if (cell.kind == TypedCell::Date) {
        sylk += "F;P0";
        position();
        sylk += "\r\n";
    }
    sylk += "C";
    position();
    sylk += ";K";
    if (cell.kind == TypedCell::Text) {
        sylk += '"';
        AppendEscaped(
            sylk, text, [](char c) -> std::size_t { return c == ';'; },
            [](char c, char* o) {
                *o++ = c;
                if (c == ';') *o++ = ';';
                return o;
            });
        sylk += '"';
    } else if (cell.kind == TypedCell::Date) {
        AppendNumber(sylk, cell.serial);
    } else {
        sylk += cell.value;
    }
    sylk += "\r\n";
}

void AppendXmlText(std::string& xml, const CellText& text) {
    const auto put = [](char* o, std::string_view escape) { return std::copy(escape.begin(), escape.end(), o); };
    AppendEscaped(
        xml, text, [](char c) -> std::size_t { return c == '&' ? 4 : c == '<' || c == '>' ? 3 : 0; },
        [&](char c, char* o) {
            if (c == '&') return put(o, "&amp;");
            if (c == '<') return put(o, "&lt;");
            if (c == '>') return put(o, "&gt;");
            *o = c;
            return o + 1;
        });
}

// Sets kind, and value and serial where the kind has them; a text's value is
// left alone, so that the caller decides whether to copy it.
void ReadCell(std::string_view text, TypedCell& cell) {
    cell.kind = TypedCell::Empty;
    if (!text.empty() && !ReadDate(text, cell) && !ReadNumber(text, cell)) cell.kind = TypedCell::Text;
}

// Gnumeric's cell region (gnm_xml_cellregion_read): ValueType 60 makes a
// string of the cell's characters, 40 a number, and neither is parsed as an
// expression. Gnumeric counts days from 1899-12-30 too, but only from
// 1900-03-01 on (serial 61); an earlier date goes as its text.
void AppendGnumericCell(std::string& xml, long row, long column, const CellText& text, const TypedCell& cell) {
    xml += "<gnm:Cell Row=\"";
    AppendNumber(xml, row);
    xml += "\" Col=\"";
    AppendNumber(xml, column);
    if (cell.kind == TypedCell::Date && cell.serial >= 61) {
        xml += "\" ValueType=\"40\" ValueFormat=\"yyyy-mm-dd\">";
        AppendNumber(xml, cell.serial);
    } else if (cell.kind == TypedCell::Number) {
        xml += "\" ValueType=\"40\">";
        xml += cell.value;
    } else {
        xml += "\" ValueType=\"60\">";
        AppendXmlText(xml, text);
    }
    xml += "</gnm:Cell>\n";
}

}  // namespace

TypedCell TypeCell(std::string_view cell) {
    TypedCell typed{TypedCell::Empty, {}};
    ReadCell(cell, typed);
    if (typed.kind == TypedCell::Text) typed.value.assign(cell);
    return typed;
}

ClipboardForms SheetClipboardForms(const Sheet& sheet) {
    ClipboardForms forms;
    const std::string& plain = forms.plain = AnsiToUtf8(SheetClipboardText(sheet));
    if (HasControlCharacter(plain)) return forms;

    // The region's size goes before Gnumeric's cells, and both forms are
    // written into room reserved once: a record or element costs at most
    // about 70 bytes besides the cell's own text.
    long rows = 0, columns = 0;
    std::size_t cellCount = 0;
    ForEachCell(plain, [&](long row, long column, const CellText&) {
        rows = std::max(rows, row + 1);
        columns = std::max(columns, column + 1);
        ++cellCount;
    });
    std::string sylk = "ID;PTOLVIK\r\nP;Pyyyy\\-mm\\-dd\r\n";
    ReserveLarge(sylk, 2 * plain.size() + 48 * cellCount + 64);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gnm:ClipboardRange xmlns:gnm=\"http://www.gnumeric.org/v10.dtd\" Cols=\"";
    ReserveLarge(xml, 5 * plain.size() + 72 * cellCount + 256);
    AppendNumber(xml, std::max(columns, 1L));
    xml += "\" Rows=\"";
    AppendNumber(xml, std::max(rows, 1L));
    xml += "\" BaseCol=\"0\" BaseRow=\"0\">\n<gnm:Cells>\n";
    TypedCell cell{TypedCell::Empty, {}};
    ForEachCell(plain, [&](long row, long column, const CellText& text) {
        ReadCell(text.text, cell);
        if (cell.kind == TypedCell::Empty) return;
        AppendSylkCell(sylk, row, column, text, cell);
        AppendGnumericCell(xml, row, column, text, cell);
    });
    sylk += "E\r\n";
    xml += "</gnm:Cells>\n</gnm:ClipboardRange>\n";

    forms.typed.push_back({std::string(SylkMimeType), std::move(sylk)});
    forms.typed.push_back({std::string(GnumericMimeType), std::move(xml)});
    return forms;
}

}  // namespace tolvik
