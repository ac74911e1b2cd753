#include "support/reader_compare.h"

#include "core/reader/readers.h"
#include "core/sheet/sheet.h"
#include "support/reference_reader.h"

namespace {

template <typename Header, typename Rows>
ReadOutcome Read(const tolvik::Text& page, bool hasVolume, Header header, Rows rows) {
    tolvik::Sheet sheet(7, 2);
    ReadOutcome out;
    out.hasVolume = hasVolume;
    out.rest = header(sheet, out.hasVolume, page);
    rows(sheet, out.hasVolume, out.rest);
    out.rowCount = sheet.RowCount();
    out.colCount = sheet.ColCount();
    // The scan goes past the sheet's counts, so that a cell written outside them is compared too:
    // with 2 rows, r runs from 0 to 4.
    for (int r = 0; r <= sheet.RowCount() + 2; ++r)
        for (int c = 0; c <= 8; ++c)
            if (!sheet.GetCell(c, r).empty())
                out.cells.push_back(std::to_string(c) + "," + std::to_string(r) + "=" + sheet.GetCell(c, r));
    return out;
}

}  // namespace

ReadOutcome ReadWithProduct(const tolvik::Text& page, bool hasVolume) {
    return Read(page, hasVolume, tolvik::ReadHeaderRow, tolvik::ReadPriceRows);
}

ReadOutcome ReadWithReference(const tolvik::Text& page, bool hasVolume) {
    return Read(page, hasVolume, reference::ReadHeaderRow, reference::ReadPriceRows);
}
