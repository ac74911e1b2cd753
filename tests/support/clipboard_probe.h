#pragma once
// The X clipboard as another program sees it, through xclip. The calls keep
// the event loop turning, so that this process can answer for the clipboard
// it owns.
#include <QByteArray>
#include <QString>
#include <optional>

// The clipboard's text, or nothing when no program offers any.
std::optional<QString> ClipboardSeenByAnotherProgram();

// The bytes the clipboard's owner serves for one target (such as "TARGETS",
// "text/rtf"), or nothing when it serves none.
std::optional<QByteArray> ClipboardTargetSeenByAnotherProgram(const QString& target);

// Another program puts text on the clipboard and serves it to one reader.
void ClipboardSetByAnotherProgram(const QString& text);
