// What every page and dialog of the settings side shares: controls found by
// their control id, and a page whose controls are made the first time the
// sheet activates it (before that the page has no window).
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QSlider;

// The child of parent carrying control id id (property "controlId"), or null.
QWidget* DlgItem(const QWidget* parent, int id);
// Tags a control with its id and returns it.
template <class T>
T* WithId(T* control, int id) {
  control->setProperty("controlId", id);
  return control;
}
QAbstractButton* DlgButton(const QWidget* parent, int id);
QComboBox* DlgCombo(const QWidget* parent, int id);
QLineEdit* DlgEdit(const QWidget* parent, int id);
QSlider* DlgSlider(const QWidget* parent, int id);
bool IsDlgButtonChecked(const QWidget* parent, int id);
void CheckDlgButton(const QWidget* parent, int id, bool checked);
void ShowDlgItem(const QWidget* parent, int id, bool shown);
void EnableDlgItem(const QWidget* parent, int id, bool enabled);

// A property page: OnInitDialog makes its controls and runs once, when the
// sheet first activates it (HasWindow from then on).
class CUiPropertyPage : public QWidget {
public:
  explicit CUiPropertyPage(const QString& caption, QWidget* parent = nullptr);

  // Creates the page's controls once and runs its initialisation; 1.
  int Create();
  bool HasWindow() const { return created_; }
  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& caption) { caption_ = caption; }
  // The sheet's kill-active notification: false keeps the page active.
  virtual bool OnKillActive() { return true; }

protected:
  virtual int OnInitDialog() = 0;

private:
  QString caption_;
  bool created_ = false;
};

// Strings of the pages and dialogs by resource id; "" when missing.
const char* PageString(int id);
