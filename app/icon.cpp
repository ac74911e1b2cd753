#include "app/icon.h"

#include <QString>

// The resources live in the static library tolvik_gui; registering them here
// keeps them linked into every program that asks for the icon.
static void RegisterIconResources() { Q_INIT_RESOURCE(tolvik_icons); }

// The program icon at every size the desktop entry installs, so that each
// place the window's icon shows picks a drawn size rather than a scaled one.
QIcon TolvikIcon() {
    RegisterIconResources();
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/app/icons/tolvik-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
