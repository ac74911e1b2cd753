#pragma once
// Helpers for GUI tests: answering modal boxes as a person would. Each helper
// says whether the action it runs must bring up a box, and fails the test
// (at the caller's line) when that does not hold.
#include <QString>
#include <functional>

class QObject;

struct SeenBox {
    int count = 0;  // modal boxes the action brought up
    bool seen = false;
    QString title;
    QString text;
    int icon = -1;  // QMessageBox::Icon
    int buttons = 0;
    bool applicationModal = false;
    const QObject* parent = nullptr;           // the widget the box belongs to
    const QObject* transientParent = nullptr;  // the window system's window it stays above
};

// Runs action, which must bring up exactly one modal message box: reads the
// box into the result and answers it with its OK button. No box, more than
// one, or another kind of modal window fails the test.
SeenBox AnswerNextBox(const std::function<void()>& action, const char* file = __builtin_FILE(),
                      int line = __builtin_LINE());

// Runs action, which must bring up no modal window. One that comes up anyway
// fails the test and is answered, so that the test goes on.
void ExpectNoBox(const std::function<void()>& action, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE());
