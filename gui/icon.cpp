#include "gui/icon.h"

#include <QString>

// The program icon at every size the desktop entry installs (built in from
// app/icons), so that each place the window's icon shows picks a drawn size
// rather than a scaled one.
QIcon TolvikIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/app/icons/tolvik-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
