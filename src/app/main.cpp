// OrvoPrintService: the print agent of the shop's workstation.
#include <QApplication>

#include "app/DesktopAgent.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return RunDesktopAgent(app);
}
