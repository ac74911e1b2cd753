#include "sheet/clipboardtext.h"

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

}  // namespace tolvik
