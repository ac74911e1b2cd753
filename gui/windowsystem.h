#pragma once
// Which of the desktop's window systems the program talks to.

namespace tolvik {

// On a Wayland desktop that also runs an X server (XWayland, as GNOME and
// KDE Plasma do), asks Qt for X11 first and native Wayland only when X11
// cannot be reached. Call before the application object exists. A platform
// the user names in QT_QPA_PLATFORM wins, and an X11 session is left as it is.
void PreferX11WhereADisplayIs();

}  // namespace tolvik
