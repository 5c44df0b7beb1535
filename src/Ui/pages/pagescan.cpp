#include "pagescan.h"

CPageScan::CPageScan(QWidget* parent) : CUiPropertyPage(QStringLiteral("Scanner"), parent) {}
void CPageScan::SetTab(int tabIndex) { tabIndex_ = tabIndex; }
void CPageScan::PostFocusToPanel(HWND) {}
void CPageScan::PostFrameToPanel() {}
long CPageScan::OnPanelStatus(const char*) { return 0; }
int CPageScan::OnInitDialog() { return 1; }
void CPageScan::PostFocusToPanel(QWidget*) {}
QWidget* CPageScan::Panel() const { return nullptr; }
