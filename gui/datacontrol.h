#pragma once
// The seat's clipboard through the compositor's data-control protocol
// (wlr-data-control-unstable-v1), on a Wayland connection of its own: it sets
// the clipboard whatever window has the focus, and it works as well when Qt
// itself talks X11 through Xwayland.
#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;
class QSocketNotifier;

namespace tolvik {

class DataControl final : public QObject {
    Q_OBJECT
public:
    // Each MIME type offered with the bytes a reader of it gets.
    using Forms = std::vector<std::pair<std::string, QByteArray>>;

    // The display WAYLAND_DISPLAY names, when it answers within a moment and
    // its compositor offers data control to this program; nothing otherwise
    // (no Wayland display, GNOME's mutter).
    static std::unique_ptr<DataControl> Connect();
    ~DataControl() override;
    DataControl(const DataControl&) = delete;
    DataControl& operator=(const DataControl&) = delete;

    // False once the connection or the device has failed; nothing then
    // reaches the compositor any more.
    bool Usable() const;
    // Makes forms the seat's whole selection; this connection serves it
    // from then on. False when it is not usable.
    bool SetSelection(Forms forms);
    // Empties the selection while it is still the one SetSelection made
    // last, as the compositor has it after everything sent before: ours
    // until the compositor cancels that source, as it does as soon as any
    // other selection, or none, replaces it. Another client's selection
    // stays. Waits for the compositor to have done it, for a bounded time.
    // True when it emptied ours.
    bool EmptyIfOurs();
    // Empties the selection, whoever's it is, and waits as EmptyIfOurs does.
    // False when it is not usable.
    bool SetNoSelection();
    // Whether a reader that comes now hears of the selection at once, as the
    // protocol has it, also when there is none: a fresh device is asked.
    // (KWin 5.27 announces no empty selection, and wl-paste then waits.)
    bool NewReaderHearsOfSelection();
    // How many selection events the device has had.
    int SelectionChanges() const { return selectionChanges_; }

signals:
    // The device's selection changed: another client's, ours, or none.
    void SelectionChanged();

private:
    explicit DataControl(wl_display* display);
    bool Start();
    // Dispatches what the compositor has sent, waiting for it up to
    // timeoutMs; returns early once *done is true. False on a failure.
    bool Pump(int timeoutMs, const bool* done = nullptr);
    // Waits until the compositor has handled every request sent so far.
    bool Sync(int timeoutMs);
    bool Fail();
    void DropSource();

    static void OnGlobal(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t version);
    static void OnGlobalRemove(void* self, wl_registry* registry, std::uint32_t name);
    static void OnDataOffer(void* self, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
    static void OnSelection(void* self, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
    static void OnFinished(void* self, zwlr_data_control_device_v1* device);
    static void OnPrimarySelection(void* self, zwlr_data_control_device_v1* device,
                                   zwlr_data_control_offer_v1* offer);
    static void OnSend(void* self, zwlr_data_control_source_v1* source, const char* mimeType, std::int32_t fd);
    static void OnCancelled(void* self, zwlr_data_control_source_v1* source);

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    // The selection this connection serves, while the compositor has not
    // cancelled it, and its forms.
    zwlr_data_control_source_v1* source_ = nullptr;
    Forms forms_;
    // The selection as the device last reported it: another client's offer,
    // ours, or none.
    zwlr_data_control_offer_v1* selection_ = nullptr;
    int selectionChanges_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    bool failed_ = false;
};

}  // namespace tolvik
