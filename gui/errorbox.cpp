#include "gui/errorbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <new>

#include "core/base/apptitle.h"
#include "core/base/exceptions.h"
#include "core/encoding/codepage.h"
#include "gui/qtext.h"

namespace tolvik {
namespace {

QPointer<QWidget> owner;

// Centred on the window it belongs to, both kinds alike; without one, Qt
// centres it on the screen.
void RunBox(QMessageBox& box) {
    box.setWindowModality(Qt::ApplicationModal);
    if (owner) {
        box.adjustSize();
        QRect frame = box.frameGeometry();
        frame.moveCenter(owner->frameGeometry().center());
        box.move(frame.topLeft());
    }
    box.exec();
}

}  // namespace

Text ErrorBoxText(const Text& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
    return message;
}

void SetMessageOwner(QWidget* window) { owner = window; }

QString ApplicationTitleQ() {
    return QString::fromStdString(ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
}

void ShowErrorBox(const Text& message) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitleQ(), FromAnsi(ErrorBoxText(message)),
                    QMessageBox::Ok, owner);
    box.setObjectName("ErrorBox");
    box.setTextFormat(Qt::PlainText);
    RunBox(box);
}

void ShowMessage(const Text& message) {
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitleQ(), FromAnsi(message), QMessageBox::Ok, owner);
    box.setObjectName("MessageBox");
    box.setTextFormat(Qt::PlainText);
    RunBox(box);
}

void ShowCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const EAbort&) {
            // Given up on purpose: nothing to report.
        } catch (const Exception& e) {
            ShowErrorBox(e.Message());
        } catch (const std::bad_alloc&) {
            ShowErrorBox(Utf8ToAnsi("メモリが不足しています"));
        } catch (const std::exception& e) {
            ShowErrorBox(Utf8ToAnsi(e.what()));
        } catch (...) {
            ShowErrorBox(Utf8ToAnsi("不明なエラーが発生しました"));
        }
    } catch (...) {
        // Nothing is left to report with; the handler has ended all the same.
    }
}

}  // namespace tolvik
