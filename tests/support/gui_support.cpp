/*
 * A timer looks for a modal window every 10 ms while the tested action runs, and answers what it
 * finds. This works because a modal box turns an event loop inside the action, and the timer fires
 * from that loop; the action itself is an ordinary blocking call. The two public helpers share
 * this run and differ only in which counts they report as failures.
 */
#include "support/gui_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace {

// Runs action while answering every modal window it opens: message boxes with
// OK as a person would, any other modal window by closing it.
SeenBox RunAnswering(const std::function<void()>& action, QStringList& others) {
    SeenBox seen;
    QTimer poll;
    poll.setInterval(10);
    // The lambda refers to locals of this function; the connection ends with poll, so it can't
    // outlive them.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            others << modal->metaObject()->className() + QStringLiteral(" \"") + modal->windowTitle() + '"';
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->done(QDialog::Rejected);
            else
                modal->close();
            return;
        }
        // Each box overwrites the fields below, so after two boxes count is 2 and the text is the
        // second one's.
        ++seen.count;
        seen.seen = true;
        // Everything is read before the answer, since answering may let the action destroy the
        // box.
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
        seen.parent = box->parentWidget();
        // A widget has no window handle until its native window is created.
        seen.transientParent = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
        // A click runs whatever is connected to the button; a box without OK is rejected instead,
        // so that the action can return.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->done(QDialog::Rejected);
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}

}  // namespace

// Without a box the result keeps its defaults, with seen false and icon -1.
SeenBox AnswerNextBox(const std::function<void()>& action, const char* file, int line) {
    QStringList others;
    const SeenBox seen = RunAnswering(action, others);
    if (seen.count == 0) ADD_FAILURE_AT(file, line) << "no message box came up";
    if (seen.count > 1)
        ADD_FAILURE_AT(file, line) << seen.count << " message boxes came up, the last: " << seen.text.toStdString();
    if (!others.isEmpty())
        ADD_FAILURE_AT(file, line) << "other modal windows came up: " << others.join(", ").toStdString();
    return seen;
}

void ExpectNoBox(const std::function<void()>& action, const char* file, int line) {
    QStringList others;
    const SeenBox seen = RunAnswering(action, others);
    if (seen.count > 0)
        ADD_FAILURE_AT(file, line) << "unexpected message box: \"" << seen.text.toStdString() << "\" ("
                                   << seen.count << " in all)";
    if (!others.isEmpty())
        ADD_FAILURE_AT(file, line) << "unexpected modal windows: " << others.join(", ").toStdString();
}
