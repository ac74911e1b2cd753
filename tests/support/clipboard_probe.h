#pragma once
// The X clipboard as another program sees it, through xclip. The calls keep
// the event loop turning, so that this process can answer for the clipboard
// it owns.
#include <QString>
#include <optional>

// The clipboard's text, or nothing when no program offers any.
std::optional<QString> ClipboardSeenByAnotherProgram();

// Another program puts text on the clipboard and serves it to one reader.
void ClipboardSetByAnotherProgram(const QString& text);
