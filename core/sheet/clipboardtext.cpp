#include "core/sheet/clipboardtext.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "core/base/cancel.h"
#include "core/base/convert.h"
#include "core/encoding/codepage.h"

namespace tolvik {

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

// "2008/5/2": a four-digit year, one- or two-digit month and day, a date
// that exists. The value is written only when withValue is true: the forms
// need the serial number alone.
bool ReadDate(std::string_view s, TypedCell& out, bool withValue) {
    // "yyyy/m/d" at the shortest, "yyyy/mm/dd" at the longest.
    if (s.size() < 8 || s.size() > 10 || s[4] != '/') return false;
    const std::size_t second = s.find('/', 5);
    if (second == std::string_view::npos) return false;
    int year, month, day;
    if (!Digits(s, 0, 4, 4, year) || !Digits(s, 5, second, 2, month) || !Digits(s, second + 1, s.size(), 2, day))
        return false;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    out.kind = TypedCell::Date;
    out.serial = EncodeDate({year, month, day});
    if (!withValue) return true;
    out.value.assign(s.substr(0, 4));
    out.value += '-';
    out.value += static_cast<char>('0' + month / 10);
    out.value += static_cast<char>('0' + month % 10);
    out.value += '-';
    out.value += static_cast<char>('0' + day / 10);
    out.value += static_cast<char>('0' + day % 10);
    return true;
}

// Writes a number as ReadNumber has read it, without its thousands
// separators and plus sign, to out.
template <typename Out>
Out CopyNumberValue(std::string_view s, Out out) {
    for (const char c : s.substr(s[0] == '+' ? 1 : 0))
        if (c != ',') *out++ = c;
    return out;
}

// "-1,234,567.5" or "1234567.5" -> "-1234567.5": an optional sign, then
// either one to three digits followed by groups of a comma and three digits,
// or digits alone; then an optional fraction. At most 15 digits in all, as
// many as a spreadsheet's double holds exactly; a longer run of digits stays
// text rather than lose its last digits. The value is written only when
// withValue is true.
bool ReadNumber(std::string_view s, TypedCell& out, bool withValue) {
    // The longest: a sign, 15 digits, 4 commas and a point.
    if (s.size() > 21) return false;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t lead = i;
    std::size_t others = lead;  // bytes that are no digit: the sign, commas, the point
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == lead) return false;
    if (i < s.size() && s[i] == ',') {
        if (i - lead > 3) return false;
        while (i < s.size() && s[i] == ',') {
            if (i + 4 > s.size() || !IsDigit(s[i + 1]) || !IsDigit(s[i + 2]) || !IsDigit(s[i + 3])) return false;
            i += 4;
            ++others;
        }
    }
    if (i < s.size()) {
        if (s[i] != '.' || i + 1 == s.size()) return false;
        for (std::size_t k = i + 1; k < s.size(); ++k)
            if (!IsDigit(s[k])) return false;
        ++others;
    }
    if (s.size() - others > 15) return false;
    out.kind = TypedCell::Number;
    if (withValue) {
        out.value.clear();
        CopyNumberValue(s, std::back_inserter(out.value));
    }
    return true;
}

// Sets kind, and serial for a date; the value is left alone (see ReadDate).
void ReadCell(std::string_view text, TypedCell& cell) {
    cell.kind = TypedCell::Empty;
    if (!text.empty() && !ReadDate(text, cell, false) && !ReadNumber(text, cell, false)) cell.kind = TypedCell::Text;
}

// A record's fixed words and numbers, put together here and appended to its
// form at once: a form of short cells costs an append or three per cell
// rather than one per piece. The longest record, Gnumeric's date cell, takes
// under 150 bytes.
class Record {
public:
    Record& operator<<(std::string_view s) {
        end_ = std::copy(s.begin(), s.end(), end_);
        return *this;
    }
    Record& operator<<(long n) {
        end_ = std::to_chars(end_, bytes_ + sizeof bytes_, n).ptr;
        return *this;
    }
    Record& NumberValue(std::string_view s) {
        end_ = CopyNumberValue(s, end_);
        return *this;
    }
    // Appends the record to out and empties it.
    void MoveTo(std::string& out) {
        out.append(bytes_, end_);
        end_ = bytes_;
    }

private:
    char bytes_[192];
    char* end_ = bytes_;
};

