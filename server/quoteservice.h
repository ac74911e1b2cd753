#pragma once
// What the sample quote server answers to a GET: the page of /t for a valid
// query, a one-line explanation otherwise. No networking here.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/samplepage.h"

namespace sample {

struct Reply {
    int status;
    std::string contentType;
    std::string body;
};

// The query of a request target (after "?"): key=value pairs split at "&",
// percent escapes and "+" decoded; empty pairs are skipped.
std::multimap<std::string, std::string> ParseQueryString(std::string_view query);

// Why a query's date window is refused (more than 10 years, a year outside
// 1900 to 2100, the end before the start), as a one-line text, or nothing
// when it is served.
std::optional<std::string> DateWindowProblem(const QuoteQuery& query);

// The reply to a GET of `target` (path and query).
Reply Answer(std::string_view target);

}  // namespace sample
