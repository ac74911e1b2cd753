#pragma once
#include "platform/text.h"
#include "sheet/sheet.h"

namespace tolvik {

// The visible table without its labels as tab-separated lines: rows 1 to
// RowCount-1, columns 1 to ColCount-1, TAB between cells, CR LF between lines,
// nothing after the last cell. Cell bytes are copied as they stand.
Text SheetClipboardText(const Sheet& sheet);

}  // namespace tolvik
