#pragma once
// The application title.
#include <string>
#include <string_view>

#include "core/base/text.h"

namespace tolvik {

// The executable's file name without its directory and without everything
// from its first "." on; the first character kept, the rest in lower case.
std::string ApplicationTitle(std::string_view executablePath);

}  // namespace tolvik
