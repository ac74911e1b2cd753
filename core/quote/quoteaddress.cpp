/*
 * Appends the pieces to one string in a fixed order, with host and numbers taken as given, so
 * checking them is the caller's part.
 */
#include "core/quote/quoteaddress.h"

namespace tolvik {

Text QuoteAddress(std::string_view host, std::int32_t code, std::int32_t startMonth, std::int32_t startDay,
                  std::int32_t startYear, std::int32_t endMonth, std::int32_t endDay, std::int32_t endYear) {
    Text address = "http://";
    address += host;
    address += "/t?s=" + IntToStr(code);
    // No month is shifted: 1 gives "&&a=1", so the caller picks the numbering.
    address += "&&a=" + IntToStr(startMonth);
    address += "&&b=" + IntToStr(startDay);
    address += "&&c=" + IntToStr(startYear);
    address += "&&d=" + IntToStr(endMonth);
    address += "&&e=" + IntToStr(endDay);
    address += "&&f=" + IntToStr(endYear);
    // Only z varies here; g, q and y are fixed.
    address += "&&g=d&&q=t&&y=0&&z=" + IntToStr(code);
    address += "&&x=.csv";
    return address;
}

}  // namespace tolvik
