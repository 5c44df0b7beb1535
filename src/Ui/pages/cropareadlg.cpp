#include "cropareadlg.h"

CCropAreaDlg::CCropAreaDlg(QWidget* parent) : QDialog(parent) {}
CCropAreaDlg::~CCropAreaDlg() = default;
int CCropAreaDlg::exec() { return QDialog::exec(); }
int CCropAreaDlg::OnInitDialog() { return 1; }
void CCropAreaDlg::OnOK() { QDialog::accept(); }
void CCropAreaDlg::OnCancel() { QDialog::reject(); }
void CCropAreaDlg::OnSelChangeUnit() {}
void CCropAreaDlg::OnKillFocusStartX() {}
void CCropAreaDlg::OnKillFocusStartY() {}
void CCropAreaDlg::OnKillFocusWidth() {}
void CCropAreaDlg::OnKillFocusHeight() {}
void CCropAreaDlg::SetUnitNames(int) {}
void CCropAreaDlg::UpdateData(bool) {}
CPageMain* CCropAreaDlg::Page() const { return page_; }
void CCropAreaDlg::BuildControls() {}
int CCropAreaDlg::UnitPosition() const { return 0; }
void CCropAreaDlg::SelectUnitPosition(int) {}
