/*
 * Fetches one page through an automation object found by name, calling Open, Send and responseText
 * in the order that object demands. The address goes in as UTF-8 and the page comes back in CP932.
 */
#include "net/quoterequest.h"

#include "core/base/worker.h"
#include "core/encoding/codepage.h"
#include "net/automation.h"

namespace tolvik {

Text FetchQuotePage(std::string_view host, std::int32_t code, std::int32_t startMonth, std::int32_t startDay,
                    std::int32_t startYear, std::int32_t endMonth, std::int32_t endDay, std::int32_t endYear) {
    using ole::Variant;
    const auto http = ole::CreateOleObject("MSXML2.XMLHTTP");
    const Text address =
        QuoteAddress(host, code, startMonth, startDay, startYear, endMonth, endDay, endYear);
    const Variant open[] = {Variant::OfString("GET"), Variant::OfString(AnsiToUtf8(address)), Variant::Of(false)};
    ole::CallMember(*http, "Open", open);
    ole::CallMember(*http, "Send");
    Variant text = ole::CallMember(*http, "responseText");
    // Anything but a string gives an empty page, not an error.
    if (text.type != Variant::Type::String) return Text();
    BeginStep("convert");
    return Utf8ToAnsi(std::move(text.string));
}

}  // namespace tolvik
