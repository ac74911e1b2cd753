#pragma once
// The request for the quote server's historical price page.
#include <cstdint>
#include <string_view>

#include "core/base/text.h"
#include "core/quote/quoteaddress.h"

namespace tolvik {

// The host (optionally host:port) of the quote server this build asks.
std::string_view DefaultQuoteHost();

// Downloads the page for a code and a date window with one GET through the
// "MSXML2.XMLHTTP" object and returns its text in CP932. The object lives
// only for the call. An error status is no failure: its body is the page.
// A plain blocking call; on a worker (core/base/worker.h) it ends with EAbort
// once its work is given up.
Text FetchQuotePage(std::string_view host, std::int32_t code, std::int32_t startMonth, std::int32_t startDay,
                    std::int32_t startYear, std::int32_t endMonth, std::int32_t endDay, std::int32_t endYear);

}  // namespace tolvik
