#pragma once
// Another X client, as a window manager or a person at the keyboard would
// be: it pings windows, asks them to close, and clicks and types through the
// XTEST extension. It has its own connection and may be used from any thread.
#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string>

class XClient {
public:
    XClient();  // connects to $DISPLAY
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The first top-level window whose name is name, or 0.
    xcb_window_t FindWindow(const std::string& name);
    // Sends _NET_WM_PING as a window manager does; how long the answer took,
    // or nothing when none came in time.
    std::optional<std::chrono::milliseconds> Ping(xcb_window_t window, std::chrono::milliseconds timeout);
    // Asks the window to close, as the window manager's close button does.
    void RequestClose(xcb_window_t window);
    // A left click at a point of the screen.
    void Click(int x, int y);
    // Types ASCII letters and digits on the keyboard.
    void Type(const std::string& text);

private:
    xcb_atom_t Atom(const char* name);
    void Key(char c);

    xcb_connection_t* connection_;
    xcb_window_t root_;
};
