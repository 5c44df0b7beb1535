/*
 * Builds the tabbed sheet with the Main page, the preference page and a page for each tab name the
 * device reports, and turns key presses and the two buttons into commands. Pages are made without
 * controls; CreatePage adds those on first activation, which is why OnInitDialog walks through the
 * tabs before it settles on the first. On a tab change the page being left may refuse:
 * previousPage_ says where to return, and switching_ keeps the handler from questioning its own
 * corrections. Keys pass from keyPressEvent through PreTranslateMessage to OnCommand, which calls
 * the view, the frame or the manager.
 */
#include "uisheet.h"

#include <QFont>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "dsuiview.h"
#include "mainframe.h"
#include "never_destroyed.h"
#include "pagemain_internal.h"
#include "previewwnd.h"
#include "pagebase.h"
#include "scanner_interface.h"

#include "pagetone.h"
#include "newpref.h"
#include "pagepref.h"
#include "detailsdlg.h"
#include "pagescan.h"

namespace {

constexpr int kVkReturn = 0x0D, kVkEscape = 0x1B, kVkF1 = 0x70, kVkTab = 0x09;
// Space below the page area, in which the row with OK and Cancel sits.
constexpr int kExtraHeight = 100;

// Virtual key of a Qt key, or 0.
int VirtualKey(int key) {
  // Windows uses the ASCII codes of capitals and digits as virtual keys, so Key_B becomes 'B'.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return kVkReturn;
    case Qt::Key_Escape: return kVkEscape;
    case Qt::Key_F1: return kVkF1;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own; Windows sends the same Tab code for both.
    case Qt::Key_Backtab: return kVkTab;
    default: return 0;
  }
}

}  // namespace

// The flag is the required state of Alt and must match exactly: Escape works without it, Return
// with it.
const std::vector<SheetAccelerator>& SheetAccelerators() {
  static const std::vector<SheetAccelerator>& table = NeverDestroyed<const std::vector<SheetAccelerator>>({
      {'B', true, 61256},       {'E', true, 1157},   {'H', true, 61257},  {'P', true, 1177},
      {'S', true, 1091},        {kVkEscape, false, 32784},                {kVkF1, false, 57670},
      {kVkReturn, true, 268},   {'W', true, 1026},   {'X', true, 1028},   {'Y', true, 1032},
  });
  return table;
}

CuiSheet::CuiSheet() {
  setObjectName(QStringLiteral("CuiSheet"));
  setFont(DialogFont());
  tabs_ = new QTabWidget(this);
  main_ = new CPageMain();
  // Made here but not added as a tab; InsertAdjustmentPage does that. The sheet keeps ownership,
  // so the page has to leave the tab widget before that is destroyed.
  tone_ = std::make_unique<CPageTone>();
  pref_ = new CNewPref();
  colourPref_ = std::make_unique<CPagePref>();
  details_ = std::make_unique<CDetailsDlg>();
  tabs_->addTab(main_, main_->Caption());
  tabs_->addTab(pref_, pref_->Caption());
  twoFixedPages = 1;
  // Connected after both tabs are added, because adding the first one already changes the current
  // index.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    // Leaving the Main page while it has a message waiting keeps it active.
    if (previousPage_ == 0 && index != 0 && !switching_ && main_->OnKillActive() == 0) {
      // Going back raises the same signal again. With the flag set, the nested call skips both
      // refusal checks and just records and activates the page.
      switching_ = true;
      tabs_->setCurrentIndex(0);
      switching_ = false;
      return;
    }
    if (auto* page = dynamic_cast<CUiPropertyPage*>(tabs_->widget(previousPage_));
        page && index != previousPage_ && !switching_ && !page->OnKillActive()) {
      switching_ = true;
      tabs_->setCurrentIndex(previousPage_);
      switching_ = false;
      return;
    }
    // Reached only once the page being left has agreed, so a refused change keeps the old index.
    previousPage_ = index;
    CreatePage(index);
    if (index == 0) main_->OnSetActive();
  });
}

CuiSheet::~CuiSheet() {
  // A click queued by OK or Cancel may still be waiting; it tests g_sheet and does nothing once
  // this is null.
  if (g_sheet == this) g_sheet = nullptr;
  if (tone_ && tabs_->indexOf(tone_.get()) >= 0) {
    tabs_->removeTab(tabs_->indexOf(tone_.get()));
    // removeTab leaves the page a child of the tab widget's stack. Without clearing the parent,
    // both Qt and tone_ would delete it.
    tone_->setParent(nullptr);
  }
  for (CPageScan* page : scanPages_) delete page;
  scanPages_.clear();
  delete ok_;
  delete cancel_;
}

int CuiSheet::Create(QWidget* parent) {
  setParent(parent);
  // Follows setParent, which hides the widget.
  setVisible(true);
  return OnInitDialog();
}

