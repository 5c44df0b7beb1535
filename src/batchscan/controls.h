// Controls reached by their numeric ids, and the runner of modal dialogs.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>

namespace batchscan {

// Gives a control its id (the dynamic property "controlId").
template <typename W>
W* WithId(W* widget, int id) {
    widget->setProperty("controlId", id);
    return widget;
}

// The control of a window with an id, or null.
QWidget* FindControl(const QWidget* root, int id);

template <typename W>
W* Control(const QWidget* root, int id) {
    return dynamic_cast<W*>(FindControl(root, id));
}

// Runs a modal dialog: exec(), or the installed runner (tests answer dialogs with it).
using DialogRunner = std::function<int(QDialog& dialog)>;
int RunModal(QDialog& dialog);
void SetDialogRunner(DialogRunner runner);

// The beep of a refused number (frequency 37, duration 0).
void RefuseBeep();

}  // namespace batchscan
