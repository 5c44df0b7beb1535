// Edit fields and the combo box of the settings pages: CStepEdit handles
// Tab, Enter and Escape itself, CNumEdit takes digits only (and the user's
// decimal separator or the minus sign when its owner allows them), and
// CNumComboBox is a combo box whose edit field is a CNumEdit. The owners
// convert and check the values when a field loses the focus (KillFocus).
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <functional>

class CStepEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit CStepEdit(QWidget* parent = nullptr);
  ~CStepEdit() override;

  // The key handling of the field: Tab moves on (Shift+Tab back), Enter
  // reports a kill focus while the field keeps the caret, Escape cancels
  // the parent dialog. Returns true when the key was taken.
  virtual bool OnKeyDown(int key, bool shift);
  // The character filter: false drops the character.
  virtual bool OnChar(int ch);

signals:
  // The field lost the focus, or Enter was pressed in it.
  void killFocus();

protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool event(QEvent* e) override;
};

class CNumEdit : public CStepEdit {
  Q_OBJECT
public:
  explicit CNumEdit(QWidget* parent = nullptr);

  bool OnChar(int ch) override;

  int m_bAllowMinus = 0;
  int m_bAllowDecimal = 0;
  // The user's decimal separator and its terminator.
  char m_szDecimal[2] = {'.', 0};
};

class CNumComboBox : public QComboBox {
  Q_OBJECT
public:
  explicit CNumComboBox(QWidget* parent = nullptr);

  // The embedded numeric field of an editable combo; a drop-down list has
  // none and the field stays unattached.
  CNumEdit* Edit() { return edit_; }
  // Gives an editable combo its numeric field: true when it is attached.
  bool AttachEdit();

private:
  CNumEdit* edit_ = nullptr;
};
