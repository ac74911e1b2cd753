#include "support/reference_reader.h"

#include "core/reader/readers.h"

using tolvik::Copy;
using tolvik::ExtractBetween;
using tolvik::Pos;
using tolvik::Text;

namespace reference {
namespace {
long long Len(const Text& t) { return static_cast<long long>(t.size()); }
long long PosOf(const Text& pattern, const Text& text) { return static_cast<long long>(Pos(pattern, text)); }
}  // namespace

Text ReadHeaderRow(tolvik::Sheet& sheet, bool& hasVolume, Text page) {
    const Text marker = "\x93\xFA\x95\x74</small>";
    const Text volume = "\x8F\x6F\x97\x88\x8D\x82";
    const long long p = PosOf(marker, page);
    // Without the marker neither the sheet nor hasVolume is changed.
    if (p == 0) return {};
    const Text dateHeader = Copy(page, p, 4);
    Text rest = Copy(page, p + 4, Len(page));
    sheet.SetCell(1, 1, dateHeader);
    hasVolume = true;
    for (int k = 1; k <= 5; ++k) {
        const long long q = PosOf("<small>", rest);
        const Text h = ExtractBetween(rest, "<small>", "</small>");
        // The fifth heading decides. If it isn't the volume heading, it is not stored and stays in
        // rest, and the sheet gets 6 columns.
        if (k == 5 && h != volume) {
            hasVolume = false;
            sheet.SetColCount(6);
            break;
        }
        sheet.SetCell(k + 1, 1, h);
        // The cut falls behind the start of the opening tag, so the next search finds the next
        // one: with q = 1 and a heading of 4 bytes, rest begins at "ll>".
        rest = Copy(rest, q + Len(h), Len(rest));
    }
    // With volume there is one more heading, which is passed over without being stored.
    if (hasVolume) {
        const long long q = PosOf("<small>", rest);
        const Text h = ExtractBetween(rest, "<small>", "</small>");
        rest = Copy(rest, q + Len(h), Len(rest));
    }
    return rest;
}

void ReadPriceRows(tolvik::Sheet& sheet, bool hasVolume, Text text) {
    struct Column {
        const char* open;
        const char* close;
        long long offset;
        int sheetColumn;
    };
    // The offset is the length of the opening tag, so the cut lands on the closing tag: p = 1 and
    // "100" give 1 + 3 + 7 = 11. Sheet column 0 marks a value that is read but not stored.
    const Column columns[] = {
        {"<small>", "</small>", 7, 1}, {"<small>", "</small>", 7, 2}, {"<small>", "</small>", 7, 3},
        {"<small>", "</small>", 7, 4}, {"<b>", "</b>", 3, 5},         {"<small>", "</small>", 7, 6},
        {"<small>", "</small>", 7, 0},
    };
    int r = sheet.RowCount();
    while (true) {
        sheet.SetRowCount(r);
        // Searched again for each row, because the cuts below shift all positions.
        const long long t = PosOf("</table>", text);
        // The end of the table: no "<small>" before "</table>".
        const long long first = PosOf("<small>", text);
        if (t == 0 || first == 0 || first >= t) {
            if (!hasVolume) sheet.SetColCount(6);
            return;
        }
        long long p = 0;
        for (int i = 0; i < 7; ++i) {
            const Column& c = columns[i];
            p = PosOf(c.open, text);
            Text v = ExtractBetween(text, c.open, c.close);
            text = Copy(text, p + Len(v) + c.offset, Len(text));
            if (i == 0) v = tolvik::NormalizeDateText(v);
            if (c.sheetColumn != 0) sheet.SetCell(c.sheetColumn, r, v);
            // Without volume a row ends after its fifth value.
            if (i == 4 && !hasVolume) {
                sheet.SetColCount(6);
                break;
            }
        }
        ++r;
        if (!(p < t)) return;
    }
}

}  // namespace reference
