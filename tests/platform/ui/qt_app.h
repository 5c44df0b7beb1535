// The one QApplication of the suite's Qt tests (offscreen).
#pragma once

#include <QApplication>

#include <cstdlib>

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "qfui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}
