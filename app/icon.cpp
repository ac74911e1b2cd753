#include "app/icon.h"

#include <QPixmap>

namespace {
// The program icon: 32 x 32 pixels in 7 of 16 colours. The same file is
// installed for the desktop entry.
#include "app/tolvik.xpm"
}  // namespace

QIcon TolvikIcon() { return QIcon(QPixmap(tolvik_xpm)); }
