// The utility's small windows: the edit controls that handle Tab and
// digits, the spin buttons, and the About, clear, overwrite, Printing and
// Scan Area dialogs.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

namespace batchscan {

// An edit that moves the focus itself on Tab and Shift+Tab and swallows
// Enter and Tab characters.
class CTabEdit : public QLineEdit {
public:
    explicit CTabEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    // False drops a typed character silently.
    virtual bool AcceptsCharacter(QChar) const { return true; }
};

// A number field: digits and Backspace only (a minus sign or the decimal
// separator when their flags are set).
class CDigitEdit : public CTabEdit {
public:
    explicit CDigitEdit(QWidget* parent = nullptr);
    bool allowMinus = false;
    bool allowDecimal = false;
    QChar decimalSeparator;
    // Called when the field loses the focus.
    std::function<void()> onKillFocus;

protected:
    bool AcceptsCharacter(QChar c) const override;
    void focusOutEvent(QFocusEvent* event) override;
};

// An up-down control: a range, a position, and the step asked for by its buttons.
class CSpinButton : public QWidget {
public:
    explicit CSpinButton(QWidget* parent = nullptr);
    void SetRange(int low, int high) { low_ = low, high_ = high; }
    int Low() const { return low_; }
    int High() const { return high_; }
    int Pos() const { return pos_; }
    void SetPos(int pos) { pos_ = pos; }
    // The owner's handler of a step (+1 up, -1 down), as UDN_DELTAPOS.
    std::function<void(int delta)> onDeltaPos;
    void Step(int delta);

private:
    int low_ = 0, high_ = 100, pos_ = 0;
    QToolButton* up_;
    QToolButton* down_;
};

class CUtilAboutDlg : public QDialog {
public:
    explicit CUtilAboutDlg(QWidget* parent = nullptr);
};

// "Scanned images will be cleared. Continue?": Cancel is focused and the default.
class CClearConfirmDlg : public QDialog {
public:
    explicit CClearConfirmDlg(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
};

// "This file already exists. Overwrite the existing file?": Proceed (OK) or Abort (Cancel).
class COverwriteDlg : public QDialog {
public:
    explicit COverwriteDlg(QWidget* parent = nullptr);
    char fileName[256] = {};

protected:
    void showEvent(QShowEvent* event) override;
};

// Shown while a page prints; Cancel sets the flag the printing loop reads.
class CPrintingDlg : public QDialog {
public:
    CPrintingDlg(QWidget* parent, bool* cancelFlag);
    void OnCancel();

protected:
    void reject() override { OnCancel(); }

private:
    bool* cancelFlag_;
};

// The Scan Area dialog: the cropping fields, the units list and the data source's name.
class CScanAreaDlg : public QDialog {
public:
    // widthText, heightText: the main dialog's size statics; units: its units choice.
    CScanAreaDlg(QWidget* parent, const QString& widthText, const QString& heightText, int units,
                 const std::string& sourceName);
    // "Change...": the main dialog's source selection; it gives the new name.
    std::function<std::string()> onChangeSource;
    // The units choice after OK (0 inch, 1 cm).
    int units = 0;

    void accept() override;
    void OnChangeSource();

private:
    QComboBox* unitsList_;
    QListWidget* sources_;
};

}  // namespace batchscan
