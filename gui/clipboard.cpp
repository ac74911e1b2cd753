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
constexpr int kHandOverMs = 40;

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
    // A copy from one of the window's widgets (the code box) goes through
    // Qt: under Xwayland KWin makes an offer of its own from it, which comes
    // as the next selection event, and which it keeps when the X side is
    // cleared.
    QClipboard* clipboard = QGuiApplication::clipboard();
    connect(clipboard, &QClipboard::dataChanged, this, [this, clipboard] {
        if (clipboard->ownsClipboard()) qtCopyAt_ = control_->SelectionChanges();
    });
}

Clipboard::~Clipboard() = default;

void Clipboard::Put(std::unique_ptr<QMimeData> data) {
    if (control_ && control_->SetSelection(Offered(*data))) return;
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);  // the clipboard owns it
}

void Clipboard::EmptyIfOurs() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool qtOwns = clipboard->ownsClipboard();
    if (qtOwns) clipboard->clear(QClipboard::Clipboard);
    if (!control_) return;
    bool emptied = control_->EmptyIfOurs();
    // The seat holds KWin's offer of Qt's copy while that offer was the last
    // selection event; one that came later is another program's.
    if (qtOwns && control_->SelectionChanges() == qtCopyAt_ + 1) emptied = control_->SetNoSelection() || emptied;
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
    clipboard->setMimeData(new QMimeData, QClipboard::Clipboard);
    // This thread answers the compositor's questions about the offer.
    QEventLoop loop;
    QTimer::singleShot(kHandOverMs, &loop, &QEventLoop::quit);
    connect(control_.get(), &DataControl::SelectionChanged, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Not taken (another window has the focus): nothing of ours stays behind.
    if (control_->SelectionChanges() == before && clipboard->ownsClipboard()) clipboard->clear(QClipboard::Clipboard);
}

}  // namespace tolvik
