// The scanning utility: one modal main dialog; the program ends with it, also
// when a signal asks it to end (status 0 then as well).
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "end_signals.h"
#include "qt_threads_at_exit.h"
#include "qfui/display.h"
#include "qfui/qfui.h"
#include "utility_dlg.h"

namespace {

// The platform the command line names with -platform, if any.
std::string NamedPlatform(int argc, char** argv) {
    std::string named;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) named = argv[i + 1];
    return named;
}

bool Asked(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt's own threads have left before the process ends, on every way out of main.
    batchscan::WaitForQtThreadsAtExit();
    // Qt would end the program with a core dump when the display cannot be reached.
    qfui::DisplayCheck display = qfui::CheckDisplay(NamedPlatform(argc, argv));
    if (!display.usable) {
        std::fprintf(stderr, "batchscan: the window cannot be shown: %s\n", display.problem.c_str());
        return 1;
    }
    // Qt starts the platform that was found usable, or one without a display
    // when that display refuses Qt after the check: the last -platform holds.
    std::string platform = qfui::QtPlatforms(display);
    static char platformOption[] = "-platform";
    std::vector<char*> args(argv, argv + argc);
    args.push_back(platformOption);
    args.push_back(platform.data());
    args.push_back(nullptr);
    int count = argc + 2;
    std::string unreached;
    const std::unique_ptr<QApplication> app = qfui::MakeApplication(count, args.data(), display, &unreached);
    if (!app) {
        std::fprintf(stderr, "batchscan: the window cannot be shown: %s\n", unreached.c_str());
        return 1;
    }
    // Only the answer, once Qt itself started on the display: a script
    // chooses between the window and a run without one.
    if (Asked(argc, argv, "--check-display")) return 0;
    QApplication::setApplicationName("batchscan");
    qfui::Install();
    int result = 0;
    {
        batchscan::CUtilityDlg dialog;
        batchscan::CEndSignals endSignals([&dialog](int signal) { dialog.EndBySignal(signal); });
        if (dialog.Start() == 0) {
            dialog.show();
            result = dialog.exec();
        }
    }
    qfui::Uninstall();
    return result < 0 ? 1 : 0;
}
