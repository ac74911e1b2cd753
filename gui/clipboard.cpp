#include "gui/clipboard.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QTimer>

#include "gui/datacontrol.h"

namespace tolvik {

namespace {

// KWin asks for the offer's types and announces it within a few milliseconds.
constexpr int kHandOverMs = 60;

// The forms as data control offers them: the plain text under the names
// Wayland and X readers ask for, UTF-8 in each, then every other form as is.
DataControl::Forms Offered(const QMimeData& data) {
    DataControl::Forms forms;
    const QStringList formats = data.formats();
    if (data.hasText()) {
        const QByteArray text = data.text().toUtf8();
        for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}) forms.emplace_back(type, text);
    }
    for (const QString& format : formats)
        if (format != QLatin1String("text/plain")) forms.emplace_back(format.toStdString(), data.data(format));
    return forms;
}

}  // namespace

Clipboard::Clipboard(QObject* parent) : QObject(parent), control_(DataControl::Connect()) {
    if (!control_) return;
    // A copy from one of the window's own widgets (the code box) takes Qt's
    // clipboard; it goes through data control too, so that it lands the same
    // way and no offer of it outlives the program.
    QClipboard* clipboard = QGuiApplication::clipboard();
    connect(clipboard, &QClipboard::dataChanged, this, [this, clipboard] {
        if (offeringNothing_ || !control_->Usable() || !clipboard->ownsClipboard()) return;
        if (const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard)) control_->SetSelection(Offered(*data));
    });
}

Clipboard::~Clipboard() = default;

void Clipboard::Put(std::unique_ptr<QMimeData> data) {
    if (control_ && control_->SetSelection(Offered(*data))) return;
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);  // the clipboard owns it
}

void Clipboard::EmptyIfOurs() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool emptied = control_ && control_->EmptyIfOurs();
    if (clipboard->ownsClipboard()) clipboard->clear(QClipboard::Clipboard);
    if (emptied && !control_->NewReaderHearsOfSelection()) OfferNothing();
}

void Clipboard::OfferNothing() {
    // KWin takes an X client's offer over as the seat's selection while
    // Xwayland has the focus, and keeps it when the client ends. Qt's empty
    // offer lists none of the forms, only X's own targets (TARGETS, MULTIPLE,
    // TIMESTAMP, SAVE_TARGETS): a reader that asks for any content, or for
    // the list of types, hears at once that there is none.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const int before = control_->SelectionChanges();
    offeringNothing_ = true;
    clipboard->setMimeData(new QMimeData, QClipboard::Clipboard);
    offeringNothing_ = false;
    // This thread answers the compositor's questions about the offer.
    QEventLoop loop;
    QTimer::singleShot(kHandOverMs, &loop, &QEventLoop::quit);
    connect(control_.get(), &DataControl::SelectionChanged, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Not taken (another window has the focus): nothing of ours stays behind.
    if (control_->SelectionChanges() == before && clipboard->ownsClipboard()) clipboard->clear(QClipboard::Clipboard);
}

}  // namespace tolvik
