/*
 * A separate X connection finds windows, sends them window manager messages and fakes mouse and
 * keyboard input, as another program would. Requests are only queued by xcb, so methods that
 * expect no reply end with a flush; Key leaves that to Type. Replies and events are allocated with
 * malloc and are held by Owned, which frees them.
 */
#include "support/x_client.h"

#include <xcb/xtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {
template <typename T>
std::unique_ptr<T, decltype(&std::free)> Owned(T* reply) {
    return {reply, &std::free};
}
}  // namespace

XClient::XClient() {
    connection_ = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through the connection's error state and not by a null pointer.
    // The null display name makes it use DISPLAY.
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X server to connect to");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

XClient::~XClient() { xcb_disconnect(connection_); }

xcb_atom_t XClient::Atom(const char* name) {
    // The 0 lets the server create an atom that doesn't exist yet.
    auto reply = Owned(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Looks only at direct children of the root, so a window inside a window manager's frame isn't
// found. Returns 0 when no title matches exactly.
xcb_window_t XClient::FindWindow(const std::string& name) {
    auto tree = Owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        // The length 256 counts units of 4 bytes, so up to 1024 bytes of the title are read.
        auto property = Owned(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        // A window may vanish between the two requests, and its property then has no reply.
        if (!property) continue;
        // The property's value has no terminating zero, hence the explicit length.
        const std::string title(static_cast<const char*>(xcb_get_property_value(property.get())),
                                xcb_get_property_value_length(property.get()));
        if (title == name) return children[i];
    }
    return 0;
}

std::optional<std::chrono::milliseconds> XClient::Ping(xcb_window_t window, std::chrono::milliseconds timeout) {
    // The answer goes to the root window, to whoever listens there.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Selected before the ping goes out, or a quick answer could be missed.
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = Atom("WM_PROTOCOLS");
    const xcb_atom_t ping = Atom("_NET_WM_PING");
    // The counter is shared by all clients, so the late answer to an earlier ping carries another
    // serial and isn't taken for this one.
    static std::atomic<std::uint32_t> stamp{1000};
    const std::uint32_t serial = ++stamp;

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = ping;
    message.data.data32[1] = serial;
    message.data.data32[2] = window;
    const auto sent = std::chrono::steady_clock::now();
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);

    while (std::chrono::steady_clock::now() - sent < timeout) {
        // Empties the queue before sleeping. The time returned may therefore include one pause of
        // about 2 ms.
        while (auto event = Owned(xcb_poll_for_event(connection_))) {
            // The top bit marks an event sent by a client: such a message arrives as 161, and the
            // mask gives 33 back.
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if (answer->type == protocols && answer->data.data32[0] == ping && answer->data.data32[1] == serial &&
                answer->data.data32[2] == window)
                return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        }
        // A broken connection can bring no answer, so the wait ends before the timeout.
        if (xcb_connection_has_error(connection_)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

// This asks the program to close its window, as a window manager's close button does; the program
// may still refuse or ask first.
void XClient::RequestClose(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom("WM_PROTOCOLS");
    message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the message goes to the client that created the window.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

void XClient::Click(int x, int y) {
    // The pointer must move first, because the button events take place wherever it is. The 0
    // after the event type makes x and y absolute positions on the root window.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
}

// A character that is no key's first symbol, such as one that needs Shift, is passed over
// silently.
void XClient::Key(char c) {
    // The key whose first symbol is the character (Latin-1 keysyms equal ASCII).
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const std::uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    auto map = Owned(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first, static_cast<std::uint8_t>(count)), nullptr));
    if (!map) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    for (int i = 0; i < count; ++i) {
        // Each keycode has keysyms_per_keycode entries in a row. With first = 8 and 7 entries
        // each, i = 30 reads index 210 and stands for keycode 38.
        if (syms[i * map->keysyms_per_keycode] != static_cast<xcb_keysym_t>(c)) continue;
        const auto code = static_cast<std::uint8_t>(first + i);
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        return;
    }
}

void XClient::Type(const std::string& text) {
    for (char c : text) Key(c);
    // One flush sends whatever key events are still queued.
    xcb_flush(connection_);
}
