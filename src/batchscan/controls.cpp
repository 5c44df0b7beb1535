#include "controls.h"

#include <QApplication>
#include <QVariant>

namespace batchscan {

namespace {
DialogRunner runner;
}

QWidget* FindControl(const QWidget* root, int id) {
    if (!root) return nullptr;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        // Controls of a dialog owned by this one are the other dialog's.
        if (child->window() != root->window()) continue;
        const QVariant v = child->property("controlId");
        if (v.isValid() && v.toInt() == id) return child;
    }
    return nullptr;
}

int RunModal(QDialog& dialog) {
    if (runner) return runner(dialog);
    return dialog.exec();
}

void SetDialogRunner(DialogRunner r) { runner = std::move(r); }

void RefuseBeep() { QApplication::beep(); }

}  // namespace batchscan
