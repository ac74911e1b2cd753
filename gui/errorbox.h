#pragma once
// The error box and the plain message dialog, and the one boundary through
// which every event handler runs: no exception may cross a Qt frame.
#include <QString>
#include <exception>
#include <utility>

#include "core/base/text.h"

class QWidget;

namespace tolvik {

// The text the error box shows: the message with "." appended when the
// message is not empty and its last byte is greater than ".".
Text ErrorBoxText(const Text& message);

// The application title of the running executable.
QString ApplicationTitleQ();

// The window the boxes belong to: they stay above it and are centred on it.
// Until one is set, or once it is gone, the boxes stand alone, centred on the
// screen.
void SetMessageOwner(QWidget* window);

// Modal for the whole application, with the application title as caption, one
// OK button and the stop icon; the message gets the "." rule.
void ShowErrorBox(const Text& message);

// The plain message dialog: no icon, one OK button, modal for the whole
// application.
void ShowMessage(const Text& message);

// Shows whatever is in flight in the error box. Call from a catch block only.
void ShowCurrentException() noexcept;

// Runs f; an exception that escapes it ends up in the error box.
template <typename F>
void RunGuarded(F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (...) {
        ShowCurrentException();
    }
}

// Wraps a handler for connect(): the slot runs it through RunGuarded.
template <typename F>
auto Guarded(F f) {
    return [f = std::move(f)]() mutable noexcept { RunGuarded(f); };
}

}  // namespace tolvik
