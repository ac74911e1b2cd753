#pragma once
// The desktop's clipboard as the window uses it. Where the compositor offers
// data control (KDE Plasma's KWin, wlroots compositors), what Tolvik puts
// there goes through it: it lands whatever window has the focus, and no offer
// outlives the program. Elsewhere (GNOME, X11) Qt's clipboard carries it.
#include <QObject>
#include <memory>

class QMimeData;

namespace tolvik {

class DataControl;

class Clipboard final : public QObject {
    Q_OBJECT
public:
    explicit Clipboard(QObject* parent = nullptr);
    ~Clipboard() override;

    // Makes data the clipboard's whole content.
    void Put(std::unique_ptr<QMimeData> data);
    // Empties the clipboard while it holds what this program put there
    // (an export, or a copy from one of its widgets); another program's
    // content stays. Returns once the desktop has taken it, within a bound.
    void EmptyIfOurs();

private:
    // After emptying, for a compositor that would leave a new reader of the
    // empty clipboard waiting: leaves an offer of nothing in its place.
    void OfferNothing();

    std::unique_ptr<DataControl> control_;
    // The device's count of selection events when Qt last took the clipboard.
    int qtCopyAt_ = -2;
};

}  // namespace tolvik
