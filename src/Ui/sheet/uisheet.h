// The settings sheet: a strip along the frame's right edge with the Main
// and Preferences pages, one Scanner page per device tab the driver names,
// and the OK and Cancel buttons of the settings-only window.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "pagemain.h"
#include "uiglobals.h"
#include "win32/window.h"

class CDetailsDlg;
class CNewPref;
class CPagePref;
class CPageScan;
class CPageTone;
class QPushButton;
class QTabWidget;

// Accelerators of the sheet: virtual key, Alt held, command.
struct SheetAccelerator {
  int key;
  bool alt;
  int command;
};
const std::vector<SheetAccelerator>& SheetAccelerators();

class CuiSheet : public QWidget {
  Q_OBJECT
public:
  CuiSheet();
  ~CuiSheet() override;

  // Creates the sheet as a visible child of the parent and initialises it.
  virtual int Create(QWidget* parent);
  int OnInitDialog();
  int PreTranslateMessage(MSG* msg);
  // Width the sheet takes from the frame's free rectangle (right edge).
  void OnSizeParent(QRect* freeRect, QSize* total);
  int OnPreviewImage(void* dib);
  void OnSysColorChange();
  // Commands of the sheet: 101 OK, 102 Cancel, 1091 Scan, 1092 Preview and
  // the accelerator commands it routes; false for another id.
  bool OnCommand(int id);
  void OnOK();
  void OnCancel();
  // Page sets that no command switches to: without the Image Adjustment page
  // (device pages from index 1), or with it as page 1. Both keep the active index.
  void RemoveAdjustmentPage();
  void InsertAdjustmentPage();

  int PageCount() const;
  QWidget* Page(int index) const;
  int ActivePageIndex() const;
  void SetActivePage(int index);
  void CreatePage(int index);
  QTabWidget* TabControl() const { return tabs_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

  CPageMain* Main() const { return main_; }
  CPageTone* Tone() const { return tone_.get(); }
  CNewPref* Preferences() const { return pref_; }
  CPagePref* ColourPreferences() const { return colourPref_.get(); }
  CDetailsDlg* Details() const { return details_.get(); }

  int stripWidth = 0;
  int stripHeight = 0;
  int twoFixedPages = 1;

protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  int previousPage_ = 0;
  int pageAreaHeight_ = 0;
  bool switching_ = false;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  CPageMain* main_ = nullptr;
  std::unique_ptr<CPageTone> tone_;
  CNewPref* pref_ = nullptr;  // a page of the tab control, which owns it
  std::unique_ptr<CPagePref> colourPref_;
  std::unique_ptr<CDetailsDlg> details_;
  std::vector<CPageScan*> scanPages_;
};
