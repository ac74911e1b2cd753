#pragma once
// The page readers written the plain way: every step copies the rest of the
// text and every search starts from its beginning. Slow, but a line-by-line
// reading of the rules; the product's readers must match it byte for byte.
#include "core/base/text.h"
#include "core/sheet/sheet.h"

namespace reference {

tolvik::Text ReadHeaderRow(tolvik::Sheet& sheet, bool& hasVolume, tolvik::Text page);
void ReadPriceRows(tolvik::Sheet& sheet, bool hasVolume, tolvik::Text text);

}  // namespace reference
