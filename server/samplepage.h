#pragma once
// Historical price pages of the sample quote server: Shift_JIS HTML in the
// layout of a real quote site, with synthetic prices that depend only on the
// code and the date.
#include <map>
#include <optional>
#include <string>

#include "core/base/convert.h"
#include "core/base/text.h"

namespace sample {

struct QuoteQuery {
    int code;
    tolvik::Date start;
    tolvik::Date end;
};

// Reads the query of a /t request: s (code), a/b/c (start month, day, year),
// d/e/f (end month, day, year). Nothing when a value is missing, not a
// number, or no date of the calendar (the year itself is not checked).
std::optional<QuoteQuery> ParseQuoteQuery(const std::multimap<std::string, std::string>& params);

// Index codes (998000 to 998999) have no volume column.
bool IsIndexCode(int code);

// The page for a query, in CP932. A code of 0 or below gives a page without
// a price table.
tolvik::Text SamplePage(const QuoteQuery& query);

// A page with exactly `rows` weekday rows ending at `end`.
tolvik::Text SamplePageWithRows(int code, tolvik::Date end, int rows);

}  // namespace sample
