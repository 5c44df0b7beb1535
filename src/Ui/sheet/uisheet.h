// The settings sheet beside the preview and the Main page's side of the
// frame: the page keeps the scan area, the frame sizes and the check boxes
// that the form view and the preview drive.
#pragma once

#include <QWidget>

#include "uiglobals.h"

class QCheckBox;
class QComboBox;
class QTabWidget;

class CPageMain : public QWidget {
public:
  explicit CPageMain(QWidget* parent = nullptr);

  QCheckBox* CheckBox(int controlId) const;
  bool IsChecked(int controlId) const;
  void SetCheck(int controlId, bool checked);
  void EnableControl(int controlId, bool enabled);

  // Frame sizes in 1/200 inch: the frame now and its limit.
  void ResetFrameToDevice();
  void UpdateAreaFields(int which);
  void SaveFrameRect() { savedWidth = frameWidth, savedHeight = frameHeight; }
  void RestoreFrameRect() { frameWidth = savedWidth, frameHeight = savedHeight; }
  void SetFrameRect(double w, double h) { frameWidth = w, frameHeight = h; }
  void GetFrameRect(double* w, double* h) const { *w = frameWidth, *h = frameHeight; }
  void SetSavedFrameRect(double w, double h) { savedWidth = w, savedHeight = h; }
  void GetSavedFrameRect(double* w, double* h) const { *w = savedWidth, *h = savedHeight; }
  void SetCropRect(const UiRect& r) { cropRect = r; }
  void SetScanArea(const UiRect& r) { scanArea = r; }
  // Stored crop area corners in 1/200 inch.
  void GetAreaCorners(int* top, int* left, int* right, int* bottom) const;
  int GetPaperEdge() const { return paperEdge; }
  std::string PaperText() const;
  int PaperSelection() const;
  int RotationSelection() const;
  void SelectUnit(int unit) { this->unit = unit; }
  void OnResolutionsChanged() { ++resolutionRebuilds; }
  void SetResolutionAndScaling() {}
  void ApplyScanArea() {}
  void UpdateModeText() {}
  void ShowScsiId() {}
  void RefreshStartX() {}
  void RefreshStartY() {}
  void ShowCropAreaDialog() {}
  // Device frame size in 1/200 inch into the shared image size.
  void UpdateDeviceFrameSize();
  void GetDeviceFrameSize();
  // The aspect lock button: toggles the lock flag.
  void OnLock();

  double frameWidth = 0, frameHeight = 0;
  double savedWidth = 0, savedHeight = 0;
  UiRect cropRect;
  UiRect scanArea;
  UiRect areaCorners;  // top, left, right, bottom kept as a rectangle l/t/r/b
  int paperEdge = 0;
  int unit = 0;
  int lockFlag = 0;
  int resolutionRebuilds = 0;
  int xResolution = 300, yResolution = 300;

private:
  QComboBox* paper_ = nullptr;
  QComboBox* rotation_ = nullptr;
};

class CuiSheet : public QWidget {
public:
  explicit CuiSheet(QWidget* parent = nullptr);
  CPageMain* Main() const { return main_; }
  // The preview bitmap of the manager, or null.
  void OnPreviewImage(void* dib);

private:
  QTabWidget* tabs_ = nullptr;
  CPageMain* main_ = nullptr;
};

// The Main page of the library's sheet, or null while no sheet exists.
CPageMain* MainPage();
