#pragma once
// Bytes written as hexadecimal pairs, for failure messages about encodings.
#include <cstdio>
#include <string>
#include <string_view>

inline std::string Hex(std::string_view s) {
    std::string h;
    char b[4];
    for (const char c : s) {
        std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(c));
        h += b;
    }
    return h;
}
