// The colour and text-enhancement Preferences page that the sheet builds
// but never adds.
#pragma once

#include "pagebase.h"

class CPagePref : public CUiPropertyPage {
public:
  explicit CPagePref(QWidget* parent = nullptr);

  void OnColorMatching();
  void OnTextEnhance();
  void OnChangeMonitorProfile();

protected:
  int OnInitDialog() override;
};
