#include "mainframe.h"

#include <QFont>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <cctype>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "aboutdlg.h"
#include "dsuiview.h"
#include "pagetone.h"
#include "previewwnd.h"
#include "qfui/pictures.h"
#include "qfui/qfui.h"
#include "scanner_interface.h"
#include "uisheet.h"
#include "win32/msgbox.h"

namespace {
constexpr int kPanes[] = {0, 61271, 61272, 4016, 4017, 4019};
// The 14 x 14 icon before each pane's text: start X, start Y, width,
// height, image size; the message pane has none.
constexpr int kPaneIcons[] = {0, 273, 274, 186, 187, 183};
}

QSize FrameTrackSize(int logPixelsX, int settingsOnly) {
  if (logPixelsX >= 100) return settingsOnly ? QSize(700, 681) : QSize(700, 585);
  return settingsOnly ? QSize(640, 576) : QSize(640, 480);
}

QPoint FramePosition(int x, int y, QSize screen) {
  if (x >= screen.width() || y >= screen.height()) return {0, 0};
  return {x, y};
}

int AboutSequenceStep(int state, char key, bool* credits, bool* consumed) {
  *credits = false;
  *consumed = true;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  if (c == 'C') return 1;
  const struct {
    char key;
    int from;
  } steps[] = {{'R', 1}, {'E', 2}, {'D', 4}, {'I', 8}, {'T', 16}};
  for (const auto& step : steps)
    if (c == step.key && state == step.from) return state * 2;
  if (c == 'S' && state == 32) {
    *credits = true;
    return 0;
  }
  *consumed = false;
  return 0;
}

CMainFrame::CMainFrame() {
  setObjectName(QStringLiteral("Lumivue"));
  setFont(DialogFont());
  setWindowTitle(QString::fromLatin1(UiString(57344)));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  if (Iop_Manager* m = Dispatch().GetIopManager(); m && m->m_topmostProgress)
    setWindowFlag(Qt::WindowStaysOnTopHint);

  unsigned long x = 0, y = 0, w = 0, h = 0;
  ReadOption("X", &x, 0, 1);
  ReadOption("Y", &y, 0, 1);
  const QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size()
                                                        : QSize(1024, 768);
  move(FramePosition(int(x), int(y), screen));
  const int dpi = QGuiApplication::primaryScreen()
                      ? int(QGuiApplication::primaryScreen()->logicalDotsPerInchX())
                      : 96;
  const QSize fixed = FrameTrackSize(dpi, g_settingsOnly);
  ReadOption("W", &w, fixed.width(), 1);
  ReadOption("H", &h, fixed.height(), 1);
  setFixedSize(fixed);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The toolbar stays hidden; the system command 332 brings it up.
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("ToolBar"));
  toolbar_->setProperty("controlId", 0xE800);
  toolbar_->setWindowTitle(QString::fromLatin1(UiString(1008)));
  toolbar_->setIconSize(QSize(16, 16));
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  const struct {
    int command;
    const char* text;
  } buttons[] = {{32781, "Clear"}, {32777, "Rulers"}, {57664, "Help"}};
  for (const auto& b : buttons) {
    QAction* a = toolbar_->addAction(QString::fromLatin1(b.text));
    a->setData(b.command);
    a->setToolTip(QString::fromLatin1(b.text));
    connect(a, &QAction::triggered, this, [this, id = b.command] { OnCommand(id); });
  }
  outer->addWidget(toolbar_);
  toolbar_->hide();
  auto* row = new QHBoxLayout();
  outer->addLayout(row, 1);
  view_ = new CDsuiView(this);
  row->addWidget(view_, 1);
  g_sheet = new CuiSheet();
  g_sheet->setProperty("controlId", 0xE900);
  row->addWidget(g_sheet);
  g_sheet->Create(this);

  status_ = new QWidget(this);
  status_->setProperty("controlId", 0xE801);
  auto* panes = new QHBoxLayout(status_);
  panes->setContentsMargins(2, 0, 2, 0);
  for (size_t i = 0; i < std::size(kPanes); ++i) {
    const int id = kPanes[i];
    if (kPaneIcons[i]) {
      auto* icon = new QLabel(status_);
      icon->setObjectName(QStringLiteral("pane%1icon").arg(id));
      icon->setPixmap(qfui::Picture(kPaneIcons[i], palette(), QSize(14, 14)));
      icon->setFixedSize(14, 14);
      panes->addWidget(icon);
    }
    auto* pane = new QLabel(status_);
    pane->setProperty("controlId", id);
    pane->setObjectName(QStringLiteral("pane%1").arg(id));
    if (id == 0) {
      pane->setFixedWidth(0);
      pane->setEnabled(false);
    } else {
      pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(QString::fromLatin1(UiString(id))));
    }
    panes->addWidget(pane, id == 0 ? 0 : 1);
  }
  outer->addWidget(status_);

  QAction* rulers = ToolBarAction(32777);
  rulers->setCheckable(true);
  unsigned long rulersOption = 0;
  ReadOption("Rulers", &rulersOption, 0, 1);
  rulers->setChecked(rulersOption != 0);

  timer_ = new QTimer(this);
  timer_->setInterval(250);
  connect(timer_, &QTimer::timeout, this, [this] { OnIdle(); });
  timer_->start();
  unit = 0;
  previousUnit = 1;
}