// Writes the control picture of a control character at o: U+2400 + c for
// one below 0x20 ("␀" for NUL, "␛" for ESC), U+2421 "␡" for DEL. One visible
// character that still names the one it stands for, in three bytes.
char* PutControlPicture(char* o, unsigned char c) {
    o[0] = '\xE2';
    o[1] = '\x90';
    o[2] = static_cast<char>(c == 0x7F ? 0xA1 : 0x80 + c);
    return o + 3;
}

// Appends text to out, each byte c written at o by put(c, o) in length(c)
// bytes: the room for the whole text is made at once. A text without a byte
// to escape is appended as it stands; a long one looks at the cancel flag as
// it goes.
template <typename Length, typename Put>
void AppendEscaped(std::string& out, std::string_view text, Length length, Put put) {
    std::size_t size = 0;
    for (const char c : text) size += length(c);
    if (size == text.size()) {
        out.append(text);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + size);
    char* o = out.data() + at;
    CancelPoints cancel(kCancelCheckBytes);
    for (std::size_t i = 0; i < text.size(); ++i) {
        cancel.At(i);
        o = put(text[i], o);
    }
}

// The cell's text inside SYLK's quotes: ";" doubled; NUL and ESC as their
// control pictures.
void AppendSylkText(std::string& sylk, std::string_view text) {
    AppendEscaped(
        sylk, text, [](char c) { return c == ';' ? 2u : c == '\0' || c == '\x1B' ? 3u : 1u; },
        [](char c, char* o) {
            if (c == '\0' || c == '\x1B') return PutControlPicture(o, static_cast<unsigned char>(c));
            *o++ = c;
            if (c == ';') *o++ = ';';
            return o;
        });
}

// The cell's text as XML character data: "&", "<" and ">" as entities, every
// byte below 0x20 and DEL as its control picture.
bool IsXmlControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }

void AppendXmlText(std::string& xml, std::string_view text) {
    AppendEscaped(
        xml, text, [](char c) { return c == '&' ? 5u : c == '<' || c == '>' ? 4u : IsXmlControl(c) ? 3u : 1u; },
        [](char c, char* o) {
            const auto put = [o](std::string_view entity) { return std::copy(entity.begin(), entity.end(), o); };
            switch (c) {
            case '&': return put("&amp;");
            case '<': return put("&lt;");
            case '>': return put("&gt;");
            default:
                if (IsXmlControl(c)) return PutControlPicture(o, static_cast<unsigned char>(c));
                *o = c;
                return o + 1;
            }
        });
}

// The first day on which Calc's calendar and ours agree: Calc counts the days
// before the Gregorian reform in the Julian calendar, so an earlier date would
// show there as another day.
const long kCalcFirstGregorianDay = EncodeDate({1582, 10, 15});

// SYLK as LibreOffice Calc reads it (ScImportExport::Sylk2Doc): K"..." makes
// a text cell as it stands, never parsed; a bare K value is a number in C
// notation; F;P0 gives a cell the date format P;P. Inside the quotes a ";"
// is doubled. Calc's import cuts a text at NUL and reads ESC as the start of
// an escape sequence (ESC " :" is a line break): those two go as their
// control pictures; Calc keeps every other control character as it is. A
// date before kCalcFirstGregorianDay goes as its text. The ID names no
// LibreOffice version, so Calc would not even honour a formula record, and
// none is written. Rows and columns count from 1.
void AppendSylkCell(std::string& sylk, long row, long column, std::string_view text, const TypedCell& cell) {
    Record record;
    const bool date = cell.kind == TypedCell::Date && cell.serial >= kCalcFirstGregorianDay;
    if (date) record << "F;P0;Y" << row << ";X" << column << "\r\n";
    record << "C;Y" << row << ";X" << column << ";K";
    if (date) {
        record << cell.serial;
    } else if (cell.kind == TypedCell::Number) {
        record.NumberValue(text);
    } else {
        record << "\"";
        record.MoveTo(sylk);
        AppendSylkText(sylk, text);
        record << "\"";
    }
    record << "\r\n";
    record.MoveTo(sylk);
}

