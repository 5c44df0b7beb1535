// The Preferences and Save dialogs: how and where pages are saved.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace batchscan {

class CDigitEdit;
class CSpinButton;
class CTabEdit;
class CUtilSettings;

// 1 for a prefix a file name can start with: not null, no leading ".", "/"
// or ":", none of \ / : . * ? " < > |.
int IsValidPrefix(const char* prefix);

// The Save As request of Browse and its answer.
struct BrowseRequest {
    QString folder;        // initial folder
    QString name;          // file name
    int filterIndex = 1;   // 1-based, the file type + 1
    QString chosenPath;    // answer: the chosen path
    int chosenFilter = 1;  // answer: the filter chosen, 1-based
};
// Replaces the file dialog of Browse (tests); false is Cancel.
void SetBrowseRunner(std::function<bool(BrowseRequest&)> runner);

// The main dialog's copies that the two dialogs edit.
struct SaveCopies {
    std::string* folder = nullptr;
    std::string* prefix = nullptr;
    int focusRequest = 0;
    int* autoSave = nullptr;
    int* saveDialogEachSession = nullptr;
};

class CSaveFieldsDlg : public QDialog {
public:
    CSaveFieldsDlg(QWidget* parent, bool preferences, CUtilSettings& settings, SaveCopies copies);

    void OnFileTypeChanged();
    void OnNumberingDelta(int delta);
    void OnNumberingKillFocus();
    void OnNameKillFocus();
    void OnLocationKillFocus();
    void OnBrowse();
    void OnAutoSaveToggled();

protected:
    void showEvent(QShowEvent* event) override;
    void FillCompression(int type);
    void SetNumbering(int n);
    void EnableSaveFields(bool enable);
    int CurrentType() const;

    bool preferences_;
    CUtilSettings& settings_;
    SaveCopies copies_;
    std::string folderShown_;
    int compression_ = 0;
    QComboBox* fileType_;
    QComboBox* compressionList_;
    QLabel* compressionLabel_;
    CTabEdit* location_;
    QPushButton* browse_;
    CTabEdit* name_;
    QLabel* extension_;
    CDigitEdit* numbering_;
    CSpinButton* spin_;
    QCheckBox* autoSave_ = nullptr;
    QCheckBox* saveDialog_ = nullptr;
};

class CPrefDlg : public CSaveFieldsDlg {
public:
    CPrefDlg(QWidget* parent, CUtilSettings& settings, SaveCopies copies);
    void accept() override;
};

class CSaveDlg : public CSaveFieldsDlg {
public:
    CSaveDlg(QWidget* parent, CUtilSettings& settings, SaveCopies copies);
    void accept() override;
};

}  // namespace batchscan
