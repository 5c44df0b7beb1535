// The Scanner page: hosts one page of the device option panel that the
// driver bridge loads.
#pragma once

#include "pagebase.h"
#include "win32/types.h"

class CPageScan : public CUiPropertyPage {
public:
  explicit CPageScan(QWidget* parent = nullptr);

  // Keeps the index and takes the driver's tab name at that index as title.
  void SetTab(int tabIndex);
  // WM_USER+110 to the panel: the focus window and the sheet's tab control.
  void PostFocusToPanel(HWND tabControl);
  void PostFocusToPanel(QWidget* tabControl);
  // WM_USER+111 to the panel with the main frame's window.
  void PostFrameToPanel();
  // The panel's status text (WM_USER+105).
  long OnPanelStatus(const char* text);

  int TabIndex() const { return tabIndex_; }
  HWND PanelWindow() const { return panel_; }
  QWidget* Panel() const;
  QString Title() const { return Caption(); }
  QWidget* Placeholder() const { return placeholder_; }

protected:
  int OnInitDialog() override;

private:
  int tabIndex_ = 0;
  HWND panel_ = nullptr;
  QWidget* placeholder_ = nullptr;
};
