/*
 * Builds the price page from the code and dates alone: no price is stored, so the same query gives
 * the same page each time. ParseQuoteQuery turns parameters into a checked query, and SamplePage
 * lists its weekdays and joins Head, Table and Foot. Table asks PricesOn for each day's figures.
 * The text is UTF-8 until the finished page is converted in one step.
 */
#include "server/samplepage.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/encoding/codepage.h"

namespace sample {
namespace {

using tolvik::Date;
using tolvik::Text;

// Scatters the bits so that neighbouring codes or days get unrelated values. Every step can be
// undone modulo 2^64, so different inputs never share a result. Changing a constant changes the
// prices of every page.
std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb3f97a4fe63bULL;
    return x ^ (x >> 33);
}

// 1234567 becomes "1,234,567".
std::string Grouped(long long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits remains: with seven digits, before indexes
        // 1 and 4. The sign is added afterwards, so it never counts as a digit.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

struct Prices {
    long long open, high, low, close, volume, adjusted;
};

// Prices for a code on a day: a slow wave around a level that depends on the
// code, with noise that depends on the day.
Prices PricesOn(int code, std::int32_t day) {
    // The level lies between 200 and 9999, and the wave scales it by 0.8 to 1.2, so even the
    // lowest price stays well above zero.
    const double level = 200.0 + static_cast<double>(Mix(static_cast<std::uint64_t>(code)) % 9800);
    const double wave = 1.0 + 0.15 * std::sin(day / 23.0 + code % 7) + 0.05 * std::sin(day / 5.0);
    // Code and day fill separate halves of the input, so no two pairs collide. The cast of day to
    // 32 unsigned bits keeps a negative day from spilling into the code's half.
    const std::uint64_t noise = Mix((static_cast<std::uint64_t>(static_cast<std::uint32_t>(code)) << 32) ^
                                    static_cast<std::uint32_t>(day));
    const auto close = static_cast<long long>(level * wave);
    // From 10 below to 10 above the close. The remainder is made signed before the subtraction,
    // which would otherwise wrap around below zero.
    const long long open = close + static_cast<long long>(noise % 21) - 10;
    // High and low start from the outer of open and close and move outwards by 0 to 14, so low <=
    // open, close <= high on every day.
    const long long high = std::max(open, close) + static_cast<long long>((noise >> 8) % 15);
    const long long low = std::min(open, close) - static_cast<long long>((noise >> 16) % 15);
    const long long volume = 1000 * (1 + static_cast<long long>((noise >> 24) % 5000));
    return {open, high, low, close, volume, close};
}

// The second remainder keeps days before day 0 in the range 0 to 6: day -1 gives 6, a Friday. Day
// 2, 1 January 1900, gives 2, a Monday.
bool IsWeekday(std::int32_t day) {
    // Day 0, 30 December 1899, was a Saturday.
    const int weekday = ((day % 7) + 7) % 7;  // 0 Saturday, 1 Sunday
    return weekday >= 2;
}

std::string DateText(const Date& d) {
    return std::to_string(d.year) + "年" + std::to_string(d.month) + "月" + std::to_string(d.day) + "日";
}

// Leaves the body element open for Foot to close. The charset it declares becomes true only once
// the page has gone through Utf8ToAnsi.
std::string Head(int code) {
    return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">\n"
           "<title>" + std::to_string(code) + " - 時系列 - サンプル株価</title>\n</head>\n<body>\n"
           "<div class=\"nav\"><a href=\"/\">トップ</a> | <a href=\"/market\">市場概況</a> | "
           "<a href=\"/ranking\">ランキング</a> | <small>ログイン</small></div>\n"
           "<h1>" + std::to_string(code) + " 時系列データ</h1>\n"
           "<p class=\"notice\"><b>サンプルデータ</b>：この価格は試験用に生成した架空の値です。</p>\n";
}

std::string Foot() {
    return "<p><small>株価は20分以上遅れて表示されます。</small></p>\n"
           "<p><small>※調整後終値は株式分割などを考慮した値です。</small> <b>注意</b></p>\n"
           "<div class=\"footer\"><small>/////////////</small> サンプル株価サーバー</div>\n</body>\n</html>\n";
}

// Rows follow the order of days; an empty list leaves the heading row alone. The same flag governs
// headings and cells, which keeps them at five columns for an index code and seven otherwise.
std::string Table(int code, const std::vector<std::int32_t>& days) {
    const bool volume = !IsIndexCode(code);
    std::string html = "<table class=\"prices\" border=\"1\" cellpadding=\"2\">\n<tr>";
    const char* heads[] = {"日付", "始値", "高値", "安値", "終値"};
    for (const char* h : heads) html += std::string("<th><small>") + h + "</small></th>";
    if (volume) html += "<th><small>出来高</small></th><th><small>調整後終値*</small></th>";
    html += "</tr>\n";
    for (const std::int32_t day : days) {
        const Prices p = PricesOn(code, day);
        html += "<tr align=\"right\"><td><small>" + DateText(tolvik::DecodeDate(day)) + "</small></td>";
        html += "<td><small>" + Grouped(p.open) + "</small></td>";
        html += "<td><small>" + Grouped(p.high) + "</small></td>";
        html += "<td><small>" + Grouped(p.low) + "</small></td>";
        html += "<td><small><b>" + Grouped(p.close) + "</b></small></td>";
        if (volume) {
            html += "<td><small>" + Grouped(p.volume) + "</small></td>";
            html += "<td><small>" + Grouped(p.adjusted) + "</small></td>";
        }
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

// A missing key and a value that is no number both give nothing, so callers need one check.
std::optional<int> Number(const std::multimap<std::string, std::string>& params, const char* key) {
    const auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    return tolvik::TryStrToInt(it->second);
}

std::optional<Date> DateOf(const std::multimap<std::string, std::string>& params, const char* m, const char* d,
                           const char* y) {
    const auto month = Number(params, m), day = Number(params, d), year = Number(params, y);
    if (!month || !day || !year) return std::nullopt;
    // Any year is a date here; which years the server serves is its own rule.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = *year % 4 == 0 && (*year % 100 != 0 || *year % 400 == 0);
    // The month is checked first because it indexes kDays. 29 February passes in 2000 and 2008 but
    // not in 1900, which 100 divides and 400 does not.
    if (*month < 1 || *month > 12 || *day < 1 || *day > kDays[*month - 1] + (*month == 2 && leap ? 1 : 0))
        return std::nullopt;
    return Date{*year, *month, *day};
}

}  // namespace

std::optional<QuoteQuery> ParseQuoteQuery(const std::multimap<std::string, std::string>& params) {
    const auto code = Number(params, "s");
    const auto start = DateOf(params, "a", "b", "c");
    const auto end = DateOf(params, "d", "e", "f");
    if (!code || !start || !end) return std::nullopt;
    return QuoteQuery{*code, *start, *end};
}

bool IsIndexCode(int code) { return 998000 <= code && code <= 998999; }

Text SamplePage(const QuoteQuery& query) {
    std::string html = Head(query.code);
    if (query.code <= 0) {
        html += "<p>一致する銘柄は見つかりませんでした。</p>\n";
    } else {
        std::vector<std::int32_t> days;
        const std::int32_t first = tolvik::EncodeDate(query.start);
        // Counts down from the end date, so the newest day is the first row. A window of only a
        // weekend gives a table without price rows.
        for (std::int32_t day = tolvik::EncodeDate(query.end); day >= first; --day)
            if (IsWeekday(day)) days.push_back(day);
        html += Table(query.code, days);
    }
    return tolvik::Utf8ToAnsi(html + Foot());
}

Text SamplePageWithRows(int code, Date end, int rows) {
    std::vector<std::int32_t> days;
    // The size is cast to int so that a negative rows compares as less and gives no rows, instead
    // of turning into a huge unsigned number.
    for (std::int32_t day = tolvik::EncodeDate(end); static_cast<int>(days.size()) < rows; --day)
        if (IsWeekday(day)) days.push_back(day);
    return tolvik::Utf8ToAnsi(Head(code) + Table(code, days) + Foot());
}

}  // namespace sample
