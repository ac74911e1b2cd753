#include "core/reader/readers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/base/cancel.h"

namespace tolvik {
namespace {

constexpr std::string_view kSmall = "<small>";
constexpr std::string_view kSmallEnd = "</small>";
constexpr std::string_view kBold = "<b>";
constexpr std::string_view kBoldEnd = "</b>";
constexpr std::string_view kTableEnd = "</table>";
constexpr std::string_view kDateHeader = "\x93\xFA\x95\x74</small>";  // 日付</small>
constexpr std::string_view kVolume = "\x8F\x6F\x97\x88\x8D\x82";      // 出来高
constexpr std::size_t npos = std::string_view::npos;

// Where a marker next stands in a text that begins at an offset of the page,
// an offset that only moves forward. Each search goes on from the answer
// before, so a reader walking through the page reads its bytes once per
// marker, however often it asks: the end of the table, far ahead, is found
// once, not once per row.
class MarkerSearch {
public:
    // marker: not empty, without NUL, its first byte outside the lead-byte
    // ranges.
    MarkerSearch(std::string_view page, std::string_view marker) : page_(page), marker_(marker) {}

    // Offset of the first occurrence in the text page[from..] as Pos reads
    // that text (up to its first NUL, none on a trail byte), or npos.
    std::size_t Find(std::size_t from);

private:
    std::size_t Search(std::size_t from, std::size_t at);
    std::size_t Next(std::size_t at) const;

    std::string_view page_;
    std::string_view marker_;
    // The answer before, for the text that began at from_ and ends at end_
    // (its first NUL, or the page's end): no occurrence in [from_, found_)
    // reads as one there; found_ is npos when none does.
    std::size_t from_ = npos;
    std::size_t found_ = npos;
    std::size_t end_ = 0;
};

std::size_t MarkerSearch::Find(std::size_t from) {
    if (from == from_) return found_;
    const std::size_t known = found_ != npos ? found_ : end_;
    if (from_ == npos || from < from_ || from > known) return Search(from, from);
    // A later start changes how an occurrence reads only where it cuts into
    // the lead bytes in front of it: for the occurrence right after the lead
    // bytes the text now begins with. Every other one reads as before.
    std::size_t after = from;
    while (after < known && IsLeadByte(static_cast<unsigned char>(page_[after]))) ++after;
    from_ = from;
    if (after + marker_.size() > end_ || page_.compare(after, marker_.size(), marker_) != 0) return found_;
    if ((after - from) % 2 == 0) return found_ = after;
    return after == found_ ? Search(from, after + 1) : found_;
}

// The first occurrence from at on that reads as one in the text that begins
// at from; the bytes from `from` up to at hold none.
std::size_t MarkerSearch::Search(std::size_t from, std::size_t at) {
    if (from_ == npos || from < from_ || from > end_) {
        const void* nul = from < page_.size() ? std::memchr(page_.data() + from, '\0', page_.size() - from) : nullptr;
        end_ = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - page_.data()) : page_.size();
    }
    from_ = from;
    // Most searches end within a few bytes; one past many occurrences on
    // trail bytes looks at the flag as it goes.
    CancelPoints cancel(kCancelCheckBytes);
    for (;; at = found_ + 1) {
        cancel.At(at - from);
        found_ = Next(at);
        if (found_ == npos || !IsTrailByteAt(page_, found_, from)) return found_;
    }
}

// The first occurrence from at on before end_, or npos. Most lie a few bytes
// on (the next value's marker), where std::search, a plain loop, is
// quickest; farther on (the end of the table) memmem is, whose setup costs
// more than a short search.
std::size_t MarkerSearch::Next(std::size_t at) const {
    constexpr std::size_t kNear = 64;
    if (at >= end_) return npos;
    const std::size_t nearEnd = std::min(end_, at + kNear + marker_.size() - 1);
    const auto begin = page_.begin();
    if (const auto hit = std::search(begin + at, begin + nearEnd, marker_.begin(), marker_.end()); hit != begin + nearEnd)
        return static_cast<std::size_t>(hit - begin);
    if (nearEnd == end_) return npos;
    const std::size_t far = at + kNear;
    const void* hit = memmem(page_.data() + far, end_ - far, marker_.data(), marker_.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - page_.data()) : npos;
}

// The page seen as a text that begins at an offset and is cut shorter from
// the front as values are read from it.
class PageCursor {
public:
    explicit PageCursor(std::string_view page) : page_(page) {}

    std::string_view Page() const { return page_; }
    std::size_t Offset() const { return offset_; }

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
    std::size_t offset_ = 0;
};

// One value between an opening and a closing marker, read from a cursor.
struct Value {
    long long position;  // of the opening marker in the text it was read from, or 0
    Text text;
};

Value ExtractAt(PageCursor& cursor, MarkerSearch& open, std::size_t openLength, MarkerSearch& close) {
    const std::size_t at = open.Find(cursor.Offset());
    if (at == npos) return {0, {}};
    const std::size_t inner = at + openLength;
    const std::string_view page = cursor.Page();
    const std::size_t end = inner < page.size() ? close.Find(inner) : npos;
    const std::size_t stop = end == npos ? page.size() : end;
    return {cursor.PositionOf(at), inner < stop ? Text(page.substr(inner, stop - inner)) : Text()};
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

Text ReadHeaderRow(Sheet& sheet, bool& hasVolume, Text page) {
    const std::size_t p = Pos(kDateHeader, page);
    if (p == 0) return {};
    sheet.SetCell(1, 1, Copy(page, static_cast<long long>(p), 4));
    hasVolume = true;

    PageCursor rest(page);
    rest.CutTo(static_cast<long long>(p) + 4);
    MarkerSearch open(page, kSmall);
    MarkerSearch close(page, kSmallEnd);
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
    page.erase(0, rest.Offset());
    return page;
}

void ReadPriceRows(Sheet& sheet, bool hasVolume, Text text) {
    PageCursor cursor(text);
    MarkerSearch small(text, kSmall);
    MarkerSearch smallEnd(text, kSmallEnd);
    MarkerSearch bold(text, kBold);
    MarkerSearch boldEnd(text, kBoldEnd);
    MarkerSearch tableEnd(text, kTableEnd);

    struct Column {
        MarkerSearch& open;
        std::size_t openLength;
        MarkerSearch& close;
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
