#include "core/sheet/clipboardtext.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/base/cancel.h"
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
    out.serial = DaySerial(year, month, day);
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

// A number as ReadNumber has read it, written without its thousands
// separators and plus sign; at most s.size() bytes.
char* PutNumberValue(char* o, std::string_view s) {
    for (const char c : s.substr(s[0] == '+' ? 1 : 0))
        if (c != ',') *o++ = c;
    return o;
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
        out.value.resize(s.size());
        out.value.resize(static_cast<std::size_t>(PutNumberValue(out.value.data(), s) - out.value.data()));
    }
    return true;
}

// Writes a form straight into its string's memory, which the caller has
// reserved: room is taken a stretch at a time (the string grows by it,
// zeroed, in memory the writing reaches next anyway) and the string is cut
// back to what was written at the end. A cell costs a few stores then, not
// an append of its own for every piece.
class FormWriter {
public:
    explicit FormWriter(std::string& out) : out_(out) { Sync(out_.size()); }
    FormWriter(const FormWriter&) = delete;
    FormWriter& operator=(const FormWriter&) = delete;

    // Room for n bytes from the returned pointer on; Done(end) tells where
    // the writing stopped.
    char* Room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) Grow(n);
        return at_;
    }
    void Done(char* end) { at_ = end; }
    std::size_t Written() const { return Used(); }
    // Drops what was written after the first `written` bytes.
    void CutBackTo(std::size_t written) { at_ = out_.data() + written; }
    // The string holds what was written, and no more.
    void Finish() {
        out_.resize(Used());
        Sync(out_.size());
    }

private:
    // A stretch as long as what is written already, from 1 KiB up to 64 KiB:
    // a small form asks for little more than it needs, a large one is not
    // resized at every few cells.
    static constexpr std::size_t kFirstStretch = 1u << 10;
    static constexpr std::size_t kStretch = 64u << 10;
    std::size_t Used() const { return static_cast<std::size_t>(at_ - out_.data()); }
    // A stretch never goes past the reserved room when n fits in it: that
    // would move the whole form into new memory.
    void Grow(std::size_t n) {
        const std::size_t used = Used();
        const std::size_t stretch = std::clamp(used, kFirstStretch, kStretch);
        const std::size_t room = out_.capacity() - used;
        out_.resize(used + std::max(n, n <= room ? std::min(stretch, room) : stretch));
        Sync(used);
    }
    void Sync(std::size_t used) {
        at_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    std::string& out_;
    char* at_ = nullptr;
    char* end_ = nullptr;
};

char* Put(char* o, std::string_view s) {
    std::memcpy(o, s.data(), s.size());
    return o + s.size();
}

// Room enough for any long, sign included.
constexpr std::size_t kNumberRoom = 24;

char* PutNumber(char* o, long value) {
    if (0 <= value && value < 10) {  // a column, mostly
        *o = static_cast<char>('0' + value);
        return o + 1;
    }
    return std::to_chars(o, o + kNumberRoom, value).ptr;
}

void AppendNumber(std::string& out, long value) {
    char digits[kNumberRoom];
    out.append(digits, PutNumber(digits, value));
}

// A cell of the plain text, where it starts there, and the cancel points of
// the pass that reads it; a loop over a cell's bytes calls Passed(i).
struct CellText {
    std::string_view text;
    std::size_t offset;
    CancelPoints* cancel;
    void Passed(std::size_t i) const { cancel->At(offset + i); }
};

// count(c) summed over the bytes of s. Blocks of a fixed size, with no
// branch inside, let the compiler look at many bytes in one step: count
// should answer with arithmetic on comparisons rather than with branches.
template <typename Count>
std::size_t SumOver(std::string_view s, Count count) {
    constexpr std::size_t kBlock = 64;
    std::size_t sum = 0, i = 0;
    for (; i + kBlock <= s.size(); i += kBlock) {
        unsigned block = 0;
        for (std::size_t k = 0; k < kBlock; ++k) block += count(s[i + k]);
        sum += block;
    }
    for (; i < s.size(); ++i) sum += count(s[i]);
    return sum;
}

// TAB, CR and LF split cells and lines; every other control character is one
// that neither typed form can carry. 1 for such a byte, else 0.
unsigned IsControlCharacter(char c) {
    const auto b = static_cast<unsigned char>(c);
    return static_cast<unsigned>(b < 0x20) & (b != '\t') & (b != '\r') & (b != '\n');
}

bool HasControlCharacter(std::string_view text) {
    constexpr std::size_t kStretch = 4096;
    for (std::size_t at = 0; at < text.size(); at += kStretch)
        if (SumOver(text.substr(at, kStretch), IsControlCharacter) != 0) return true;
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
            at_ = Search(from);
            known_ = true;
        }
        return at_;
    }

