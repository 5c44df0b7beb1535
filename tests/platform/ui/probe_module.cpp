// A module standing in for devpanel.so: it makes a window through the
// shared window layer, and looks up windows made by its host.
#include <QWidget>

#include "qf_export.h"
#include "qfui/qfui.h"

extern "C" QF_EXPORT HWND ProbeMakeWindow(int* received) {
    auto* widget = new QWidget;
    qfui::SetWindowProc(widget, [received](const MSG& msg) -> LRESULT {
        ++*received;
        return static_cast<LRESULT>(msg.lParam + 1);
    });
    return qfui::Hwnd(widget);
}

extern "C" QF_EXPORT QWidget* ProbeWidgetOf(HWND window) { return qfui::Widget(window); }

extern "C" QF_EXPORT LRESULT ProbeSend(HWND window, UINT message, LPARAM lParam) {
    return SendMessageA(window, message, 0, lParam);
}
