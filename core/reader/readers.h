#pragma once
// Reading the price table out of the quote page's text.
#include "core/base/text.h"
#include "core/sheet/sheet.h"

namespace tolvik {

// The text between the first start marker and the next end marker after it;
// everything after the start marker when no end marker follows; empty when
// there is no start marker.
Text ExtractBetween(Text text, Text startMarker, Text endMarker);

// "2008年1月4日" becomes "2008/1/4": digits are copied, any other byte and the
// byte after it become one "/", and the last two bytes are dropped.
Text NormalizeDateText(Text date);

// Finds the header row, writes the header names into row 1, decides
// hasVolume (narrowing the sheet to six columns without a volume column) and
// returns the page after the header row; empty when the page has no table.
Text ReadHeaderRow(Sheet& sheet, bool& hasVolume, Text page);

// Reads the price rows from the text ReadHeaderRow returned into the rows
// from RowCount on, raising RowCount before each row so that the row before
// shows; stops at the end of the table.
void ReadPriceRows(Sheet& sheet, bool hasVolume, Text text);

}  // namespace tolvik
