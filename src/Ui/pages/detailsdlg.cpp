#include "detailsdlg.h"

#include <QEvent>

CWarningDlg::CWarningDlg(QWidget* parent) : QDialog(parent) {}
void CWarningDlg::OnOK() { accept(); }
void CWarningDlg::OnCancel() { reject(); }
bool RunScanWarning(QWidget*) { return true; }

CDetailsDlg::CDetailsDlg(QWidget* parent) : QDialog(parent) {}
int CDetailsDlg::exec() { return QDialog::exec(); }
int CDetailsDlg::OnInitDialog() { return 1; }
void CDetailsDlg::OnOK() {}
void CDetailsDlg::OnHScroll(QSlider*) {}
bool CDetailsDlg::PreTranslateKey(int, bool) { return false; }
bool CDetailsDlg::eventFilter(QObject* watched, QEvent* event) { return QDialog::eventFilter(watched, event); }
void CDetailsDlg::BuildControls() {}
