// The one application object a Qt test process needs, made on first use.
#pragma once

#include <QCoreApplication>

inline QCoreApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "orvo-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}