// Gnumeric's cell region (gnm_xml_cellregion_read): ValueType 60 makes a
// string of the cell's characters, 40 a number, and neither is parsed as an
// expression. The control characters XML 1.0 holds in no form (all below
// 0x20 but TAB, LF and CR, which never stand in a cell here) and DEL, which
// Gnumeric drops, go as their control pictures. Gnumeric counts days from 1899-12-30 too, but only from
// 1900-03-01 on (serial 61); an earlier date goes as its text. Rows and
// columns count from 0.
void AppendGnumericCell(std::string& xml, long row, long column, std::string_view text, const TypedCell& cell) {
    Record record;
    record << "<gnm:Cell Row=\"" << row << "\" Col=\"" << column;
    if (cell.kind == TypedCell::Date && cell.serial >= 61) {
        record << "\" ValueType=\"40\" ValueFormat=\"yyyy-mm-dd\">" << cell.serial;
    } else if (cell.kind == TypedCell::Number) {
        record << "\" ValueType=\"40\">";
        record.NumberValue(text);
    } else {
        record << "\" ValueType=\"60\">";
        record.MoveTo(xml);
        AppendXmlText(xml, text);
    }
    record << "</gnm:Cell>\n";
    record.MoveTo(xml);
}

// Calls cell(row, column, text) for every cell of the plain text, rows and
// columns from 0, until it returns false. Lines end at CR LF, CR or LF and
// cells at TAB, as a spreadsheet reads the plain text; an empty text has no
// lines.
template <typename Cell>
void ForEachCell(std::string_view plain, Cell cell) {
    if (plain.empty()) return;
    CancelPoints cancel;
    long row = 0, column = 0;
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
        cancel.At(i);
        if (i < plain.size() && plain[i] != '\t' && plain[i] != '\r' && plain[i] != '\n') continue;
        if (!cell(row, column, plain.substr(start, i - start)) || i == plain.size()) return;
        if (plain[i] == '\t') {
            ++column;
        } else {
            ++row;
            column = 0;
            if (plain[i] == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n') ++i;
        }
        start = i + 1;
    }
}

}  // namespace

Text SheetClipboardText(const Sheet& sheet) {
    std::size_t size = 0;
    for (int r = 1; r < sheet.RowCount(); ++r)
        for (int c = 1; c < sheet.ColCount(); ++c) size += sheet.GetCell(c, r).size() + 2;
    Text text;
    text.reserve(size);
    CancelPoints cancel;
    for (int r = 1; r < sheet.RowCount(); ++r) {
        for (int c = 1; c < sheet.ColCount(); ++c) {
            cancel.At(text.size());
            text += sheet.GetCell(c, r);
            if (c < sheet.ColCount() - 1) text += '\t';
        }
        if (r < sheet.RowCount() - 1) text += "\r\n";
    }
    return text;
}

TypedCell TypeCell(std::string_view cell) {
    TypedCell typed{TypedCell::Empty, {}};
    if (cell.empty()) return typed;
    if (!ReadDate(cell, typed, true) && !ReadNumber(cell, typed, true)) {
        typed.kind = TypedCell::Text;
        typed.value.assign(cell);
    }
    return typed;
}

