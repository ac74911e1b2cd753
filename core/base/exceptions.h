#pragma once
// The one exception family of Tolvik. Every failure travels as one of these,
// carrying a message in the ANSI code page that a person can read; the GUI
// boundary shows it in the error box.
#include <cstdint>
#include <exception>

#include "core/base/text.h"

namespace tolvik {

class Exception : public std::exception {
public:
    explicit Exception(Text message) : message_(std::move(message)) {}
    const Text& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Text message_;
};

// Ends a command quietly: the user gave it up (the window is closing), so
// there is nothing to report.
class EAbort : public Exception {
public:
    EAbort() : Exception(Text()) {}
};

// A text that is no number, and the like.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A late-bound object does not know a member name.
class EOleError : public Exception {
public:
    using Exception::Exception;
};

// A late-bound call failed with a result code.
class EOleSysError : public EOleError {
public:
    EOleSysError(Text message, std::int32_t errorCode)
        : EOleError(std::move(message)), errorCode_(errorCode) {}
    std::int32_t ErrorCode() const noexcept { return errorCode_; }

private:
    std::int32_t errorCode_;
};

// A late-bound call failed and the object described the error itself.
class EOleException : public EOleSysError {
public:
    EOleException(Text message, std::int32_t errorCode, Text source, Text helpFile,
                  int helpContext)
        : EOleSysError(std::move(message), errorCode),
          source_(std::move(source)),
          helpFile_(std::move(helpFile)),
          helpContext_(helpContext) {}
    const Text& Source() const noexcept { return source_; }
    const Text& HelpFile() const noexcept { return helpFile_; }
    int HelpContext() const noexcept { return helpContext_; }

private:
    Text source_;
    Text helpFile_;
    int helpContext_;
};

}  // namespace tolvik
