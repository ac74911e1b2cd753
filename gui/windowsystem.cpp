#include "gui/windowsystem.h"

#include <cstdlib>
#include <string_view>

namespace tolvik {

namespace {

bool Given(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

// Why X11 first: a Wayland compositor takes a copy, or a clear, only from the
// client that has the keyboard focus, stamped with a recent input event of it.
// The export comes when a download ends, wherever the focus is then and
// whether or not a key or a click started it (a press through the
// accessibility bus has none), and a close may come from outside the window
// (GNOME's overview); a copy the compositor ignored leaves Qt believing it owns
// the clipboard, so that a close would empty another program's text. GNOME
// takes an X program's selection whatever has the focus, and over X11 Qt
// learns of every change of owner.
void PreferX11WhereADisplayIs() {
    if (Given("QT_QPA_PLATFORM") || !Given("DISPLAY")) return;
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (!Given("WAYLAND_DISPLAY") && !(session && std::string_view(session) == "wayland")) return;
    // Qt tries the names in turn.
    setenv("QT_QPA_PLATFORM", "xcb;wayland", 1);
}

}  // namespace tolvik