CMainFrame::~CMainFrame() {
  if (g_mainFrame == this) g_mainFrame = nullptr;
  // The sheet is a child widget and goes with the frame, so the library's
  // pointer to it goes too.
  g_sheet = nullptr;
}

// The pane of an indicator; the message pane is 0. The panes' icons carry no
// indicator and are never one.
QLabel* CMainFrame::Pane(int id) const {
  for (QLabel* pane : status_->findChildren<QLabel*>()) {
    const QVariant paneId = pane->property("controlId");
    if (paneId.isValid() && paneId.toInt() == id) return pane;
  }
  return nullptr;
}

void CMainFrame::SetPaneText(int id, const QString& text) {
  if (QLabel* pane = id != 0 ? Pane(id) : nullptr) pane->setText(text);
}

QString CMainFrame::PaneText(int id) const {
  const QLabel* pane = Pane(id);
  return pane ? pane->text() : QString();
}

void CMainFrame::SetStatusText(const QString& text) {
  if (QLabel* pane = Pane(0)) pane->setText(text);
}

void CMainFrame::SetBusy(int flag) {
  busy_ = flag;
  // The cursor nudge makes the windows under it choose their cursor again;
  // widgets are touched on the window thread only.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (view_) view_->UpdateCursor();
      },
      Qt::QueuedConnection);
}

void CMainFrame::SetPickMode(int mode) {
  CPageTone* tone = g_sheet ? g_sheet->Tone() : nullptr;
  const int old = Dispatch().pointerMode;
  if (tone && old >= kModeWhitePick && old <= kModeBlackPick) tone->SetPickButton(old, 0);
  Dispatch().pointerMode = mode;
  if (tone && mode >= kModeWhitePick && mode <= kModeBlackPick) tone->SetPickButton(mode, 1);
  if (view_) view_->setAttribute(Qt::WA_AlwaysShowToolTips, !(mode >= 3 && mode <= 5));
}

void CMainFrame::ShowContextMenu(QPoint screen) {
  unsigned long stored = 0;
  ReadOption("Units", &stored, unit, 1);
  unit = int(stored);
  if (g_previewWnd && g_previewWnd->contextMenuFlag == 1) {
    g_previewWnd->contextMenuFlag = 0;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Cropping Area..."), this, [] {
      if (MainPage()) MainPage()->ShowCropAreaDialog();
    });
    menu.addAction(QStringLiteral("Cancel Cropping Area"), this, [] {
      if (g_previewWnd) g_previewWnd->CancelCropArea();
    });
    menu.addSeparator();
    QMenu* units = menu.addMenu(QStringLiteral("Unit"));
    const char* names[] = {"Inch", "Centimeter", "Pixel"};
    for (int u = 0; u < 3; ++u) {
      QAction* a = units->addAction(QString::fromLatin1(names[u]), this,
                                    [this, u] { OnUnitCommand(32790 + u); });
      a->setCheckable(true);
      a->setChecked(unit == u);
    }
    const bool off = MainPage() && (MainPage()->PaperSelection() == 3 ||
                                    MainPage()->RotationSelection() == 4);
    menu.actions()[0]->setEnabled(!off);
    menu.actions()[1]->setEnabled(!off);
    // Modal, like a tracked pop-up: the menu lives until a command is
    // chosen or it is dismissed.
    menu.exec(screen);
  }
  if (g_previewWnd) g_previewWnd->contextMenuFlag = 0;
}

