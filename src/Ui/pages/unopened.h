// Dialogs, a status bar and list storage that the library holds but that no
// command, page or caller opens or uses.
#pragma once

#include <QPixmap>
#include <QStatusBar>
#include <string>
#include <vector>

#include "pagebase.h"

class QListWidget;
class QComboBox;

// "Monitor Profile": a list of profiles (nothing fills it).
class CMonitorProfileDlg : public QDialog {
public:
  explicit CMonitorProfileDlg(QWidget* parent = nullptr);
  void OnOK();
  void OnHelp();

  int selectedData = 0;
  std::string selectedText;

private:
  QListWidget* list_ = nullptr;
};

// The Feeder Settings dialog's page preview, painted from two image lists of
// the page's four orientations: one for papers fed by their long edge
// (PaperEdge 1), one for the others.
class CFeederPreview : public QWidget {
public:
  explicit CFeederPreview(QWidget* parent = nullptr);
  // Builds both lists in the colours of the palette.
  void LoadImageLists(const QPalette& palette);
  void ShowImage(int paperEdge, int orientation);
  // The list (0 or 1) and the index shown.
  int List() const { return list_; }
  int Index() const { return index_; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  std::vector<QPixmap> lists_[2];
  int list_ = 0;
  int index_ = 0;
};

// "Feeder Settings": orientation of the original and binding location.
class CFeederSettingsDlg : public QDialog {
public:
  explicit CFeederSettingsDlg(QWidget* parent = nullptr);
  int OnInitDialog();
  void OnOK();
  void OnHelp();
  void OnDuplexChanged();
  // Value of the checked orientation radio (0 top, 1 left, 2 bottom, 3 right).
  int Orientation() const;
  // The page's picture follows the checked orientation and the paper's edge.
  void ShowOrientationPicture();
  int PictureId() const { return pictureId_; }

  uint32_t orientation = 0;
  uint32_t binding = 0;
  uint32_t duplex = 0;
  int paperEdge = 0;

protected:
  void changeEvent(QEvent*) override;

private:
  int pictureId_ = 0;
};

// The content record of one status pane. A bitmap is named by its resource
// number ("273" or "#273").
struct CPaneText {
  std::string bitmap;
  std::string text;
  int flags = 0;  // 1 text, 2 bitmap
};

// Border of a status pane.
enum class PaneStyle { kSunken, kRaised, kNoBorders };

// A status bar that paints its panes itself: text, bitmap, or both.
class CPaneStatusBar : public QStatusBar {
public:
  explicit CPaneStatusBar(QWidget* parent = nullptr);
  ~CPaneStatusBar() override;

  void SetPane(int index, const CPaneText& content);
  const CPaneText& Pane(int index) const;
  // Panes are sunken until given another style.
  void SetPaneStyle(int index, PaneStyle style);
  PaneStyle Style(int index) const;
  // A pane's rectangle in the bar.
  QRect PaneRect(int index) const;
  int PaneCount() const { return static_cast<int>(panes_.size()); }
  // A font of the given point size; its description is kept.
  QFont CreatePointFont(int pointSize, const char* face);

protected:
  void paintEvent(QPaintEvent*) override;

private:
  std::vector<CPaneText> panes_;
  std::vector<PaneStyle> styles_;
  QFont pointFont_;
};

// Stores the items of a combo box or list box under a key of the current
// user that must exist: "Count", "Default" and one "%u,%s" value per item.
// firstNumber is 1 or 10 (the two numberings).
using ListItemFilter = bool (*)(const char* text, unsigned number);
bool SaveListItems(const std::string& keyPath, QComboBox* combo, unsigned firstNumber);
bool SaveListItems(const std::string& keyPath, QListWidget* list, unsigned firstNumber);
bool LoadListItems(const std::string& keyPath, QComboBox* combo, unsigned firstNumber, ListItemFilter filter,
                   const char* defaultText);
bool LoadListItems(const std::string& keyPath, QListWidget* list, unsigned firstNumber, ListItemFilter filter);
