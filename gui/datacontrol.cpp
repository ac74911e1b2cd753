#include "gui/datacontrol.h"

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace tolvik {

namespace {

// A local compositor answers a round trip within a millisecond; these bound
// the wait for one that has stopped answering.
constexpr int kConnectMs = 500;
constexpr int kCloseMs = 50;

// Writes into a pipe without letting a reader that has closed its end raise
// SIGPIPE against the program: the signal is held back for this thread while
// it writes, and one the write raised is taken back before it is let through.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeHeld() {
        if (raised_ && !pendingBefore_) {
            const timespec now{};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

    // Writes what the pipe takes now from bytes[written, size); true once
    // nothing is left or the reader is gone, false when the pipe is full.
    bool WriteSome(int fd, const QByteArray& bytes, qsizetype& written) {
        while (written < bytes.size()) {
            const ssize_t n = write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
            if (n >= 0) {
                written += n;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return false;
            } else {
                raised_ = raised_ || errno == EPIPE;
                return true;
            }
        }
        return true;
    }

private:
    sigset_t pipe_;
    sigset_t old_;
    bool pendingBefore_ = false;
    bool raised_ = false;
};

// One reader's copy of one form, written as its pipe drains so that a slow
// or stuck reader never holds up the window's thread; the pipe is closed
// when all is written, when the reader goes, or with the connection.
class Transfer final : public QObject {
public:
    static void Start(int fd, QByteArray bytes, QObject* parent) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            close(fd);
            return;
        }
        qsizetype written = 0;
        if (SigpipeHeld().WriteSome(fd, bytes, written)) {
            close(fd);
            return;
        }
        new Transfer(fd, std::move(bytes), written, parent);
    }
    ~Transfer() override { close(fd_); }

private:
    Transfer(int fd, QByteArray bytes, qsizetype written, QObject* parent)
        : QObject(parent), fd_(fd), bytes_(std::move(bytes)), written_(written) {
        auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
            if (!SigpipeHeld().WriteSome(fd_, bytes_, written_)) return;
            notifier->setEnabled(false);
            deleteLater();
        });
    }

    int fd_;
    QByteArray bytes_;
    qsizetype written_;
};

}  // namespace

std::unique_ptr<DataControl> DataControl::Connect() {
    // libwayland-client would otherwise fall back to "wayland-0" on an X11
    // desktop.
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return nullptr;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return nullptr;
    std::unique_ptr<DataControl> control(new DataControl(display));
    if (!control->Start()) return nullptr;
    return control;
}

DataControl::DataControl(wl_display* display) : display_(display) {}

DataControl::~DataControl() {
    // Transfers in progress close their pipes first; readers see the end.
    const QObjectList owned = children();
    for (QObject* child : owned)
        if (child != notifier_) delete child;
    if (!failed_) {
        DropSource();
        if (selection_) zwlr_data_control_offer_v1_destroy(selection_);
        if (device_) zwlr_data_control_device_v1_destroy(device_);
        if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
        if (seat_) wl_seat_destroy(seat_);
        if (registry_) wl_registry_destroy(registry_);
        wl_display_flush(display_);
    }
    // The compositor drops whatever this connection still served.
    wl_display_disconnect(display_);
}

bool DataControl::Start() {
    static const wl_registry_listener registryListener{&OnGlobal, &OnGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    if (!Sync(kConnectMs) || !manager_ || !seat_) return false;

    static const zwlr_data_control_device_v1_listener deviceListener{&OnDataOffer, &OnSelection, &OnFinished,
                                                                     &OnPrimarySelection};
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
    // The first selection event, and a refusal, come back within this.
    if (!Sync(kConnectMs) || !Usable()) return false;

    notifier_ = new QSocketNotifier(wl_display_get_fd(display_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        if (!Pump(0)) notifier_->setEnabled(false);
    });
    return true;
}

bool DataControl::Usable() const { return !failed_ && device_; }

bool DataControl::Fail() {
    failed_ = true;
    if (notifier_) notifier_->setEnabled(false);
    return false;
}

bool DataControl::Pump(int timeoutMs, const bool* done) {
    if (failed_) return false;
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) return Fail();
    if (done && *done) {
        wl_display_cancel_read(display_);
        return true;
    }
    // A full socket takes the rest at the next pump.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return Fail();
    }
    pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
    int n;
    do {
        n = poll(&ready, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        if (wl_display_read_events(display_) < 0) return Fail();
    } else {
        wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) return Fail();
    return true;
}

