#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/sheet/sheet.h"

namespace tolvik {

// The visible table without its labels as tab-separated lines: rows 1 to
// RowCount-1, columns 1 to ColCount-1, TAB between cells, CR LF between lines,
// nothing after the last cell. Cell bytes are copied as they stand.
Text SheetClipboardText(const Sheet& sheet);

// A spreadsheet's own clipboard format: the MIME type it is offered under and
// its bytes.
struct ClipboardForm {
    std::string mimeType;
    std::string data;
};

// The MIME types of the typed forms: LibreOffice Calc's SYLK and Gnumeric's
// cell region XML.
inline constexpr std::string_view SylkMimeType = "application/x-openoffice-sylk;windows_formatname=\"Sylk\"";
inline constexpr std::string_view GnumericMimeType = "application/x-gnumeric";

// The most rows and columns a sheet of LibreOffice Calc or Gnumeric holds.
inline constexpr long kSpreadsheetRows = 1L << 20;     // 1,048,576
inline constexpr long kSpreadsheetColumns = 1L << 14;  // 16,384

// One export in the forms the clipboard offers. The plain text is the
// reference; the typed forms are read back out of it, so that they hold
// exactly the rows and cells a paste of the plain text gives: a TAB or line
// break inside a sheet cell splits it in every form alike. Each typed form
// says of every cell whether it is text, a number or a date, so that no text
// becomes a formula or a link in the spreadsheet that reads it, and every
// table has them, so that no paste goes through a spreadsheet's text import.
// A character a typed form cannot carry goes there as its control picture
// (U+2400 + the byte, U+2421 for DEL): NUL and ESC in SYLK, every C0 control
// and DEL in Gnumeric's XML; the plain text keeps every byte. A date a
// spreadsheet would show as another day goes to it as its text (Calc: before
// 1582-10-15; Gnumeric: before 1900-03-01). Of a table larger than a
// spreadsheet holds the typed forms carry the top left kSpreadsheetRows by
// kSpreadsheetColumns; of one whose typed forms would together pass
// TypedFormsBudget, the rows before the one that passes it. TypedFormsCut()
// says so; the plain text is always whole.
struct ClipboardForms {
    std::string plain;                 // SheetClipboardText in UTF-8
    std::vector<ClipboardForm> typed;  // SYLK, then Gnumeric's XML
    long rows = 0;                     // lines of the plain text
    long columns = 0;                  // cells of its longest line
    long typedRows = 0;                // the rows and columns the typed forms carry
    long typedColumns = 0;
    bool TypedFormsCut() const { return typedRows < rows || typedColumns < columns; }
};

// The most bytes the typed forms take together, for a plain text of
// plainBytes from sheetCells non-empty sheet cells: each sheet cell came with
// its markup in the page, but a sheet cell split by TABs and line breaks into
// many tiny ones would otherwise cost tens of bytes per byte of the page in
// the typed forms, and as much again in the clipboard's copies of them.
constexpr std::size_t TypedFormsBudget(std::size_t plainBytes, std::size_t sheetCells) {
    return 4 * plainBytes + 80 * sheetCells + (1u << 20);
}

ClipboardForms SheetClipboardForms(const Sheet& sheet);

// What one cell (UTF-8, without TAB or line breaks) is in the typed forms.
struct TypedCell {
    enum Kind { Empty, Text, Number, Date };
    Kind kind;
    // Text: the cell as it stands. Number: the value in C notation, without
    // thousands separators or a plus sign ("-1234.5"). Date: yyyy-mm-dd.
    std::string value;
    // Date: days since 1899-12-30, the serial number both spreadsheets use.
    long serial = 0;
};

// A valid year/month/day date in digits ("2008/5/2") is a date; an optional
// sign, digits with or without groups of thousands ("2,285") and an optional
// fraction make a number of at most 15 digits; anything else but the empty
// cell is text.
TypedCell TypeCell(std::string_view cell);

}  // namespace tolvik
