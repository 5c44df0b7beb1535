// The Main page of the settings sheet: image type, resolution, tone, paper
// size and scan area, scan range and pages, rotation, film polarity and the
// screen image. Every control stands for capabilities of the manager and an
// option value of the user; the page also keeps the scan-area geometry that
// the preview, the form view and the cropping-area dialog share.
// Lengths are in 1/200 inch throughout.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "numedit.h"
#include "uiglobals.h"
#include "win32/window.h"

class CCropAreaDlg;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

// 1 when the device key's "ProductId" holds "QF70" (first model) or "TRN"
// (variant model); 0 when it does not, or the key or value is missing.
int IsFirstModel();
int IsVariantModel();

// Puts the lock button on a 23 x 23 square: mode 0 centred on its place,
// 1 at (x, y), 2 only sized.
void PlaceLockButton(QWidget* window, int x, int y, int mode);

// The module-wide device frame size (ints truncated and exact) lives in the
// dispatch object's area size, which the preview also uses as its image size.
void GetDeviceFrameSize();
void UpdateDeviceFrameSize();

// Texts of the page's tables.
const char* ModeText(uint32_t mode);    // null for a value without an entry
const char* PaperText(uint32_t paper);  // null for a paper id without an entry
const char* FilmText(uint32_t film);

class CPageMain : public QWidget {
  Q_OBJECT
public:
  explicit CPageMain(QWidget* parent = nullptr);
  ~CPageMain() override;

  // --- dialog items -------------------------------------------------------
  QWidget* Item(int controlId) const;
  QCheckBox* CheckBox(int controlId) const;
  bool IsChecked(int controlId) const;
  void SetCheck(int controlId, bool checked);
  void EnableControl(int controlId, bool enabled);
  bool IsEnabledItem(int controlId) const;
  bool IsShownItem(int controlId) const;  // false for a control the page hides
  QString ItemText(int controlId) const;
  void SetItemText(int controlId, const QString& text);
  QComboBox* Combo(int controlId) const;
  int ComboPosition(int controlId) const;
  // Selects a position and runs the combo's selection handler.
  void ChooseComboPosition(int controlId, int position);
  // Runs the click handler of a button, check box or radio.
  void Click(int controlId);
  // The tab caption: "QF70" or "QF90".
  QString Caption() const { return caption_; }

  // --- page ---------------------------------------------------------------
  int OnInitDialog();
  int OnSetActive();
  int OnKillActive();
  int PreTranslateMessage(MSG* msg);
  // A message box after the current message, focus then to the control.
  void PostAreaMessage(int stringId, const char* text, int controlId);
  void LoadBitmaps();
  std::string ShowScsiId();
  std::string UpdateModeText();

  // --- image type, resolution and tone -------------------------------------
  void FillModeList();
  void FillResolutionList();
  void OnResolutionsChanged();
  void SetResolutionAndScaling();
  double GetXResolution() const { return double(xResolution); }
  double GetYResolution() const { return double(yResolution); }
  void OnModeChange();
  void OnResolutionChange();
  void OnResolutionKillFocus();
  void OnSlider();
  void OnToneAuto();
  void OnDetails();
  // The packed resolution pair test (nothing calls it).
  int IsValidResolutionPair(uint32_t packed) const;

  // --- paper size and scan area -----------------------------------------
  void ResetFrameToDevice();
  void SetFrameRect(double width, double height) { frameWidth = width, frameHeight = height; }
  void RestoreFrameRect() { frameWidth = savedWidth, frameHeight = savedHeight; }
  void SaveFrameRect() { savedWidth = frameWidth, savedHeight = frameHeight; }
  void SetSavedFrameRect(double width, double height) { savedWidth = width, savedHeight = height; }
  void GetFrameRect(double* width, double* height) const { *width = frameWidth, *height = frameHeight; }
  void GetSavedFrameRect(double* width, double* height) const {
    *width = savedWidth, *height = savedHeight;
  }
  void GetAreaCorners(double* top, double* left, double* right, double* bottom) const;
  void SetScanArea(int left, int top, int right, int bottom);
  void SetScanArea(const UiRect& r) { SetScanArea(r.left, r.top, r.right, r.bottom); }
  void SetAreaDoubles(double top, double left, double right, double bottom);
  void SetCropRect(const UiRect& rect);
  void ApplyAreaToPreview();
  void UpdateAreaFields(int flags);
  void UpdateCropDialogFields();
  void SetStartX(std::string& startX, std::string& startY);
  void SetStartY(std::string& startX, std::string& startY);
  void SetAreaWidth(std::string& width, std::string& height);
  void SetAreaHeight(std::string& width, std::string& height);
  void RefreshStartX() { OnStartXKillFocus(); }
  void RefreshStartY() { OnStartYKillFocus(); }
  int SelectUnit(int& unit);
  int SelectUnit(int&& unit) { int u = unit; return SelectUnit(u); }
  void OnLock();
  void ShowCropAreaDialog();
  void ApplyScanArea();
  void FillPaperCombo();
  void OnPaperSizeChange();
  int GetPaperEdge();
  void UpdatePaperEdge();
  void ReadPaperIniString(const char* section, const char* key, std::string* out,
                          const char* defaultText);
  int IsTrimmingSupported();
  void OnUnitsChange();
  static void FormatLength(double value, int dpi, int unit, std::string* out);
  void UpdateStatusPanes();
  void ParseAreaSize(const std::string& first, const std::string& second, double* firstValue,
                     double* secondValue) const;
  int IsBelowMinimumSize(int flags, double width, double height) const;
  void OnWidthKillFocus();
  void OnHeightKillFocus();
  void OnStartXKillFocus();
  void OnStartYKillFocus();
  // The paper file: the installation folder's "paper.ini", or the plain name.
  static std::string PaperIniPath();
  // PaperEdge of a paper's section in paper.ini ("0" when missing).
  static int PaperEdgeOf(uint32_t id);
  // The selected paper's text and id; the unit position.
  std::string PaperText() const;
  int PaperSelection() const;
  uint32_t PaperId() const;
  int RotationSelection() const;
  int Unit() const;

