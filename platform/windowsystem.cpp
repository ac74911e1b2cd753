#include "platform/windowsystem.h"

#include <cstdlib>
#include <string_view>

namespace tolvik {

namespace {

bool Given(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

// Why X11: a Wayland compositor takes a selection only from the client that
// has the keyboard focus, with the serial of a recent input event in it. The
// export lands when a download ends, which need not be in focus nor follow
// an input event (a press through the accessibility bus has none), and the
// close that empties it may come from outside the window (GNOME's overview).
// A refused copy or clear is not reported to Qt, which then believes it owns
// the clipboard and may empty another program's text. Through XWayland the
// compositor hands the X selection on to Wayland clients without those
// conditions, and Qt learns of every change of owner.
void PreferX11WhereADisplayIs() {
    if (Given("QT_QPA_PLATFORM") || !Given("DISPLAY")) return;
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (!Given("WAYLAND_DISPLAY") && !(session && std::string_view(session) == "wayland")) return;
    // Qt tries the names in turn.
    setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
}

}  // namespace tolvik
