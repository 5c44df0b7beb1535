// The Preferences page: unit, Reverse Images, the warning before each scan
// and Restore Defaults; the warning and invert choices live under the
// per-user "preference" key.
#pragma once

#include <string>

#include "pagebase.h"

class CNewPref : public CUiPropertyPage {
public:
  explicit CNewPref(QWidget* parent = nullptr);

  // output := default, then the stored DWORD when the key and value exist.
  void LoadPreference(const char* name, int* output, int defaultValue);
  // Stores a DWORD, creating the key when needed; a failure is shown.
  void SavePreference(const char* name, int value);
  // 1 when the device's "ProductId" names the QF70.
  int IsFirstModel();
  // The preference key below HKEY_CURRENT_USER.
  static std::string PreferenceKeyPath();

  void OnReverseImages();
  void OnMirrorImage();
  void OnDisplayWarning();
  void OnSelChangeUnit();
  void OnRestoreDefaults();
  // Selects a unit position in the page's combo (the Main page mirrors it).
  void SelectUnitPosition(int position);

  int GetWarning() const { return warning; }
  void SetWarning(int value);

  int warning = 0;

protected:
  int OnInitDialog() override;
};