  // --- scan range, pages, feeder, rotation, film, screen image ----------
  void InitScanRange();
  void InitRotation();
  void InitTwoSided();
  void InitFeeder();
  void FillFilmList();
  void InitScreenImage();
  void UpdatePagesRange();
  int GetPagesText();
  void ApplyPages();
  // The up-down control's step (UDN_DELTAPOS).
  void OnPagesDelta(int delta);
  void OnScanRangeChange();
  void OnPagesToScan();
  void OnAllPages();
  void OnTwoSidedChange();
  void OnTwoSided();
  void OnFeederChange();
  void OnFeeder();
  void OnRotationChange();
  void OnAdjustOrientation();
  void OnOrientationButton();
  void OnFilmChange();
  void OnPortrait();
  void OnLandscape();
  void OnMirror();
  void OnInvert();
  // The repaint's capability refresh (feeder on, automatic orientation off).
  void OnRepaint();
  int OrientationIconId() const { return orientationIcon; }
  // The pages up-down control's range.
  void GetSpinRange(int* lower, int* upper) const;

  // --- stored settings and Restore Defaults --------------------------------
  static int DefaultUnits();
  static int DefaultPaperIndex();
  void ReadPreferenceDword(const char* name, unsigned long* value, unsigned long defaultValue);
  void WritePreferenceDword(const char* name, unsigned long value);
  static HKEY OpenUserKey(const char* path);
  void OnRestoreDefaults();

  // --- kept for other callers; nothing in the interface reaches them --------
  // Per-user keys "Paper\Custom1" to "Custom10" with a 55 x 75 mm size.
  void CreateCustomPaperKeys();
  // ParseAreaSize in 1/400 inch.
  void ParseAreaSize400(const std::string& first, const std::string& second, double* firstValue,
                        double* secondValue) const;
  static int IsExactly200(double width, double height) { return width == 200 || height == 200; }
  int IsFeederWithoutAutoOrientation() const { return IsChecked(1156) && !IsChecked(1168); }
  void ClearPreview();
  // A DWORD or string of the device's per-user key, overridden by "Preference".
  void ReadLayeredDword(const char* name, unsigned long* value, unsigned long defaultValue);
  void ReadLayeredString(const char* name, std::string* value, const char* defaultText);
  void ReadPreferenceString(const char* name, std::string* value, const char* defaultText);
  void WritePreferenceString(const char* name, const char* text);

  // --- data ---------------------------------------------------------------
  int lockFlag = 1;  // aspect lock
  int paperEdge = 0;
  int maxPages = 0;
  int resolutionEdited = 0;
  UiRect cropRect;  // last rectangle from the preview, unclamped
  double areaTop = 0, areaLeft = 0, areaRight = 0, areaBottom = 0;  // scan area
  double outputScale = 1.0;
  int xResolution = 400, yResolution = 400;
  int messagePending = 0;
  double frameWidth = 0, frameHeight = 0;  // frame size
  double savedWidth = 0, savedHeight = 0;  // limit size
  int brightness = 0, threshold = 0;
  int orientationIcon = 0;
  std::string registryPath;

  // The running modal dialogs are replaceable in tests: each returns the
  // dialog's result (IDOK 1, IDCANCEL 2). Unset: the real dialogs run.
  std::function<int()> runCropAreaDialog;
  std::function<int()> runCustomPaperDialog;
  std::function<int(int autoTone)> runDetailsDialog;

  CCropAreaDlg* CropAreaDialog() const { return cropDlg_.get(); }

protected:
  void paintEvent(QPaintEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void BuildControls();
  void Connect();
  template <class T>
  T* Add(int id, const char* text, int x, int y, int w, int h);
  void StoreArea(double left, double top, double right, double bottom);
  // Left and top of the area a width or height is typed for.
  void AreaOrigin(double* left, double* top) const;
  void CheckFieldPair(int firstId, int secondId, std::string& first, std::string& second,
                      void (CPageMain::*check)());
  void RewriteField(int controlId);
  void FinishAreaChange(int rewriteId);
  void FinishFieldOnly(int rewriteId);
  void ShowDeferredMessage(const std::string& text, int controlId);
  void SetSpinRange(int lower, int upper);
  uint32_t CorrectedPages();
  void StorePages(uint32_t n);
  std::string PreferencePath() const;

  std::map<int, QWidget*> items_;
  std::unique_ptr<CCropAreaDlg> cropDlg_;
  QString caption_;
  QWidget* focusBeforeKill_ = nullptr;
  bool inInit_ = false;
};

// The Main page of the library's sheet, or null while no sheet exists.
CPageMain* MainPage();

// The picture of the original's orientation for ICAP_ORIENTATION (0 to 3)
// and a paper edge; 0 for any other orientation.
int OrientationPictureId(uint32_t orientation, int paperEdge);