bool DataControl::Sync(int timeoutMs) {
    if (failed_) return false;
    static const wl_callback_listener doneListener{
        [](void* done, wl_callback*, std::uint32_t) { *static_cast<bool*>(done) = true; }};
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &doneListener, &done);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !Pump(static_cast<int>(left), &done)) break;
    }
    // An answer that comes later goes to a destroyed object, which drops it.
    wl_callback_destroy(callback);
    return done;
}

bool DataControl::SetSelection(Forms forms) {
    if (!Usable()) return false;
    static const zwlr_data_control_source_v1_listener sourceListener{&OnSend, &OnCancelled};
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_add_listener(source, &sourceListener, this);
    for (const auto& [type, bytes] : forms) zwlr_data_control_source_v1_offer(source, type.c_str());
    zwlr_data_control_device_v1_set_selection(device_, source);
    // The new selection cancels the previous one; what is still asked of the
    // previous one is no longer served.
    DropSource();
    source_ = source;
    forms_ = std::move(forms);
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) return Fail();
    return true;
}

bool DataControl::EmptyIfOurs() {
    // The compositor's word on everything before the close: a copy another
    // program made a moment ago has cancelled our source by then.
    Sync(kCloseMs);
    if (!source_) return false;
    // Destroying the source, rather than setting no selection, empties the
    // clipboard only while ours is its content; whatever came after stays.
    DropSource();
    Sync(kCloseMs);
    return true;
}

bool DataControl::SetNoSelection() {
    if (!Usable()) return false;
    zwlr_data_control_device_v1_set_selection(device_, nullptr);
    DropSource();
    Sync(kCloseMs);
    return true;
}

bool DataControl::NewReaderHearsOfSelection() {
    if (!Usable()) return false;
    struct Probe {
        bool heard = false;
        zwlr_data_control_offer_v1* offer = nullptr;
    } probe;
    static const zwlr_data_control_device_v1_listener probeListener{
        [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            auto* p = static_cast<Probe*>(data);
            if (p->offer && p->offer != offer) zwlr_data_control_offer_v1_destroy(p->offer);
            p->offer = offer;
            p->heard = true;
        },
        [](void*, zwlr_data_control_device_v1*) {},
        [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            if (offer) zwlr_data_control_offer_v1_destroy(offer);
        }};
    zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device, &probeListener, &probe);
    Sync(kCloseMs);
    if (probe.offer) zwlr_data_control_offer_v1_destroy(probe.offer);
    zwlr_data_control_device_v1_destroy(device);
    wl_display_flush(display_);
    return probe.heard;
}

void DataControl::DropSource() {
    if (!source_) return;
    zwlr_data_control_source_v1_destroy(source_);
    source_ = nullptr;
    forms_.clear();
}

void DataControl::OnGlobal(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
                           std::uint32_t) {
    auto* control = static_cast<DataControl*>(self);
    // Version 1 has all this client asks for.
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !control->manager_) {
        control->manager_ = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !control->seat_) {
        control->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

void DataControl::OnGlobalRemove(void*, wl_registry*, std::uint32_t) {
    // A seat that goes finishes its device, which says so.
}

void DataControl::OnDataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {
    // The selection event that follows names the offer.
}

void DataControl::OnSelection(void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* control = static_cast<DataControl*>(self);
    if (control->selection_ && control->selection_ != offer) zwlr_data_control_offer_v1_destroy(control->selection_);
    control->selection_ = offer;
    ++control->selectionChanges_;
    emit control->SelectionChanged();
}

void DataControl::OnFinished(void* self, zwlr_data_control_device_v1* device) {
    auto* control = static_cast<DataControl*>(self);
    control->DropSource();
    if (control->selection_) {
        zwlr_data_control_offer_v1_destroy(control->selection_);
        control->selection_ = nullptr;
    }
    zwlr_data_control_device_v1_destroy(device);
    control->device_ = nullptr;
}

void DataControl::OnPrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    // Not sent at version 1; an offer that still comes is not kept.
    if (offer) zwlr_data_control_offer_v1_destroy(offer);
}

void DataControl::OnSend(void* self, zwlr_data_control_source_v1* source, const char* mimeType, std::int32_t fd) {
    auto* control = static_cast<DataControl*>(self);
    QByteArray bytes;
    if (source == control->source_) {
        for (const auto& [type, form] : control->forms_) {
            if (type == mimeType) {
                bytes = form;
                break;
            }
        }
    }
    // A type never offered gets an empty answer at once.
    Transfer::Start(fd, std::move(bytes), control);
}

void DataControl::OnCancelled(void* self, zwlr_data_control_source_v1* source) {
    auto* control = static_cast<DataControl*>(self);
    // Sources replaced before were destroyed here already, and hear nothing.
    if (source == control->source_) control->DropSource();
}

}  // namespace tolvik