int CuiSheet::OnInitDialog() {
  const QFontMetrics fm(font());
  const int avg = fm.averageCharWidth() > 0 ? fm.averageCharWidth() : 6;
  const QSize pageSize = main_->minimumSize();
  const int W = pageSize.width() + 8;
  const int H = pageSize.height() + tabs_->tabBar()->sizeHint().height() + 8;
  // Set before resize, because resizeEvent lays out the tabs by this height.
  pageAreaHeight_ = H;
  resize(W, H + kExtraHeight);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setProperty("controlId", 101);
  // OK ends at W - 202, two pixels before Cancel begins. resizeEvent repeats these offsets, so
  // change both places together.
  ok_->setGeometry(W - 282, H + 3, 80, 24);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setProperty("controlId", 102);
  cancel_->setGeometry(W - 200, H + 3, 80, 24);
  // The manager closes the window on the way: the buttons act after their
  // own click has been handled.
  connect(ok_, &QPushButton::clicked, this, [] {
    QMetaObject::invokeMethod(qApp, [] { if (g_sheet) g_sheet->OnOK(); }, Qt::QueuedConnection);
  });
  connect(cancel_, &QPushButton::clicked, this, [] {
    QMetaObject::invokeMethod(qApp, [] { if (g_sheet) g_sheet->OnCancel(); }, Qt::QueuedConnection);
  });
  if (!g_settingsOnly) {
    ok_->hide();
    cancel_->hide();
  }
  main_->OnInitDialog();
  // SetActivePage ignores an index without a tab, so the call for 2 does nothing while there are
  // just two.
  SetActivePage(1);
  SetActivePage(2);
  Iop_Manager* m = Dispatch().GetIopManager();
  ScannerInterface* device = m ? m->GetDeviceObject() : nullptr;
  // The name array ends with a null pointer. Each new page is activated at once so that its
  // controls exist.
  if (char** names = device ? device->GetDeviceTabNames() : nullptr) {
    for (int i = 0; names[i]; ++i) {
      auto* page = new CPageScan();
      page->SetTab(i);
      scanPages_.push_back(page);
      tabs_->addTab(page, page->Title());
      SetActivePage(PageCount() - 1);
    }
  }
  stripHeight = height();
  // 190 horizontal dialog units, each a quarter of the average character width: a width of 6 gives
  // 285 pixels.
  stripWidth = 190 * avg / 4;
  SetActivePage(1);
  SetActivePage(2);
  SetActivePage(0);
  setFixedWidth(std::max(stripWidth, W));
  // Takes over the final width, which may be the wider W, for OnSizeParent.
  stripWidth = width();
  return 1;
}

void CuiSheet::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The pages keep their own height; the strip below holds OK and Cancel.
  tabs_->setGeometry(0, 0, width(), pageAreaHeight_ > 0 ? pageAreaHeight_ : std::max(0, height() - kExtraHeight));
  // bottom() is the last row inside the rectangle, hence the 1; the 3 is the gap above the
  // buttons.
  const int top = tabs_->geometry().bottom() + 1 + 3;
  if (ok_) ok_->move(width() - 282, top);
  if (cancel_) cancel_->move(width() - 200, top);
}

// Cuts the sheet's strip off the right of the free area: with a right edge of 999 and a strip of
// 300, the rest ends at 699 and the sheet starts at 700.
void CuiSheet::OnSizeParent(QRect* freeRect, QSize* total) {
  freeRect->setRight(freeRect->right() - stripWidth);
  total->rwidth() += stripWidth;
  total->setHeight(std::max(total->height(), stripHeight));
  setGeometry(freeRect->right() + 1, freeRect->top(), stripWidth, freeRect->height());
}

int CuiSheet::OnPreviewImage(void* dib) {
  if (g_previewWnd) g_previewWnd->SetPreviewImage(dib, 0);
  return 1;
}

void CuiSheet::OnSysColorChange() {
  main_->LoadBitmaps();
  if (tone_) tone_->LoadBitmaps();
}

int CuiSheet::PageCount() const { return tabs_->count(); }
QWidget* CuiSheet::Page(int index) const { return tabs_->widget(index); }
int CuiSheet::ActivePageIndex() const { return tabs_->currentIndex(); }

void CuiSheet::SetActivePage(int index) {
  if (index < 0 || index >= tabs_->count()) return;
  tabs_->setCurrentIndex(index);
  // Called here too, because Qt sends no signal if the tab is already current.
  CreatePage(index);
}

void CuiSheet::CreatePage(int index) {
  // A page makes its controls when it is first activated.
  if (auto* page = dynamic_cast<CUiPropertyPage*>(tabs_->widget(index)); page && !page->HasWindow())
    page->Create();
}

