// The modal "Cropping Area" dialog: the scan area typed as start X, start Y,
// width and height. Every value goes through the Main page, which checks it
// and hands back the text to show.
#pragma once

#include <functional>
#include <string>

#include "pagebase.h"

class CNumEdit;
class CPageMain;
class QComboBox;

class CCropAreaDlg : public QDialog {
public:
  explicit CCropAreaDlg(QWidget* parent = nullptr);
  ~CCropAreaDlg() override;

  // Builds the controls on first use, initialises and runs modally.
  int exec() override;
  int OnInitDialog();
  void OnOK();
  void OnCancel();
  void OnSelChangeUnit();
  void OnKillFocusStartX();
  void OnKillFocusStartY();
  void OnKillFocusWidth();
  void OnKillFocusHeight();
  // Unit names beside the fields for a unit position.
  void SetUnitNames(int unit);
  // Fields to texts (save) or texts to fields.
  void UpdateData(bool save);

  // The Main page the dialog works for; null: the sheet's Main page.
  void SetPage(CPageMain* page) { page_ = page; }
  CPageMain* Page() const;

  int m_unit = 0;  // the unit the Main page gives the dialog
  int savedUnit = 0;
  double savedTop = 0, savedLeft = 0, savedRight = 0, savedBottom = 0;
  std::string m_heightText, m_startXText, m_startYText, m_widthText;

  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }

private:
  void BuildControls();
  int UnitPosition() const;
  // The Main page's area texts into the four strings.
  void PullTexts();
  void SelectUnitPosition(int position);
  // A field's text to the Main page, and the text it hands back into the
  // field; a value the page does not take is refused with a message.
  void HandToPage(const char* name, std::string* text, CNumEdit* edit, const std::function<void(CPageMain*)>& hand);

  CPageMain* page_ = nullptr;
  bool built_ = false;
  CNumEdit* heightEdit_ = nullptr;
  CNumEdit* widthEdit_ = nullptr;
  CNumEdit* startXEdit_ = nullptr;
  CNumEdit* startYEdit_ = nullptr;
  QComboBox* unitCombo_ = nullptr;
};
