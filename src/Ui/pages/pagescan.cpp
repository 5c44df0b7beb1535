/*
 * Hosts a device's option panel inside a page and passes messages both ways. SetTab has to come
 * before Create, because OnInitDialog hands the stored index to the device when it makes the
 * panel. Status text comes up through the page's window procedure to the main frame, while focus
 * and frame handles go down as posted messages.
 */
#include "pagescan.h"

#include <QApplication>
#include <QVBoxLayout>

#include "mainframe.h"
#include "qfui/qfui.h"
#include "scanner_interface.h"
#include "uiglobals.h"
#include "win32/win32.h"

namespace {

constexpr UINT kPanelStatus = WM_USER + 105;
constexpr UINT kPanelFocus = WM_USER + 110;
constexpr UINT kPanelFrame = WM_USER + 111;

ScannerInterface* Device() {
  Iop_Manager* m = Dispatch().GetIopManager();
  return m ? m->GetDeviceObject() : nullptr;
}

}  // namespace

CPageScan::CPageScan(QWidget* parent) : CUiPropertyPage(QStringLiteral("Scanner"), parent) {}

void CPageScan::SetTab(int tabIndex) {
  // Stored before the lookups, so the index is kept even when there is no device or no name list.
  tabIndex_ = tabIndex;
  ScannerInterface* device = Device();
  char** names = device ? device->GetDeviceTabNames() : nullptr;
  if (!names || tabIndex < 0) return;
  // The list ends with a null entry; an index past it keeps the page's own title.
  for (int i = 0; names[i]; ++i)
    if (i == tabIndex) {
      SetCaption(QString::fromLocal8Bit(names[i]));
      return;
    }
}

int CPageScan::OnInitDialog() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  placeholder_ = WithId(new QWidget(this), 1113);
  layout->addWidget(placeholder_);
  // Installed before the panel is created, so the page can already take status messages while that
  // call runs.
  qfui::SetWindowProc(this, [this](const MSG& msg) -> LRESULT {
    if (msg.message == kPanelStatus) return OnPanelStatus(reinterpret_cast<const char*>(msg.lParam));
    return 0;
  });
  if (ScannerInterface* device = Device()) panel_ = device->CreateUserInterface(qfui::Hwnd(placeholder_), tabIndex_);
  return 1;
}

long CPageScan::OnPanelStatus(const char* text) {
  if (g_mainFrame && text) g_mainFrame->SetStatusText(QString::fromLocal8Bit(text));
  return 0;
}

void CPageScan::PostFocusToPanel(HWND tabControl) {
  if (!panel_) return;
  // Posted, not sent: the call returns at once, and the focus window is the one current now, not
  // when the panel handles the message.
  PostMessageA(panel_, kPanelFocus, reinterpret_cast<WPARAM>(qfui::Hwnd(QApplication::focusWidget())),
               reinterpret_cast<LPARAM>(tabControl));
}

void CPageScan::PostFocusToPanel(QWidget* tabControl) { PostFocusToPanel(qfui::Hwnd(tabControl)); }

void CPageScan::PostFrameToPanel() {
  if (panel_) PostMessageA(panel_, kPanelFrame, reinterpret_cast<WPARAM>(qfui::Hwnd(g_mainFrame)), 0);
}

QWidget* CPageScan::Panel() const { return qfui::Widget(panel_); }
