#pragma once
// For the build-time programs that write look-up tables from this system's
// iconv: asking iconv about a few bytes at a time, from its initial state.
#include <errno.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tables {

// Stops the program (and the build) with a message naming it.
[[noreturn]] inline void Fail(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    std::exit(1);
}

inline std::string Hex(const std::string& s) {
    std::string h;
    char b[4];
    for (const char c : s) {
        std::snprintf(b, sizeof b, "%s%02X", h.empty() ? "" : " ", static_cast<unsigned char>(c));
        h += b;
    }
    return h;
}

// A code point as UTF-32LE, and back.
inline std::string Utf32(std::uint32_t c) {
    return {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8 & 0xFF), static_cast<char>(c >> 16 & 0xFF),
            static_cast<char>(c >> 24)};
}
inline std::uint32_t ReadUtf32(const std::string& s) {
    return static_cast<unsigned char>(s[0]) | static_cast<unsigned char>(s[1]) << 8 |
           static_cast<unsigned char>(s[2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

// What iconv does with a few bytes from the initial state: how many it takes,
// what it writes and its error (0 when it takes them all).
struct Answer {
    std::size_t taken;
    std::string out;
    int error;
    bool operator==(const Answer&) const = default;
};

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) Fail(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    Answer Ask(const std::string& in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[64];
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
        const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
        if (error != 0 && error != EILSEQ && error != EINVAL) Fail("unexpected iconv error on " + Hex(in));
        if (error == 0 && left != 0) Fail("iconv left bytes of " + Hex(in) + " without an error");
        return {static_cast<std::size_t>(src - in.data()), std::string(buffer, static_cast<std::size_t>(dst - buffer)),
                error};
    }

private:
    iconv_t cd_;
};

}  // namespace tables
