#pragma once
// Conversions between texts, integers and dates.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/text.h"

namespace tolvik {

// Scans the whole of text as a 32-bit integer: leading spaces, then decimal
// digits with an optional sign, or a hexadecimal number after "$", "x", "X",
// "0x" or "0X" (at most 32 significant bits, taken as two's complement);
// nothing after the last digit. Anything else gives no value.
std::optional<std::int32_t> TryStrToInt(std::string_view text) noexcept;

// TryStrToInt for a text that must be a number: anything else raises
// EConvertError naming the whole text.
std::int32_t StrToInt(const Text& text);

// A calendar date of the Gregorian calendar.
struct Date {
    int year;
    int month;  // 1..12
    int day;    // 1..31
    bool operator==(const Date&) const = default;
};

// Day numbers count whole days from 30 December 1899 (day 0).
std::int32_t EncodeDate(const Date& date);
Date DecodeDate(std::int32_t dayNumber);

// Today's date on the local clock, as a day number.
std::int32_t CurrentDate();

}  // namespace tolvik
