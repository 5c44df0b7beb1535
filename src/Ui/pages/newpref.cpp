#include "newpref.h"

CNewPref::CNewPref(QWidget* parent) : CUiPropertyPage(QStringLiteral("Preferences"), parent) {}

std::string CNewPref::PreferenceKeyPath() {
  return std::string("Software\\") + "Orvane\\LumivueQF\\1.0\\Devices\\QF70/90" + "\\" + "Lumivue QF" + "\\" +
         "preference";
}

void CNewPref::LoadPreference(const char*, int* output, int defaultValue) { *output = defaultValue; }
void CNewPref::SavePreference(const char*, int) {}
int CNewPref::IsFirstModel() { return 0; }
void CNewPref::OnReverseImages() {}
void CNewPref::OnMirrorImage() {}
void CNewPref::OnDisplayWarning() {}
void CNewPref::OnSelChangeUnit() {}
void CNewPref::OnRestoreDefaults() {}
void CNewPref::SelectUnitPosition(int) {}
void CNewPref::SetWarning(int value) { warning = value; }
int CNewPref::OnInitDialog() { return 1; }
