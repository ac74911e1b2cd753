#pragma once
// The address of the quote server's historical price page.
#include <cstdint>
#include <string_view>

#include "core/base/text.h"

namespace tolvik {

// "http://" host "/t?s=" code "&&a=" start month ... "&&x=.csv": the numbers
// in plain decimal, the code under s and under z.
Text QuoteAddress(std::string_view host, std::int32_t code, std::int32_t startMonth, std::int32_t startDay,
                  std::int32_t startYear, std::int32_t endMonth, std::int32_t endDay, std::int32_t endYear);

}  // namespace tolvik
