#pragma once
// Text (CP932) as Qt's Unicode strings, for the Qt layer.
#include <QString>

#include "core/encoding/codepage.h"

namespace tolvik {

inline QString FromAnsi(const Text& text) {
    return text.empty() ? QString() : QString::fromStdString(AnsiToUtf8(text));
}

}  // namespace tolvik
