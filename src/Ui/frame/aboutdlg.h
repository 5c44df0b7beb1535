// The About box of the frame's window menu: the version, a picture and the
// maker's notice. A hidden letter sequence typed as system keys (Alt+letter)
// rolls the credits through the picture.
#pragma once

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // A system-key character: true when the letter sequence took it.
  bool OnSysChar(char key);
  // Rolls the credits picture through the picture control, then shows the
  // picture again.
  void PlayCredits();
  // Rows the credits have moved through the picture in the last roll.
  int CreditRowsShown() const { return creditRows_; }
  QLabel* Picture() const { return picture_; }

  void done(int result) override;

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  QLabel* picture_ = nullptr;
  int creditRows_ = 0;
};

// Where the letter sequence stands; kept for the library, 0 at first.
int AboutSequenceState();
