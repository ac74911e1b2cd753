#pragma once
// Helpers for GUI tests: answering modal boxes as a person would.
#include <QString>
#include <functional>

class QMessageBox;

struct SeenBox {
    bool seen = false;
    QString title;
    QString text;
    int icon = -1;  // QMessageBox::Icon
    int buttons = 0;
    bool applicationModal = false;
};

// Runs action; every modal message box it opens is read into the result and
// answered with its OK button. Fails the test when no box comes up.
SeenBox AnswerNextBox(const std::function<void()>& action);
