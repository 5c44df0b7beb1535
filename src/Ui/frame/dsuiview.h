// The form view left of the settings sheet: Scan, Clear and Help above the
// preview and its rulers, and the commands that act on the preview and scan.
#pragma once

#include <QWidget>
#include <functional>

#include "uiglobals.h"

class CPreviewWnd;
class QPushButton;

class CDsuiView : public QWidget {
public:
  explicit CDsuiView(QWidget* parent = nullptr);
  ~CDsuiView() override;

  void OnInitialUpdate();
  void LayoutControls();
  void OnScan();
  void OnPreview() {}
  void OnClear();
  void ResetPreview();
  void CancelCropArea();
  void OnInvert();
  void OnMirror();
  void OnRotateLeft();
  void OnRotateRight();
  // Invert, Mirror, Zoom and the two rotations act on the preview's bitmap,
  // so they run only while it holds one; every other command runs.
  bool CommandEnabled(int id) const;
  void OnRulers();
  void OnCropTool() { SetTool(kModeCrop); }
  void OnMoveTool() { SetTool(kModeMove); }
  void OnZoomTool() { SetTool(kModeZoom); }
  void UpdateCursor();
  // 1 when the scan must not start; the warning dialog answers through the hook.
  int ScanWarning();

  QPushButton* Button(int controlId) const;
  CPreviewWnd* Preview() const { return preview_; }

  int rulersShown = 0;
  int beforeFirstScan = 1;
  // Runs the warning dialog: returns true for Yes. Unset: no warning shown.
  std::function<bool()> warningDialog;

protected:
  void resizeEvent(QResizeEvent*) override;
  // The form's background: the frame lines along its edges and the sunken
  // edge with the raised band round the preview and its rulers.
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

private:
  // Releases the pick button of the current mode and sets the pointer mode
  // directly: the tool tips keep their state.
  void SetTool(int mode);
  // Clear and the Main page's reset: the manager's preview frame, the crop
  // area and the image go.
  void DropPreviewImage();
  // Their last steps: zoom 1.0, the aspect lock off, back to crop after the
  // move and zoom tools.
  void ResetZoomLockAndTool();
  void Rotate(bool left);
  void PlaceCorners();

  CPreviewWnd* preview_ = nullptr;
};
