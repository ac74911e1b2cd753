// Start-up: the application, the main window, the event loop.
#include <QApplication>

#include "app/unit1.h"
#include "platform/http/xmlhttp.h"
#include "platform/qt/errorbox.h"
#include "platform/qt/eventwait.h"
#include "platform/qt/windowsystem.h"

int main(int argc, char** argv) {
    // Must precede the QApplication, whose constructor picks the platform plugin.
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
    // Widgets must go before app does; if the constructor threw, Form1 is still null and this does
    // nothing.
    delete Form1;
    return 0;
}
