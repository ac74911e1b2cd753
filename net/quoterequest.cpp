#include "net/quoterequest.h"

#include "core/base/exceptions.h"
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
    if (text.type != Variant::Type::String) return Text();
    // Converting a large page takes a while: the caller keeps serving its
    // wait meanwhile (on a worker already, it runs right there). A small one
    // takes less than starting a thread.
    constexpr std::size_t kConvertInPlace = 256u << 10;
    if (text.string.size() <= kConvertInPlace) return Utf8ToAnsi(std::move(text.string));
    Text page;
    if (!ole::RunWhileWaiting([&] { page = Utf8ToAnsi(std::move(text.string)); }, {}, "convert")) throw EAbort();
    return page;
}

}  // namespace tolvik