void CMainFrame::OnUnitCommand(int command) {
  const int u = command - 32790;
  if (u < 0 || u > 2) return;
  int selected = u;
  if (MainPage()) MainPage()->SelectUnit(selected);
  previousUnit = unit;
  unit = u;
}

QAction* CMainFrame::ToolBarAction(int command) const {
  if (!toolbar_) return nullptr;
  for (QAction* a : toolbar_->actions())
    if (a->data().toInt() == command) return a;
  return nullptr;
}

void CMainFrame::CheckAutoToneButton(int state) {
  // The toolbar carries no automatic-tone button, so this changes nothing
  // visible; the call stays for the Image Adjustment page.
  if (QAction* a = ToolBarAction(32782)) a->setChecked(state != 0);
}

void CMainFrame::UpdateToolBar() {
  // A button is usable while its command has a target: the form view for
  // Clear and Rulers, the application for Help.
  for (QAction* a : toolbar_->actions()) {
    const int id = a->data().toInt();
    a->setEnabled(id == 57664 || view_ != nullptr);
  }
}

void CMainFrame::ShowSystemMenu(QPoint screen) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("SystemMenu"));
  menu.addSeparator();
  menu.addAction(QString::fromLatin1(UiString(1088)), this, [this] { OnSysCommand(32); });
  menu.exec(screen);
}

void CMainFrame::ShowAboutBox() {
  CAboutDlg about(this);
  if (runAboutBox)
    runAboutBox(about);
  else
    about.exec();
}

void CMainFrame::OnAboutClosed() {
  if (g_previewWnd && g_previewWnd->HasBitmap()) {
    g_previewWnd->update();
    g_previewWnd->repaint();
  }
}

void CMainFrame::contextMenuEvent(QContextMenuEvent* e) {
  // Only the frame's own background: the preview and the sheet have their own.
  if (childAt(e->pos()) && childAt(e->pos()) != view_) return QWidget::contextMenuEvent(e);
  ShowSystemMenu(e->globalPos());
}

void CMainFrame::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && (e->modifiers() & Qt::AltModifier)) {
    ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
    return;
  }
  // F1 that no control took (the preview, the form's buttons) is the
  // frame's help, as it is in the sheet.
  if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
    OnCommand(57670);
    return;
  }
  QWidget::keyPressEvent(e);
}

bool CMainFrame::OnSysCommand(int command) {
  if ((command & 0xFFFF) == 32) {
    ShowAboutBox();
    return true;
  }
  if ((command & 0xFFFF) != 332) return false;
  toolbar_->setVisible(toolbar_->isHidden());
  if (layout()) {
    layout()->invalidate();
    layout()->activate();
  }
  return true;
}

void CMainFrame::OnIdle() {
  UpdateToolBar();
  // While a scan runs the driver answers only once the page thread's read
  // is done: asking it here would hold the window, its close box and the
  // progress window's Esc with it, for a whole page.
  if (!Dispatch().GetIopManager() || busy_) return;
  // Crop tool: not available while the feeder turns or splits pages.
  const uint32_t autoOrient = CapGetU32(IOP_CAP_AUTOORIENTATION);
  const uint32_t duplex = CapGetU32(IOP_CAP_DUPLEXENABLED);
  const uint32_t feeder = CapGetU32(IOP_CAP_AUTOFEED);
  const bool blocked = feeder && (autoOrient == 1 || duplex == 1);
  int& mode = Dispatch().pointerMode;
  if (mode == kModeCrop || mode == kModeNoCrop) mode = blocked ? kModeNoCrop : kModeCrop;
  cropToolEnabled_ = !blocked;
  // Pane 4019: the frame capability follows the crop area until the first scan.
  if (view_ && view_->beforeFirstScan) {
    const S_IopRect<double> current = CapGetFrame(IOP_ICAP_FRAMES);
    const double cw = current.right - current.left, ch = current.bottom - current.top;
    S_IopRect<double> target{};
    GetCropAreaMM(&target);
    const double tw = target.right - target.left, th = target.bottom - target.top;
    if (!((tw == cw && th == ch) || (tw == ch && th == cw))) CapSetFrame(IOP_ICAP_FRAMES, target);
  }
}

