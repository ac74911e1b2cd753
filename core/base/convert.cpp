/*
 * Turns texts into 32-bit integers and dates into day numbers and back, without shared state.
 * TryStrToInt does the scanning, and StrToInt only adds the exception for a failed scan. The date
 * functions count years from 1 March, so that a leap day ends its year, and then shift to day 0;
 * CurrentDate feeds the local clock through EncodeDate.
 */
#include "core/base/convert.h"

#include <ctime>

#include "core/base/exceptions.h"

namespace tolvik {
namespace {

[[noreturn]] void NotANumber(const Text& text) {
    // "' は数値ではありません" in CP932.
    constexpr std::string_view kNotANumber =
        "' \x82\xCD\x90\x94\x92\x6C\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
    throw EConvertError("'" + text + Text(kNotANumber));
}

int HexDigit(char c) {
    if ('0' <= c && c <= '9') return c - '0';
    if ('a' <= c && c <= 'f') return c - 'a' + 10;
    if ('A' <= c && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int32_t> TryStrToInt(std::string_view text) noexcept {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;

    // A sign is not looked for here, so "-$10" goes to the decimal branch and fails at the "$".
    const bool hex = i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X' ||
                               (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')));
    if (hex) {
        i += text[i] == '0' ? 2 : 1;
        if (i == n) return std::nullopt;
        std::uint64_t value = 0;
        for (; i < n; ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(d);
            // Tested at each digit, so value cannot outgrow 64 bits however long the text;
            // "$FFFFFFFF" passes and becomes -1.
            if (value > 0xFFFFFFFFu) return std::nullopt;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == n) return std::nullopt;
    // The negative side reaches one further, so "-2147483648" is accepted and "2147483648" is not.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        if (!('0' <= c && c <= '9')) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::int32_t StrToInt(const Text& text) {
    const auto value = TryStrToInt(text);
    if (!value) NotANumber(text);
    return *value;
}

// Civil-date arithmetic after H. Hinnant's days_from_civil / civil_from_days,
// shifted so that 30 December 1899 is day 0.
namespace {
constexpr std::int64_t kUnixEpochDay = 25569;  // 1 January 1970
}

std::int32_t EncodeDate(const Date& date) {
    const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    // Rounds down for years before 0 too, which keeps yoe within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (date.month + 9) % 12;
    // The first term is the days before the month, counted from March (mp 0): April has (153 * 1 +
    // 2) / 5 = 31.
    const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int32_t>(era * 146097 + doe - 719468 + kUnixEpochDay);
}

Date DecodeDate(std::int32_t dayNumber) {
    const std::int64_t z = dayNumber - kUnixEpochDay + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing: the era's last day, doe 146096, gives 145999 / 365
    // = 399, where a plain division would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

std::int32_t CurrentDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return EncodeDate({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}

}  // namespace tolvik
