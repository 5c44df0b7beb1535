// The "Customize" dialog: up to ten named paper sizes of the user, kept in
// the sections "Custom1" to "Custom10" of paper.ini and written on OK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pagebase.h"

class CNumEdit;
class QComboBox;
class QPushButton;

// One user size; an empty name is a free slot.
class CPaperEntry {
public:
  virtual ~CPaperEntry() = default;
  std::string name;
  double width = 0;   // inches
  double height = 0;  // inches
  unsigned char modified = 0;
};

class CPaperList {
public:
  virtual ~CPaperList() = default;
  int Add(const CPaperEntry& entry);
  CPaperEntry Get(int index) const { return entries_.at(index); }
  void Set(int index, const CPaperEntry& entry) { entries_.at(index) = entry; }
  int GetSize() const { return static_cast<int>(entries_.size()); }
  void RemoveAll() { entries_.clear(); }

private:
  std::vector<CPaperEntry> entries_;
};

// One section of paper.ini; 0.
int ReadPaperEntry(const std::string& path, const std::string& section, CPaperEntry* entry);
int WritePaperEntry(const std::string& path, const std::string& section, const CPaperEntry& entry);

class CCustomPaperDlg : public QDialog {
public:
  explicit CCustomPaperDlg(QWidget* parent = nullptr);
  ~CCustomPaperDlg() override;

  // Error bits of the checks.
  static constexpr int kWidthError = 1;
  static constexpr int kHeightError = 2;
  static constexpr int kNameError = 4;

  int exec() override;
  int OnInitDialog();
  void OnOK();
  void OnSelChangeName();
  void OnKillFocusHeight();
  void OnKillFocusWidth();
  void OnAdd();
  void OnDelete();
  void OnKillFocusName();
  void OnSelChangeUnit();
  void OnEditChangeName();
  void OnDestroy();

  static int GetDefaultUnit();
  static bool IsValidPaperName(const std::string& name);
  // The paper.ini path of the device's installation folder.
  static std::string PaperIniPath();
  void LoadPaperList();
  void FillNameCombo();
  void FillUnitCombo();

  static int ErrorBits();

  std::string nameText;
  CPaperList paperList;
  double width = 0, height = 0;  // inches
  int namedCount = 0;
  int currentUnit = 0;

  void accept() override { OnOK(); }

private:
  void BuildControls();
  void CheckSize(bool isWidth);
  void Refuse(QWidget* focus, bool selectAll);
  uint32_t Resolution(bool isWidth);

  bool built_ = false;
  QPushButton* deleteButton_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QComboBox* unitCombo_ = nullptr;
  QComboBox* nameCombo_ = nullptr;
  CNumEdit* widthEdit_ = nullptr;
  CNumEdit* heightEdit_ = nullptr;
};
