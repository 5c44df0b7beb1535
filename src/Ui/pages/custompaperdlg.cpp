#include "custompaperdlg.h"

int CPaperList::Add(const CPaperEntry& entry) {
  entries_.push_back(entry);
  return GetSize() - 1;
}
int ReadPaperEntry(const std::string&, const std::string&, CPaperEntry* entry) {
  *entry = CPaperEntry();
  return 0;
}
int WritePaperEntry(const std::string&, const std::string&, const CPaperEntry&) { return 0; }
CCustomPaperDlg::CCustomPaperDlg(QWidget* parent) : QDialog(parent) {}
CCustomPaperDlg::~CCustomPaperDlg() = default;
int CCustomPaperDlg::exec() { return QDialog::exec(); }
int CCustomPaperDlg::OnInitDialog() { return 1; }
void CCustomPaperDlg::OnOK() { QDialog::accept(); }
void CCustomPaperDlg::OnSelChangeName() {}
void CCustomPaperDlg::OnKillFocusHeight() {}
void CCustomPaperDlg::OnKillFocusWidth() {}
void CCustomPaperDlg::OnAdd() {}
void CCustomPaperDlg::OnDelete() {}
void CCustomPaperDlg::OnKillFocusName() {}
void CCustomPaperDlg::OnSelChangeUnit() {}
void CCustomPaperDlg::OnEditChangeName() {}
void CCustomPaperDlg::OnDestroy() {}
int CCustomPaperDlg::GetDefaultUnit() { return 0; }
bool CCustomPaperDlg::IsValidPaperName(const std::string&) { return false; }
std::string CCustomPaperDlg::PaperIniPath() { return "paper.ini"; }
void CCustomPaperDlg::LoadPaperList() {}
void CCustomPaperDlg::FillNameCombo() {}
void CCustomPaperDlg::FillUnitCombo() {}
int CCustomPaperDlg::ErrorBits() { return 0; }
void CCustomPaperDlg::BuildControls() {}
void CCustomPaperDlg::CheckSize(bool) {}
void CCustomPaperDlg::Refuse(QWidget*, bool) {}
uint32_t CCustomPaperDlg::Resolution(bool) { return 0; }
