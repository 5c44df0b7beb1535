// The library's one export and the client callback it registers with the
// manager.
#include <QApplication>
#include <QMetaObject>
#include <QTabWidget>
#include <QThread>

#include "dsuiview.h"
#include "mainframe.h"
#include "qf_export.h"
#include "qfui/qfui.h"
#include "ui_entry.h"
#include "uiglobals.h"
#include "uisheet.h"
#include "win32/sync.h"

namespace {

// Created with a count of one, so it lets one caller through at a time. It is null before the open
// call and after the close call, and EntryLock then takes nothing.
HANDLE g_entrySemaphore = nullptr;

bool OnWindowThread() {
  return QCoreApplication::instance() &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A kind 2 event for the physical width or height puts the frame back to the device size, then
// refreshes the fields, saves the frame and clears the preview. A kind 3 event for a resolution
// only informs the page. Without a Main page the event is dropped.
void HandleNotify(uint32_t kind, uint32_t id) {
  CPageMain* page = MainPage();
  if (!page) return;
  if (kind == 2 && (id == IOP_ICAP_PHYSICALWIDTH || id == IOP_ICAP_PHYSICALHEIGHT)) {
    page->ResetFrameToDevice();
    page->UpdateAreaFields(3);
    page->SaveFrameRect();
    if (g_mainFrame && g_mainFrame->View()) g_mainFrame->View()->OnClear();
  } else if (kind == 3 && (id == IOP_ICAP_XRESOLUTION || id == IOP_ICAP_YRESOLUTION)) {
    page->OnResolutionsChanged();
  }
}

void OnIopNotify(uint32_t event, uintptr_t parameter) {
  const uint32_t id = static_cast<uint32_t>(parameter);
  const uint32_t kind = event & 0xFFFF;
  if (kind != 2 && kind != 3) return;
  // On the window thread the event is handled at once. A worker's event without a frame is
  // dropped, because there is no object to queue it on.
  if (OnWindowThread() || !g_mainFrame) {
    if (OnWindowThread()) HandleNotify(kind, id);
    return;
  }
  // Widgets belong to the window thread: a worker's event is handed over.
  QMetaObject::invokeMethod(g_mainFrame.get(), [kind, id] { HandleNotify(kind, id); },
                            Qt::QueuedConnection);
}

int OpenUI(void* arg) {
  if (!arg) return 2;
  if (!Dispatch().SetIopManager(arg)) return 2;
  Dispatch().GetIopManager()->Register(OnIopNotify);
  return 0;
}

int CreateMainFrame() {
  if (!QApplication::instance() || !OnWindowThread()) return 1;
  qfui::Install();
  auto* frame = new CMainFrame();
  // Closing the window must not delete it: CloseUI owns that step.
  frame->setAttribute(Qt::WA_DeleteOnClose, false);
  // Set before the initial update and the first show, so that code run by them finds the frame
  // through the global.
  g_mainFrame = frame;
  frame->View()->OnInitialUpdate();
  frame->show();
  frame->activateWindow();
  return 0;
}

int CloseUI() {
  if (!g_mainFrame) return 1;
  // Events stop first, then the global is cleared, and only then is the frame deleted, so a late
  // event meets a null pointer and not a half-destroyed window.
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->Unregister(OnIopNotify);
  CMainFrame* frame = g_mainFrame;
  g_mainFrame = nullptr;
  delete frame;
  return 0;
}

// Returns 1 when the message was consumed and 0 when the host should go on with it. Idle work
// never consumes a message.
int ProcessHostMessage(void* arg) {
  auto* msg = static_cast<MSG*>(arg);
  if (!msg) return 0;
  // Idle processing after input and timer messages.
  if (g_mainFrame && (msg->message == 0x0113 || (msg->message >= 0x0100 && msg->message <= 0x0209)))
    g_mainFrame->OnIdle();
  // System commands of the frame's window (the toolbar's toggle).
  if (g_mainFrame && msg->message == 0x0112 && msg->hwnd &&
      qfui::Widget(msg->hwnd) == g_mainFrame && g_mainFrame->OnSysCommand(int(msg->wParam)))
    return 1;
  // Keys for the sheet and its pages get their pre-translation first.
  if (g_sheet && msg->message >= 0x0100 && msg->message <= 0x0109) {
    QWidget* target = msg->hwnd ? qfui::Widget(msg->hwnd) : QApplication::focusWidget();
    if (target && g_sheet->isAncestorOf(target)) {
      // The Main page sees a key before the sheet does, but only when the target lies inside that
      // page.
      CPageMain* page = MainPage();
      if (page && page->isAncestorOf(target) && page->PreTranslateMessage(msg)) return 1;
      if (g_sheet->PreTranslateMessage(msg)) return 1;
    }
  }
  // Ctrl+Tab moves the focus to the sheet's tabs.
  if (msg->message == 0x0100 && msg->wParam == 0x09 &&
      (QApplication::keyboardModifiers() & Qt::ControlModifier) && g_sheet) {
    if (QTabWidget* tabs = g_sheet->findChild<QTabWidget*>()) {
      tabs->setFocus();
      return 1;
    }
  }
  return 0;
}

// Holds the entry semaphore for one scope. A semaphore has no owning thread, so code under this
// lock must not call UI_Entry with a code that locks again: it would wait for itself.
class EntryLock {
public:
  explicit EntryLock(bool take) : held_(take && g_entrySemaphore) {
    // The handle is copied, so the destructor releases the one it waited on.
    if (held_) WaitForSingleObject(semaphore_ = g_entrySemaphore, INFINITE);
  }
  ~EntryLock() {
    if (held_) ReleaseSemaphore(semaphore_, 1, nullptr);
  }

private:
  bool held_;
  HANDLE semaphore_ = nullptr;
};

}  // namespace

extern "C" QF_EXPORT int UI_Entry(int code, int param, void* arg) {
  if (code == UI_ENTRY_OPEN) {
    // A second open without close replaces the semaphore; the old one goes.
    if (g_entrySemaphore) CloseHandle(g_entrySemaphore);
    g_entrySemaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  }
  int result = 0;
  switch (code) {
    case UI_ENTRY_NULL:
      break;
    case UI_ENTRY_OPEN: {
      EntryLock lock(true);
      result = OpenUI(arg);
      break;
    }
    case UI_ENTRY_ENABLE:
    case UI_ENTRY_ENABLEUIONLY: {
      EntryLock lock(true);
      // Set before the frame is built, because its constructor picks the size from it: at 96 dpi,
      // 640 x 576 with the flag and 640 x 480 without.
      g_settingsOnly = code == UI_ENTRY_ENABLEUIONLY ? 1 : 0;
      result = CreateMainFrame();
      break;
    }
    case UI_ENTRY_CLOSE: {
      {
        // The inner block ends the lock before the handle is closed; otherwise the release would
        // use a closed handle.
        EntryLock lock(true);
        result = CloseUI();
      }
      if (g_entrySemaphore) CloseHandle(g_entrySemaphore);
      g_entrySemaphore = nullptr;
      break;
    }
    case UI_ENTRY_GETHWND: {
      auto* out = static_cast<HWND*>(arg);
      if (!out) return 2;
      *out = g_mainFrame ? qfui::Hwnd(g_mainFrame) : nullptr;
      break;
    }
    case UI_ENTRY_PREVIEWIMAGE:
      if (g_sheet) g_sheet->OnPreviewImage(arg);
      break;
    case UI_ENTRY_BUSY: {
      EntryLock lock(true);
      if (g_mainFrame) g_mainFrame->SetBusy(param);
      break;
    }
    case UI_ENTRY_PROCESSEVENT:
      result = ProcessHostMessage(arg);
      break;
    default:
      result = 3;
      break;
  }
  return result;
}
