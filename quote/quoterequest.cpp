/*
 * Builds the address of a quote page from a host, a code and a date range, and fetches that page
 * with one blocking GET through an automation object. Text here is in the ANSI code page, so it is
 * converted on the way out and back.
 */
#include "quote/quoterequest.h"

#include "platform/automation.h"
#include "platform/codepage.h"

#ifndef TOLVIK_QUOTE_HOST
#define TOLVIK_QUOTE_HOST "127.0.0.1:8407"
#endif

namespace tolvik {

std::string_view DefaultQuoteHost() { return TOLVIK_QUOTE_HOST; }

Text QuoteAddress(std::string_view host, std::int32_t code, std::int32_t startMonth, std::int32_t startDay,
                  std::int32_t startYear, std::int32_t endMonth, std::int32_t endDay, std::int32_t endYear) {
    Text address = "http://";
    address += host;
    // The code goes in twice, as s and z, and numbers are not padded: 4 January gives
    // "&&a=1&&b=4".
    address += "/t?s=" + IntToStr(code);
    address += "&&a=" + IntToStr(startMonth);
    address += "&&b=" + IntToStr(startDay);
    address += "&&c=" + IntToStr(startYear);
    address += "&&d=" + IntToStr(endMonth);
    address += "&&e=" + IntToStr(endDay);
    address += "&&f=" + IntToStr(endYear);
    address += "&&g=d&&q=t&&y=0&&z=" + IntToStr(code);
    address += "&&x=.csv";
    return address;
}

Text FetchQuotePage(std::string_view host, std::int32_t code, std::int32_t startMonth, std::int32_t startDay,
                    std::int32_t startYear, std::int32_t endMonth, std::int32_t endDay, std::int32_t endYear) {
    using ole::Variant;
    const auto http = ole::CreateOleObject("MSXML2.XMLHTTP");
    const Text address =
        QuoteAddress(host, code, startMonth, startDay, startYear, endMonth, endDay, endYear);
    // False makes the request synchronous: Send returns with the reply complete, so responseText
    // can be read straight after it.
    const Variant open[] = {Variant::OfString("GET"), Variant::OfString(AnsiToUtf8(address)), Variant::Of(false)};
    ole::CallMember(*http, "Open", open);
    ole::CallMember(*http, "Send");
    Variant text = ole::CallMember(*http, "responseText");
    // A result of another type becomes empty text.
    return text.type == Variant::Type::String ? Utf8ToAnsi(std::move(text.string)) : Text();
}

}  // namespace tolvik