ClipboardForms SheetClipboardForms(const Sheet& sheet) {
    ClipboardForms forms;
    // A CP932 character has no byte of TAB, CR or LF, and a byte CP932 does
    // not define becomes "?" alone: the UTF-8 text has the same lines and
    // cells.
    forms.plain = AnsiToUtf8(SheetClipboardText(sheet));
    const std::string_view plain = forms.plain;

    // The region's size goes before Gnumeric's cells.
    std::size_t cells = 0;
    ForEachCell(plain, [&](long row, long column, std::string_view) {
        forms.rows = std::max(forms.rows, row + 1);
        forms.columns = std::max(forms.columns, column + 1);
        ++cells;
        return true;
    });
    // An empty text is one empty cell to Gnumeric; a larger table than a
    // spreadsheet holds is cut to what it holds.
    const long rows = std::clamp(forms.rows, 1L, kSpreadsheetRows);
    const long columns = std::clamp(forms.columns, 1L, kSpreadsheetColumns);

    std::string sylk = "ID;PTOLVIK\r\nP;Pyyyy\\-mm\\-dd\r\n";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gnm:ClipboardRange xmlns:gnm=\"http://www.gnumeric.org/v10.dtd\" Cols=\"";
    // Room for the most each form can take within the budget, so that
    // neither is moved as it grows: a byte of text takes at most 3 bytes in
    // SYLK and 5 in XML.
    std::size_t sheetCells = 0;
    for (int r = 1; r < sheet.RowCount(); ++r)
        for (int c = 1; c < sheet.ColCount(); ++c) sheetCells += !sheet.GetCell(c, r).empty();
    const std::size_t budget = TypedFormsBudget(plain.size(), sheetCells);
    sylk.reserve(std::min(3 * plain.size() + 32 * cells + 64, budget));
    xml.reserve(std::min(5 * plain.size() + 64 * cells + 256, budget));
    const std::size_t colsAt = xml.size();
    xml += std::to_string(columns);
    xml += "\" Rows=\"";
    const std::size_t rowsAt = xml.size();
    xml += std::to_string(rows);
    xml += "\" BaseCol=\"0\" BaseRow=\"0\">\n<gnm:Cells>\n";

    // Whole rows go into the typed forms while both together keep within the
    // budget: the row in which they pass it, and every one after it, stay out.
    TypedCell cell{TypedCell::Empty, {}};
    long row = 0, widest = 0, widestBefore = 0;
    std::size_t sylkAtRow = sylk.size(), xmlAtRow = xml.size();
    const auto withinBudget = [&] { return sylk.size() + xml.size() <= budget; };
    ForEachCell(plain, [&](long r, long column, std::string_view text) {
        if (r != row) {
            if (r >= rows) return false;
            row = r;
            sylkAtRow = sylk.size();
            xmlAtRow = xml.size();
            widestBefore = widest;
        }
        if (column >= columns) return true;
        widest = std::max(widest, column + 1);
        ReadCell(text, cell);
        if (cell.kind == TypedCell::Empty) return true;
        AppendSylkCell(sylk, row + 1, column + 1, text, cell);
        AppendGnumericCell(xml, row, column, text, cell);
        return withinBudget();
    });
    forms.typedRows = std::min(forms.rows, rows);
    forms.typedColumns = std::min(forms.columns, columns);
    if (!withinBudget()) {
        sylk.resize(sylkAtRow);
        xml.resize(xmlAtRow);
        forms.typedRows = row;
        forms.typedColumns = widestBefore;
        // The region's numbers only shrink: each is written again in its
        // place, and the room it leaves becomes spaces between attributes.
        for (const auto& [at, value] : {std::pair{rowsAt, std::max(row, 1L)}, std::pair{colsAt, std::max(widestBefore, 1L)}}) {
            const std::size_t length = xml.find('"', at) - at;
            const std::string digits = std::to_string(value);
            xml.replace(at, length + 1, digits + '"' + std::string(length - digits.size(), ' '));
        }
    }
    sylk += "E\r\n";
    xml += "</gnm:Cells>\n</gnm:ClipboardRange>\n";

    forms.typed.push_back({std::string(SylkMimeType), std::move(sylk)});
    forms.typed.push_back({std::string(GnumericMimeType), std::move(xml)});
    return forms;
}

}  // namespace tolvik
