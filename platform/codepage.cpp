#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace tolvik {
namespace {

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of in; calls skip(in, out) at each sequence iconv rejects,
    // which appends its replacement and returns how many input bytes to pass.
    template <typename Skip>
    std::string Run(std::string_view in, Skip skip) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.reserve(in.size() + in.size() / 2 + 16);
        char buffer[16384];
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        while (left > 0) {
            char* dst = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
            if (rc != static_cast<std::size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: a sequence the source charset rejects.
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            const std::size_t n = skip(std::string_view(src, left), out);
            src += n;
            left -= n;
        }
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        return out;
    }

private:
    iconv_t cd_;
};

// Length of the well-formed UTF-8 sequence at the start of s, or 0.
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    return n;
}

// One converter per direction and thread, opened on first use: the grid
// converts every cell it paints.
Iconv& Converter(const char* to, const char* from, std::unique_ptr<Iconv>& slot) {
    if (!slot) slot = std::make_unique<Iconv>(to, from);
    if (!slot->ok()) throw std::runtime_error("iconv lacks CP932");
    return *slot;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
    thread_local std::unique_ptr<Iconv> slot;
    return Converter("UTF-8", "CP932", slot).Run(ansi, [](std::string_view, std::string& out) {
        out += '?';
        return std::size_t{1};
    });
}

Text Utf8ToAnsi(std::string_view utf8) {
    thread_local std::unique_ptr<Iconv> slot;
    return Converter("CP932", "UTF-8", slot).Run(utf8, [](std::string_view rest, std::string& out) {
        out += '?';
        const std::size_t n = Utf8SequenceLength(rest);
        return n == 0 ? std::size_t{1} : n;
    });
}

bool DecodeToUtf8(std::string_view bytes, const char* charset, std::string& out) {
    Iconv cv("UTF-8", charset);
    if (!cv.ok()) return false;
    out = cv.Run(bytes, [](std::string_view, std::string& o) {
        o += "\xEF\xBF\xBD";
        return std::size_t{1};
    });
    return true;
}

}  // namespace tolvik
