#pragma once
// Test helper: the CP932 bytes of a UTF-8 literal, so that tests can be
// written with readable Japanese text.
#include "core/encoding/codepage.h"

inline tolvik::Text Sjis(std::string_view utf8) { return tolvik::Utf8ToAnsi(utf8); }
