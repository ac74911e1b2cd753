// Start-up: the application, the main window, the event loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gui/unit1.h"
#include "net/xmlhttp.h"
#include "gui/errorbox.h"
#include "gui/eventwait.h"
#include "gui/windowsystem.h"

namespace {

// Qt would end with its own words about reinstalling; without a window
// system there is simply nothing to show the window on. A platform named
// for Qt (QT_QPA_PLATFORM, -platform) is Qt's business.
bool WindowSystemReachable(int argc, char** argv) {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform") return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!WindowSystemReachable(argc, argv)) {
        std::fputs("tolvik: Tolvik needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                   "tolvik: Start it from the desktop (X11 or Wayland) you are logged in to.\n",
                   stderr);
        return 1;
    }
    tolvik::PreferX11WhereADisplayIs();
    QApplication app(argc, argv);
    tolvik::RegisterHttpRequestClass();
    tolvik::InstallEventLoopWait();
    tolvik::RunGuarded([] {
        Form1 = new TForm1;
        tolvik::SetMessageOwner(Form1);
        Form1->show();
        QApplication::exec();
    });
    delete Form1;
    return 0;
}
