// The one top-level window of the interface: the form view on the left,
// the settings sheet docked on the right, a status bar, the idle timer and
// the option values of its position and size.
#pragma once

#include <QWidget>
#include <functional>
#include <atomic>

#include "uiglobals.h"

class CDsuiView;
class QLabel;
class QTimer;
class QToolBar;
class QAction;
class QDialog;

// Fixed size of the frame for a screen resolution and mode.
QSize FrameTrackSize(int logPixelsX, int settingsOnly);
// The frame's stored position, put back on screen.
QPoint FramePosition(int x, int y, QSize screen);

// The About box's hidden letter sequence: the next state for a system-key
// character; credits is set when the sequence completes.
int AboutSequenceStep(int state, char key, bool* credits, bool* consumed);

class CMainFrame : public QWidget {
public:
  CMainFrame();
  ~CMainFrame() override;

  void SetPaneText(int indicatorId, const QString& text);
  QString PaneText(int indicatorId) const;
  void SetStatusText(const QString& text);
  void SetBusy(int flag);
  int Busy() const { return busy_; }
  void SetPickMode(int mode);
  void ShowContextMenu(QPoint screen);
  void OnUnitCommand(int command);
  // Idle processing of the 250 ms timer: command and pane updates.
  void OnIdle();
  bool CropToolEnabled() const { return cropToolEnabled_; }
  void OnHelpFinder();
  // The frame's commands and those it routes to the form view; false when
  // the id is not one of them.
  bool OnCommand(int id);
  // System-menu commands (low 16 bits); false for those left to the default.
  bool OnSysCommand(int command);
  // The window menu: "&About..." after a separator. Alt+Space and a right
  // click on the frame's own background open it.
  void ShowSystemMenu(QPoint screen);
  // The About box, modal. A test may replace how it runs.
  void ShowAboutBox();
  std::function<void(QDialog&)> runAboutBox;
  // After the About box: the preview is drawn again when it shows a bitmap.
  void OnAboutClosed();
  // Check state of the toolbar's button for the command, when it has one.
  void CheckAutoToneButton(int state);
  QToolBar* ToolBar() const { return toolbar_; }
  QAction* ToolBarAction(int command) const;
  // Enable states of the toolbar's buttons, run by the idle processing.
  void UpdateToolBar();

  CDsuiView* View() const { return view_; }
  int unit = 0;
  int previousUnit = 1;

protected:
  void closeEvent(QCloseEvent*) override;
  void changeEvent(QEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

private:
  QLabel* Pane(int indicatorId) const;
  CDsuiView* view_ = nullptr;
  QWidget* status_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QTimer* timer_ = nullptr;
  // Set by the page thread (busy state), read on the window thread.
  std::atomic<int> busy_{0};
  bool cropToolEnabled_ = true;
};