private:
    // A few bytes by hand first: in a table of short cells the byte is
    // usually that near, and a library search costs more to start than that.
    std::size_t Search(std::size_t from) const {
        constexpr std::size_t kNear = 16;
        const std::size_t near = std::min(text_.size(), from + kNear);
        for (std::size_t i = from; i < near; ++i)
            if (text_[i] == c_) return i;
        const std::size_t found = near < text_.size() ? text_.find(c_, near) : std::string_view::npos;
        return found == std::string_view::npos ? text_.size() : found;
    }

    std::string_view text_;
    char c_;
    bool known_ = false;
    std::size_t at_ = 0;
};

// Calls cell(row, column, text) for every cell of the plain text, rows and
// columns from 0. Lines end at CR LF, CR or LF and cells at TAB, as a
// spreadsheet reads the plain text; an empty text has no lines. The cancel
// flag is looked at by the bytes passed, at each line and within a cell too
// (CellText).
template <typename CellFunction>
void ForEachCell(std::string_view plain, CellFunction cell) {
    CancelPoints cancel;
    NextOf cr(plain, '\r'), lf(plain, '\n'), tabs(plain, '\t');
    long row = 0;
    for (std::size_t start = 0; !plain.empty() && start <= plain.size(); ++row) {
        cancel.At(start);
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

// Writes a cell's text, each byte as write(c, o) stores it at o: the byte
// itself or its escape, extra(c) bytes longer, returning where it ended;
// write may store up to slack bytes past that end, to spare it a branch. A
// chunk of the text at a time: one without a byte to escape is copied as it
// stands, any other is written into room made for it at once.
template <typename Extra, typename Write>
void PutEscaped(FormWriter& out, const CellText& text, Extra extra, std::size_t slack, Write write) {
    constexpr std::size_t kChunk = 64u << 10;
    for (std::size_t at = 0; at < text.text.size(); at += kChunk) {
        text.Passed(at);
        const std::string_view chunk = text.text.substr(at, kChunk);
        const std::size_t extraBytes = SumOver(chunk, extra);
        char* o = out.Room(chunk.size() + extraBytes + slack);
        if (extraBytes == 0) {
            o = Put(o, chunk);
        } else {
            for (const char c : chunk) o = write(c, o);
        }
        out.Done(o);
    }
}

// The most a record or an element takes besides its cell's text and the
// escapes in it: the fixed parts and three numbers of kNumberRoom (a record
// of SYLK's date format and its cell record take less than 150 bytes).
constexpr std::size_t kCellRoom = 256;

// The digits of a row number, written once for all the cells of its row.
class RowDigits {
public:
    std::string_view Of(long row) {
        if (row != row_) {
            row_ = row;
            size_ = static_cast<std::size_t>(PutNumber(digits_, row) - digits_);
        }
        return {digits_, size_};
    }

private:
    long row_ = -1;
    char digits_[kNumberRoom] = {};
    std::size_t size_ = 0;
};

// Where a cell stands in a form: its row's digits and its column number.
struct Place {
    std::string_view row;
    long column;
};

// SYLK as LibreOffice Calc reads it (ScImportExport::Sylk2Doc): K"..." makes
// a text cell as it stands, never parsed; a bare K value is a number in C
// notation; F;P0 gives a cell the date format P;P. Inside the quotes a ";"
// is doubled. The ID names no LibreOffice version, so Calc would not even
// honour a formula record, and none is written. Rows and columns count from 1.
void PutSylkCell(FormWriter& sylk, Place place, const CellText& text, const TypedCell& cell) {
    char* o = sylk.Room(kCellRoom);
    const auto position = [&] {
        o = Put(o, ";Y");
        o = Put(o, place.row);
        o = Put(o, ";X");
        o = PutNumber(o, place.column);
    };
    if (cell.kind == TypedCell::Date) {
        o = Put(o, "F;P0");
        position();
        o = Put(o, "\r\n");
    }
    o = Put(o, "C");
    position();
    o = Put(o, ";K");
    if (cell.kind == TypedCell::Text) {
        *o++ = '"';
        sylk.Done(o);
        PutEscaped(
            sylk, text, [](char c) { return static_cast<unsigned>(c == ';'); }, 1,
            [](char c, char* out) {
                out[0] = c;
                out[1] = ';';
                return out + 1 + (c == ';');
            });
        o = sylk.Room(3);
        *o++ = '"';
    } else if (cell.kind == TypedCell::Date) {
        o = PutNumber(o, cell.serial);
    } else {
        o = PutNumberValue(o, text.text);
    }
    sylk.Done(Put(o, "\r\n"));
}

// What each byte becomes in XML's text: itself, or the entity of "&", "<"
// or ">"; an entry is read whole, kWidth bytes, and its length kept.
struct XmlEscapes {
    static constexpr std::size_t kWidth = 8;
    char bytes[256][kWidth] = {};
    unsigned char length[256] = {};
    constexpr XmlEscapes() {
        for (int c = 0; c < 256; ++c) {
            bytes[c][0] = static_cast<char>(c);
            length[c] = 1;
        }
        Set('&', "&amp;");
        Set('<', "&lt;");
        Set('>', "&gt;");
    }
    constexpr void Set(unsigned char c, std::string_view entity) {
        for (std::size_t i = 0; i < entity.size(); ++i) bytes[c][i] = entity[i];
        length[c] = static_cast<unsigned char>(entity.size());
    }
};
constexpr XmlEscapes kXmlEscapes;

void PutXmlText(FormWriter& xml, const CellText& text) {
    PutEscaped(
        xml, text, [](char c) { return 4u * (c == '&') + 3u * ((c == '<') + (c == '>')); },
        XmlEscapes::kWidth - 1, [](char c, char* o) {
            const auto b = static_cast<unsigned char>(c);
            std::memcpy(o, kXmlEscapes.bytes[b], XmlEscapes::kWidth);
            return o + kXmlEscapes.length[b];
        });
}

// Sets kind, and serial for a date; the value is left alone (see ReadDate).
void ReadCell(std::string_view text, TypedCell& cell) {
    cell.kind = TypedCell::Empty;
    if (!text.empty() && !ReadDate(text, cell, false) && !ReadNumber(text, cell, false)) cell.kind = TypedCell::Text;
}

// Gnumeric's cell region (gnm_xml_cellregion_read): ValueType 60 makes a
// string of the cell's characters, 40 a number, and neither is parsed as an
// expression. Gnumeric counts days from 1899-12-30 too, but only from
// 1900-03-01 on (serial 61); an earlier date goes as its text. Rows and
// columns count from 0.
void PutGnumericCell(FormWriter& xml, Place place, const CellText& text, const TypedCell& cell) {
    char* o = xml.Room(kCellRoom);
    o = Put(o, "<gnm:Cell Row=\"");
    o = Put(o, place.row);
    o = Put(o, "\" Col=\"");
    o = PutNumber(o, place.column);
    if (cell.kind == TypedCell::Date && cell.serial >= 61) {
        o = Put(o, "\" ValueType=\"40\" ValueFormat=\"yyyy-mm-dd\">");
        o = PutNumber(o, cell.serial);
    } else if (cell.kind == TypedCell::Number) {
        o = Put(o, "\" ValueType=\"40\">");
        o = PutNumberValue(o, text.text);
    } else {
        xml.Done(Put(o, "\" ValueType=\"60\">"));
        PutXmlText(xml, text);
        o = xml.Room(kCellRoom);
    }
    xml.Done(Put(o, "</gnm:Cell>\n"));
}

// The plain text's lines and cells, with a TAB between cells and CR LF
// between lines; put(out, cell, cancel) writes each cell.
template <typename PutCell>
void WritePlainText(const Sheet& sheet, std::string& text, PutCell put) {
    std::size_t size = 0;
    for (int r = 1; r < sheet.RowCount(); ++r)
        for (int c = 1; c < sheet.ColCount(); ++c) size += sheet.GetCell(c, r).size() + 2;
    ReserveLarge(text, size);
    FormWriter out(text);
    CancelPoints cancel;
    for (int r = 1; r < sheet.RowCount(); ++r) {
        cancel.At(out.Written());
        for (int c = 1; c < sheet.ColCount(); ++c) {
            put(out, sheet.GetCell(c, r), cancel);
            if (c < sheet.ColCount() - 1) out.Done(Put(out.Room(1), "\t"));
        }
        if (r < sheet.RowCount() - 1) out.Done(Put(out.Room(2), "\r\n"));
    }
    out.Finish();
}

// What a text holds besides printable ASCII, as bits: kControlBytes for a
// byte below 0x20 (TAB, CR and LF too), kHighBytes for one from 0x80 on.
enum : unsigned { kControlBytes = 1, kHighBytes = 2 };

unsigned IsControlByte(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) < 0x20); }
unsigned IsHighByte(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) >= 0x80); }

