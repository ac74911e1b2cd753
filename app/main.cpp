// Start-up: the application, the main window, the event loop.
#include <QApplication>

#include "gui/unit1.h"
#include "net/xmlhttp.h"
#include "gui/errorbox.h"
#include "gui/eventwait.h"
#include "gui/windowsystem.h"

int main(int argc, char** argv) {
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
