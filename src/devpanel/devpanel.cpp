// devpanel.so: the one export the bridge binds, CreateUserInterface.
#include <QApplication>
#include <QWidget>

#include "panel_dialog.h"
#include "qf_export.h"
#include "qfui/qfui.h"
#include "scanner_interface.h"

namespace {

using PanelFactory = devpanel::PanelDialog* (*)(QWidget* parent, ScannerInterface* scanner);

struct TemplateRow {
    const char* name;
    PanelFactory create;
};

const TemplateRow kTemplates[] = {
    {"devpanel", [](QWidget* parent, ScannerInterface* scanner) { return new devpanel::PanelDialog(parent, scanner); }},
};

ScannerInterface* lastScanner = nullptr;

// The caller's window, only when it is a live widget of this process.
QWidget* ParentWidget(HWND parent) {
    auto* candidate = reinterpret_cast<QWidget*>(parent);
    if (!candidate || !qApp) return nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (w == candidate) return w;
    return nullptr;
}

// The panel's code leaves with the module, so its window must go first.
struct ModuleLifetime {
    ~ModuleLifetime() {
        if (qApp) delete devpanel::CurrentPanel();
    }
} moduleLifetime;

}  // namespace

extern "C" QF_EXPORT HWND CreateUserInterface(HWND parent, int page, ScannerInterface* scanner) {
    constexpr int rows = static_cast<int>(sizeof(kTemplates) / sizeof(kTemplates[0]));
    if (page < 0 || page >= rows) return nullptr;
    lastScanner = scanner;
    QWidget* host = ParentWidget(parent);
    if (!host) return nullptr;
    devpanel::PanelDialog* panel = kTemplates[page].create(host, scanner);
    qfui::SetWindowProc(panel, [panel](const MSG& msg) -> LRESULT {
        return static_cast<LRESULT>(panel->OnPanelMessage(msg.message, msg.wParam, msg.lParam));
    });
    panel->setGeometry(host->rect());
    panel->show();
    return qfui::Hwnd(panel);
}