unsigned ByteClasses(std::string_view s) {
    return (SumOver(s, IsControlByte) != 0 ? kControlBytes : 0u) | (SumOver(s, IsHighByte) != 0 ? kHighBytes : 0u);
}

// SheetClipboardText in UTF-8, and what its cells hold.
struct PlainText {
    std::string utf8;
    unsigned classes = 0;  // ByteClasses of all the cells
};

// Written in one pass: a cell of ASCII alone is the same in both. A CP932
// character never has a byte of TAB, CR or LF, so converting cell by cell
// gives what converting the whole text gives.
PlainText PlainTextInUtf8(const Sheet& sheet) {
    PlainText plain;
    WritePlainText(sheet, plain.utf8, [&](FormWriter& out, std::string_view cell, CancelPoints& cancel) {
        // A long cell a stretch at a time, each looked at and copied while
        // it is in the cache, and the cancel flag between stretches.
        constexpr std::size_t kStretch = 64u << 10;
        const std::size_t start = out.Written();
        unsigned cellClasses = 0;
        for (std::size_t at = 0; at < cell.size() && !(cellClasses & kHighBytes); at += kStretch) {
            cancel.At(out.Written());
            const std::string_view stretch = cell.substr(at, kStretch);
            cellClasses |= ByteClasses(stretch);
            out.Done(Put(out.Room(stretch.size()), stretch));
        }
        if (cellClasses & kHighBytes) {
            // Not ASCII alone: the cell converted whole, in place of what was copied.
            out.CutBackTo(start);
            const std::string utf8 = AnsiToUtf8(cell);
            cellClasses |= ByteClasses(cell);
            out.Done(Put(out.Room(utf8.size()), utf8));
        }
        plain.classes |= cellClasses;
    });
    return plain;
}

}  // namespace

