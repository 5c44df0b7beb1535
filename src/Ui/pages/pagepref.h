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
  // The colour-matching picture, in the system colours.
  void LoadBitmaps();

protected:
  int OnInitDialog() override;
  void changeEvent(QEvent*) override;
};
