// The two small modal dialogs of the settings side: the warning before a
// scan and the Details dialog with sharpness and AE adjustment.
#pragma once

#include <functional>

#include "pagebase.h"

class QCheckBox;
class QSlider;

class CWarningDlg : public QDialog {
public:
  explicit CWarningDlg(QWidget* parent = nullptr);
  // The box's state when the dialog ended.
  int doNotDisplay = 0;

  void OnOK();
  void OnCancel();
  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }
  QCheckBox* Box() const { return box_; }

private:
  QCheckBox* box_ = nullptr;
};

// The form view's warning before a scan: true to go on scanning. run shows
// the dialog (exec() when empty) and answers QDialog::Accepted for Yes.
bool RunScanWarning(QWidget* parent, const std::function<int(CWarningDlg&)>& run = {});

class CDetailsDlg : public QDialog {
public:
  // Reads 0x8085 and 0x8086, takes the stored options over them and sets them.
  explicit CDetailsDlg(QWidget* parent = nullptr);

  // Builds the controls on first use, initialises and runs modally.
  int exec() override;
  int DoModal() { return exec(); }
  int OnInitDialog();
  void OnOK();
  void accept() override { OnOK(); }
  void OnHScroll(QSlider* slider);
  // Swallows Alt+A while automatic tone is off.
  bool PreTranslateKey(int key, bool alt);

  // 1 when the Main page's Tone Adjustment "Au&to" box was checked; set before each run.
  int m_autoTone = 0;
  int sharpness = 0;
  int aeAdjustment = 0;

  QSlider* SharpnessSlider() const { return sharpnessSlider_; }
  QSlider* AeSlider() const { return aeSlider_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildControls();

  QSlider* sharpnessSlider_ = nullptr;
  QSlider* aeSlider_ = nullptr;
};