Text SheetClipboardText(const Sheet& sheet) {
    Text text;
    WritePlainText(sheet, text, [](FormWriter& out, std::string_view cell, CancelPoints&) {
        out.Done(Put(out.Room(cell.size()), cell));
    });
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
    PlainText made = PlainTextInUtf8(sheet);
    const std::string& plain = forms.plain = std::move(made.utf8);
    // Without a control byte in any cell, the plain text's lines and cells
    // are the sheet's rows and cells; else they are read out of it.
    const bool sheetShaped = !(made.classes & kControlBytes);
    if (!sheetShaped && HasControlCharacter(plain)) return forms;

    // The region's size goes before Gnumeric's cells, and both forms are
    // written into room reserved once: a record or element costs at most
    // about 70 bytes besides the cell's own text.
    long rows = 0, columns = 0;
    std::size_t cellCount = 0;
    if (sheetShaped) {
        if (!plain.empty()) {  // else no lines at all
            rows = sheet.RowCount() - 1;
            columns = std::max(sheet.ColCount() - 1, 1);  // an empty line is one empty cell
            cellCount = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
        }
    } else {
        ForEachCell(plain, [&](long row, long column, const CellText&) {
            rows = std::max(rows, row + 1);
            columns = std::max(columns, column + 1);
            ++cellCount;
        });
    }
    std::string sylk = "ID;PTOLVIK\r\nP;Pyyyy\\-mm\\-dd\r\n";
    ReserveLarge(sylk, 2 * plain.size() + 48 * cellCount + 64);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gnm:ClipboardRange xmlns:gnm=\"http://www.gnumeric.org/v10.dtd\" Cols=\"";
    ReserveLarge(xml, 5 * plain.size() + 72 * cellCount + 256);
    AppendNumber(xml, std::max(columns, 1L));
    xml += "\" Rows=\"";
    AppendNumber(xml, std::max(rows, 1L));
    xml += "\" BaseCol=\"0\" BaseRow=\"0\">\n<gnm:Cells>\n";
    {
        FormWriter sylkOut(sylk), xmlOut(xml);
        RowDigits sylkRow, xmlRow;
        TypedCell cell{TypedCell::Empty, {}};
        ForEachCell(plain, [&](long row, long column, const CellText& text) {
            ReadCell(text.text, cell);
            if (cell.kind == TypedCell::Empty) return;
            PutSylkCell(sylkOut, {sylkRow.Of(row + 1), column + 1}, text, cell);
            PutGnumericCell(xmlOut, {xmlRow.Of(row), column}, text, cell);
        });
        sylkOut.Finish();
        xmlOut.Finish();
    }
    sylk += "E\r\n";
    xml += "</gnm:Cells>\n</gnm:ClipboardRange>\n";

    forms.typed.push_back({std::string(SylkMimeType), std::move(sylk)});
    forms.typed.push_back({std::string(GnumericMimeType), std::move(xml)});
    return forms;
}

}  // namespace tolvik
