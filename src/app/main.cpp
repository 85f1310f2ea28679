// OrvoPrintService: the print agent of the shop's workstation.
//   OrvoPrintService               the agent with its window (without one when no display opens)
//   OrvoPrintService --headless    the agent without a window, events on standard output
//   OrvoPrintService ctl ...       a command to the running agent; never starts one
#include <QApplication>
#include <cstring>
#include <iostream>

#include "app/DisplayProbe.h"
#include "app/control/ControlClient.h"
#include "app/desktop/DesktopAgent.h"
#include "app/headless/HeadlessAgent.h"

namespace {

bool hasArgument(int argc, char** argv, const char* wanted)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], wanted) == 0)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "ctl") == 0) {
        QCoreApplication app(argc, argv);
        return control::RunControlCommandLine(argc - 2, argv + 2);
    }
    bool headless = hasArgument(argc, argv, "--headless");
    if (!headless && !DisplayAvailable()) {
        std::cout << "OrvoPrintService: no display can be opened; running without a window "
                     "(--headless)"
                  << std::endl;
        headless = true;
    }
    if (headless) {
        QCoreApplication app(argc, argv);
        return RunHeadlessAgent(app);
    }
    QApplication app(argc, argv);
    return RunDesktopAgent(app);
}
