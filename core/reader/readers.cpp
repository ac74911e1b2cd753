#include "core/reader/readers.h"

#include <string_view>

#include "core/base/cancel.h"
#include "core/reader/pagescan.h"

namespace tolvik {
namespace {

constexpr std::string_view kSmall = "<small>";
constexpr std::string_view kSmallEnd = "</small>";
constexpr std::string_view kBold = "<b>";
constexpr std::string_view kBoldEnd = "</b>";
constexpr std::string_view kTableEnd = "</table>";
constexpr std::string_view kDateHeader = "\x93\xFA\x95\x74</small>";  // 日付</small>
constexpr std::string_view kVolume = "\x8F\x6F\x97\x88\x8D\x82";      // 出来高
constexpr std::size_t npos = MarkerFinder::npos;

// The page seen as a text that begins at an offset and is cut shorter from
// the front as values are read from it.
class PageCursor {
public:
    explicit PageCursor(std::string_view page) : page_(page), nuls_(page) {}

    std::string_view Page() const { return page_; }
    std::size_t Offset() const { return offset_; }
    NulIndex& Nuls() { return nuls_; }

    // 1-based position of an offset found from here, 0 for none.
    long long PositionOf(std::size_t found) const {
        return found == npos ? 0 : static_cast<long long>(found - offset_) + 1;
    }

    // The text becomes its sub-string from 1-based position start on.
    void CutTo(long long start) {
        if (start < 1) start = 1;
        const std::size_t left = page_.size() - offset_;
        offset_ = static_cast<std::size_t>(start - 1) >= left ? page_.size()
                                                                : offset_ + static_cast<std::size_t>(start - 1);
    }

private:
    std::string_view page_;
    NulIndex nuls_;
    std::size_t offset_ = 0;
};

// One value between an opening and a closing marker, read from a cursor.
struct Value {
    long long position;  // of the opening marker in the text it was read from, or 0
    Text text;
};

Value ExtractAt(PageCursor& cursor, MarkerFinder& open, std::size_t openLength, MarkerFinder& close) {
    const std::size_t at = open.Find(cursor.Offset());
    if (at == npos) return {0, {}};
    const std::size_t inner = at + openLength;
    const std::string_view page = cursor.Page();
    const std::size_t end = inner < page.size() ? close.Find(inner) : npos;
    const std::size_t stop = end == npos ? page.size() : end;
    return {cursor.PositionOf(at), inner < stop ? LargeCopy(page.substr(inner, stop - inner)) : Text()};
}

}  // namespace

Text ExtractBetween(Text text, Text startMarker, Text endMarker) {
    const std::size_t p = Pos(startMarker, text);
    if (p == 0) return {};
    const Text rest = Copy(text, static_cast<long long>(p + startMarker.size()), static_cast<long long>(text.size()));
    const std::size_t q = Pos(endMarker, rest);
    return q == 0 ? rest : Copy(rest, 1, static_cast<long long>(q) - 1);
}

Text NormalizeDateText(Text date) {
    Text result;
    const std::size_t n = date.size();
    result.reserve(n);
    for (std::size_t k = 0; k + 2 < n;) {
        const char c = date[k];
        if ('0' <= c && c <= '9') {
            result += c;
            k += 1;
        } else {
            result += '/';
            k += 2;
        }
    }
    return result;
}

std::size_t ReadHeaderRowAt(Sheet& sheet, bool& hasVolume, std::string_view page) {
    const std::size_t p = Pos(kDateHeader, page);
    if (p == 0) return kNoTable;
    sheet.SetCell(1, 1, Copy(page, static_cast<long long>(p), 4));
    hasVolume = true;

    PageCursor rest(page);
    rest.CutTo(static_cast<long long>(p) + 4);
    MarkerFinder open(page, kSmall, rest.Nuls());
    MarkerFinder close(page, kSmallEnd, rest.Nuls());
    // Header cells advance to where the cell's "<small>" began plus the length
    // of its text, not past the cell; the next search still finds the next one.
    const auto advance = [&](const Value& h) {
        rest.CutTo(h.position + static_cast<long long>(h.text.size()));
    };
    for (int k = 1; k <= 5; ++k) {
        Value h = ExtractAt(rest, open, kSmall.size(), close);
        if (k == 5 && h.text != kVolume) {
            hasVolume = false;
            sheet.SetColCount(6);
            break;
        }
        advance(h);
        sheet.SetCell(k + 1, 1, std::move(h.text));
    }
    if (hasVolume) advance(ExtractAt(rest, open, kSmall.size(), close));
    return rest.Offset();
}

Text ReadHeaderRow(Sheet& sheet, bool& hasVolume, Text page) {
    const std::size_t rest = ReadHeaderRowAt(sheet, hasVolume, page);
    if (rest == kNoTable) return {};
    page.erase(0, rest);
    return page;
}

void ReadPriceRows(Sheet& sheet, bool hasVolume, Text text) { ReadPriceRowsIn(sheet, hasVolume, text); }

void ReadPriceRowsIn(Sheet& sheet, bool hasVolume, std::string_view text) {
    PageCursor cursor(text);
    MarkerFinder small(text, kSmall, cursor.Nuls());
    MarkerFinder smallEnd(text, kSmallEnd, cursor.Nuls());
    MarkerFinder bold(text, kBold, cursor.Nuls());
    MarkerFinder boldEnd(text, kBoldEnd, cursor.Nuls());
    MarkerFinder tableEnd(text, kTableEnd, cursor.Nuls());

    struct Column {
        MarkerFinder& open;
        std::size_t openLength;
        MarkerFinder& close;
        int sheetColumn;  // 0: read and dropped
    };
    const Column columns[] = {
        {small, kSmall.size(), smallEnd, 1}, {small, kSmall.size(), smallEnd, 2},
        {small, kSmall.size(), smallEnd, 3}, {small, kSmall.size(), smallEnd, 4},
        {bold, kBold.size(), boldEnd, 5},    {small, kSmall.size(), smallEnd, 6},
        {small, kSmall.size(), smallEnd, 0},
    };
    const int valuesPerRow = hasVolume ? 7 : 5;

    CancelPoints cancel;
    for (int r = sheet.RowCount();; ++r) {
        cancel.At(cursor.Offset());
        sheet.SetRowCount(r);
        if (!hasVolume) sheet.SetColCount(6);
        // The table ends where no "<small>" is left before "</table>": what
        // follows the table is no price row.
        const std::size_t end = tableEnd.Find(cursor.Offset());
        const std::size_t first = small.Find(cursor.Offset());
        if (end == npos || first == npos || first >= end) return;
        const long long t = cursor.PositionOf(end);

        long long p = 0;
        for (int i = 0; i < valuesPerRow; ++i) {
            const Column& column = columns[i];
            Value v = ExtractAt(cursor, column.open, column.openLength, column.close);
            p = v.position;
            cursor.CutTo(v.position + static_cast<long long>(v.text.size() + column.openLength));
            if (i == 0) v.text = NormalizeDateText(std::move(v.text));
            if (column.sheetColumn != 0) sheet.SetCell(column.sheetColumn, r, std::move(v.text));
        }
        if (!(p < t)) return;
    }
}

}  // namespace tolvik