void CuiSheet::RemoveAdjustmentPage() {
  const int active = ActivePageIndex();
  // The tabs are taken out and put back below; the flag keeps the pages from being asked for
  // permission meanwhile.
  switching_ = true;
  if (tone_ && tabs_->indexOf(tone_.get()) >= 0) {
    tabs_->removeTab(tabs_->indexOf(tone_.get()));
    tone_->setParent(nullptr);
  }
  std::vector<QWidget*> rest;
  std::vector<QString> titles;
  while (tabs_->count() > 1) {
    titles.push_back(tabs_->tabText(1));
    rest.push_back(tabs_->widget(1));
    tabs_->removeTab(1);
  }
  for (size_t i = 0; i < rest.size(); ++i) tabs_->addTab(rest[i], titles[i]);
  twoFixedPages = 0;
  // The old index can lie past the end after the removal: 2 of three tabs becomes 1 of two.
  SetActivePage(std::min(active, PageCount() - 1));
  previousPage_ = ActivePageIndex();
  switching_ = false;
}

void CuiSheet::InsertAdjustmentPage() {
  if (!tone_ || tabs_->indexOf(tone_.get()) >= 0) return;
  const int active = ActivePageIndex();
  switching_ = true;
  tabs_->insertTab(1, tone_.get(), tone_->Caption());
  twoFixedPages = 1;
  SetActivePage(active);
  previousPage_ = ActivePageIndex();
  switching_ = false;
}

void CuiSheet::OnOK() {
  // Must come before the close request, while the page can still pass its values on. The 1 tells
  // the manager of acceptance; OnCancel sends 0.
  main_->SetResolutionAndScaling();
  if (Iop_Manager* m = Dispatch().GetIopManager()) {
    m->DisableIopUIOnly(1);
    m->CloseUIRequest();
  }
}

void CuiSheet::OnCancel() {
  if (Iop_Manager* m = Dispatch().GetIopManager()) {
    m->DisableIopUIOnly(0);
    m->CloseUIRequest();
  }
}

bool CuiSheet::OnCommand(int id) {
  CDsuiView* view = g_mainFrame ? g_mainFrame->View() : nullptr;
  switch (id) {
    case 101: OnOK(); return true;
    case 102: OnCancel(); return true;
    case 1091:
      if (view) view->OnScan();
      return true;
    case 1092:
      if (view) view->OnPreview();
      return true;
    case 32784:
    case 57670:
      // The frame's own answer decides here, while the scan and preview commands count as handled
      // even without a view.
      return g_mainFrame && g_mainFrame->OnCommand(id);
    default:
      return false;
  }
}

int CuiSheet::PreTranslateMessage(MSG* msg) {
  if (!msg) return 0;
  // Device pages follow the fixed ones, so they start at 2 or, after RemoveAdjustmentPage, at 1.
  const int firstDevicePage = twoFixedPages == 1 ? 2 : 1;
  const int active = ActivePageIndex();
  auto* devicePage = active >= firstDevicePage ? dynamic_cast<CPageScan*>(Page(active)) : nullptr;
  QWidget* tab = tabs_->tabBar();
  const bool keyDown = msg->message == WM_KEYDOWN || msg->message == 0x0104;  // WM_SYSKEYDOWN
  if (msg->message >= 0x0106 || keyDown) {
    // Bit 29 of lParam is set while Alt is held down.
    if (devicePage && (msg->lParam & (LPARAM(1) << 29)) && QApplication::focusWidget() == tab)
      devicePage->PostFocusToPanel(tab);
    // The table's entries are key-down entries: they match the key presses.
    if (keyDown) {
      const bool alt = (msg->lParam & (LPARAM(1) << 29)) != 0;
      for (const SheetAccelerator& a : SheetAccelerators())
        if (a.key == int(msg->wParam) && a.alt == alt) {
          OnCommand(a.command);
          // The key is used up as soon as an entry matches, whatever OnCommand returns.
          return 1;
        }
    }
  }
  // Ctrl+Tab is tested before the plain Tab below and goes to the view instead of the device page.
  if (msg->message == WM_KEYDOWN && msg->wParam == kVkTab &&
      (QApplication::keyboardModifiers() & Qt::ControlModifier)) {
    if (g_mainFrame && g_mainFrame->View()) g_mainFrame->View()->setFocus();
    return 1;
  }
  // The method still returns 0 here, so the Tab also gets its normal handling.
  if (devicePage && msg->message == WM_KEYDOWN && msg->wParam == kVkTab) devicePage->PostFocusToPanel(tab);
  return 0;
}

// Builds the Windows message that PreTranslateMessage expects. Alt+S becomes message 0x0104 with
// 'S' and bit 29 set, matches the table and runs command 1091, the scan. Keys without a virtual
// code go straight to Qt.
void CuiSheet::keyPressEvent(QKeyEvent* e) {
  MSG msg{};
  const bool alt = e->modifiers() & Qt::AltModifier;
  msg.message = alt ? 0x0104 : WM_KEYDOWN;
  msg.wParam = WPARAM(VirtualKey(e->key()));
  msg.lParam = alt ? LPARAM(1) << 29 : 0;
  if (msg.wParam && PreTranslateMessage(&msg)) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}
