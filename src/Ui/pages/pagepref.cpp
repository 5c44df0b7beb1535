#include "pagepref.h"

CPagePref::CPagePref(QWidget* parent) : CUiPropertyPage(QStringLiteral("Preferences"), parent) {}
void CPagePref::OnColorMatching() {}
void CPagePref::OnTextEnhance() {}
void CPagePref::OnChangeMonitorProfile() {}
int CPagePref::OnInitDialog() { return 1; }
