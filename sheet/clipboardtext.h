#pragma once
#include <string>
#include <string_view>

#include "platform/text.h"
#include "sheet/sheet.h"

namespace tolvik {

// The visible table without its labels as tab-separated lines: rows 1 to
// RowCount-1, columns 1 to ColCount-1, TAB between cells, CR LF between lines,
// nothing after the last cell. Cell bytes are copied as they stand.
Text SheetClipboardText(const Sheet& sheet);

// One export in the forms the clipboard offers. The plain text is the
// reference; the HTML and RTF tables are read back out of it, so that they
// hold exactly the rows and cells a paste of the plain text gives: a TAB or
// line break inside a sheet cell splits it in every form alike.
struct ClipboardForms {
    std::string plain;  // SheetClipboardText in UTF-8
    std::string html;   // UTF-8, one <table>
    std::string rtf;    // 7-bit ASCII, one table
};

ClipboardForms SheetClipboardForms(const Sheet& sheet);

// How one cell (UTF-8, without TAB or line breaks) stands in the rich forms:
// a valid year/month/day date in digits becomes yyyy-mm-dd, a number with
// thousands separators loses them ("2,285" -> "2285", so that a decimal-comma
// locale cannot misread it); any other text is returned unchanged.
std::string RichCellText(std::string_view cell);

}  // namespace tolvik
