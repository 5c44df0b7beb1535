// The scanning utility: one modal main dialog; the program ends with it, also
// when a signal asks it to end (status 0 then as well).
#include <QApplication>

#include "end_signals.h"
#include "qfui/qfui.h"
#include "utility_dlg.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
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
