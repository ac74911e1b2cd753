/*
 * Turns a request target into a reply in stages, each of which can end it: the path, the query's
 * parameters, the date window, then the page. Answer drives the stages and holds no state between
 * calls, so a reply depends on its target alone. A wrong path gives 404, and unreadable parameters
 * or a refused window give 400.
 */
#include "server/quoteservice.h"

#include <tuple>

#include "server/serverlimits.h"

namespace sample {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

// The -1 for any other character lets Decoded tell a non-digit from the digit 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41+b" becomes "A b"; a "%" without two hex digits stays as it is.
std::string Decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, "A". Decoded bytes are not read again, so "%2541"
            // becomes "%41".
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::multimap<std::string, std::string> ParseQueryString(std::string_view query) {
    std::multimap<std::string, std::string> params;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        // Decoding comes after the splitting, so an escaped "%26" or "%3D" stays part of its key
        // or value. Only the first "=" splits: "a=b=c" has the value "b=c", and "a" alone an empty
        // one.
        params.emplace(Decoded(pair.substr(0, eq)),
                       eq == std::string_view::npos ? std::string{} : Decoded(pair.substr(eq + 1)));
    }
    return params;
}

std::optional<std::string> DateWindowProblem(const QuoteQuery& query) {
    using namespace limits;
    const auto inRange = [](const tolvik::Date& d) { return kFirstYear <= d.year && d.year <= kLastYear; };
    if (!inRange(query.start) || !inRange(query.end))
        return "Bad request: dates must lie within the years " + std::to_string(kFirstYear) + " to " +
               std::to_string(kLastYear) + ".\n";
    const auto key = [](const tolvik::Date& d) { return std::tie(d.year, d.month, d.day); };
    if (key(query.end) < key(query.start))
        return std::string("Bad request: the end date (d, e, f) lies before the start date (a, b, c).\n");
    // May be no calendar date, which is harmless since it is only compared: from 29 February 2004
    // it is 29 February 2014, so 28 February 2014 passes and 1 March does not.
    const tolvik::Date last{query.start.year + kMaxWindowYears, query.start.month, query.start.day};
    if (key(query.end) > key(last))
        return "Bad request: one request may ask for at most " + std::to_string(kMaxWindowYears) + " years.\n";
    return std::nullopt;
}

Reply Answer(std::string_view target) {
    const std::size_t mark = target.find('?');
    // The match is exact, so "/t/" gets 404 too.
    if (target.substr(0, mark) != "/t") return {404, kPlainText, "Not found: this server serves /t only.\n"};
    const auto query =
        ParseQuoteQuery(ParseQueryString(mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1)));
    if (!query)
        return {400, kPlainText,
                "Bad request: /t needs s (code), a, b, c (start month, day, year) and d, e, f (end month, day, "
                "year) as decimal numbers forming valid dates.\n"};
    if (auto problem = DateWindowProblem(*query)) return {400, kPlainText, std::move(*problem)};
    return {200, "text/html; charset=Shift_JIS", SamplePage(*query)};
}

}  // namespace sample