void ShowSourceHelp(unsigned command, uintptr_t data) {
  Iop_Manager* m = Dispatch().GetIopManager();
  ScannerInterface* device = m ? m->GetDeviceObject() : nullptr;
  if (!device || !device->GetHelpFileName()) return;
  // Without a program that shows the page, the user learns where it is; the
  // message goes over the window that asked, a modal dialog or the frame.
  QPointer<QWidget> owner = QApplication::activeModalWidget();
  if (!owner) owner = g_mainFrame.get();
  qfui::WinHelp(device->GetHelpFileName(), command, data, [owner](const std::string& path) {
    const std::string text = UiString(4090) + path;
    MessageBoxA(owner ? qfui::Hwnd(owner->window()) : nullptr, text.c_str(), UiString(57344),
                MB_OK | MB_ICONINFORMATION);
  });
}

void CMainFrame::OnHelpFinder() { ShowSourceHelp(qfui::kHelpFinder, 0); }

bool CMainFrame::OnCommand(int id) {
  CDsuiView* view = view_;
  QWidget* focus = QApplication::focusWidget();
  switch (id) {
    case 2:
      if (view) view->OnPreview();
      return true;
    case 32783:
      if (!view) return true;
      if (focus && focus == view->Button(1092))
        view->OnPreview();
      else if (focus && focus == view->Button(1091))
        view->OnScan();
      else if (busy_)
        view->OnPreview();
      return true;
    case 32784:
      if (!view) return true;
      if (busy_)
        view->OnPreview();
      else
        view->CancelCropArea();
      return true;
    case 32785:
      if (view && !busy_) view->CancelCropArea();
      return true;
    case 32787:
      if (MainPage()) MainPage()->ShowCropAreaDialog();
      return true;
    case 32788:
      if (g_previewWnd) g_previewWnd->CancelCropArea();
      return true;
    case 32790:
    case 32791:
    case 32792:
      OnUnitCommand(id);
      return true;
    case 57664:
    case 57670:
      OnHelpFinder();
      return true;
    default:
      break;
  }
  if (!view) return false;
  // A disabled command is taken and not run.
  if (!view->CommandEnabled(id)) return true;
  switch (id) {
    case 1091: view->OnScan(); return true;
    case 1092: view->OnPreview(); return true;
    case 32781: view->OnClear(); return true;
    case 32777: view->OnRulers(); return true;
    case 32776: view->OnCropTool(); return true;
    case 32773: view->OnMoveTool(); return true;
    case 32774: view->OnZoomTool(); return true;
    case 32772: view->OnInvert(); return true;
    case 32775: view->OnMirror(); return true;
    case 32780: view->OnRotateLeft(); return true;
    case 32779: view->OnRotateRight(); return true;
    default: return false;
  }
}

void CMainFrame::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The system colours changed: the sheet's pages load their bitmaps again.
  if (e->type() == QEvent::PaletteChange && g_sheet) g_sheet->OnSysColorChange();
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  e->ignore();
  if (!isMinimized()) {
    const QRect r = isMaximized() ? normalGeometry() : frameGeometry();
    WriteOption("X", static_cast<unsigned long>(r.left()));
    WriteOption("Y", static_cast<unsigned long>(r.top()));
    WriteOption("W", static_cast<unsigned long>(r.width()));
    WriteOption("H", static_cast<unsigned long>(r.height()));
  }
  Iop_Manager* m = Dispatch().GetIopManager();
  if (!m) return;
  m->Cancel();
  if (g_settingsOnly) m->DisableIopUIOnly(0);
  m->CloseUIRequest();
}
