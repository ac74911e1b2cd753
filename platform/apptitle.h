#pragma once
// The application title and the text of the error box.
#include <string>
#include <string_view>

#include "platform/text.h"

namespace tolvik {

// The executable's file name without its directory and without everything
// from its first "." on; the first character kept, the rest in lower case.
std::string ApplicationTitle(std::string_view executablePath);

// The error box shows the message with "." appended when the message is not
// empty and its last byte is greater than ".".
Text ErrorBoxText(const Text& message);

}  // namespace tolvik
