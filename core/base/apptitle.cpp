/*
 * Cuts a path down to a title: "/opt/TOLVIK.bin" gives "Tolvik".
 */
#include "core/base/apptitle.h"

namespace tolvik {

std::string ApplicationTitle(std::string_view executablePath) {
    const auto slash = executablePath.rfind('/');
    std::string_view name = slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    // A name such as ".cfg" leaves nothing, and front() needs a character.
    if (name.empty()) return {};
    return name.front() + AsciiLower(name.substr(1));
}

}  // namespace tolvik
