/*
 * Drives the dialog through its one entry function and checks the window, the preview and the fake
 * manager after each request. A session opens with a manager, an enable request then brings up the
 * frame in full or settings-only form, further requests and the manager's callback act on it, and
 * close unregisters and clears g_mainFrame. Frame, preview and dispatcher are globals shared by
 * the whole process, so a session left open would leak into the next test. A bitmap sent from
 * another thread shows up only after Pump.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <thread>

#include "dsuiview.h"
#include "iop_capabilities.h"
#include "mainframe.h"
#include "previewwnd.h"
#include "qfui/qfui.h"
#include "temp_folder.h"
#include "ui_entry.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "uisheet.h"

// What arg points to depends on the code: the manager for open, a place for the handle in the
// window query, the bitmap's bytes for a preview. A required pointer that is null gives 2, a code
// outside the protocol 3, and closing with nothing open 1.
extern "C" int UI_Entry(int code, int param, void* arg);

namespace {

class UiEntryTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApp();
    // The device area of 215.9 x 355.6 mm is 8.5 x 14 inches, wider than the paper the
    // notification test ends up with.
    manager_.doubles[IOP_ICAP_PHYSICALWIDTH] = 215.9;
    manager_.doubles[IOP_ICAP_PHYSICALHEIGHT] = 355.6;
    manager_.u32[IOP_CAP_PAPERINDEX] = 14;
  }
  void TearDown() override {
    // Runs before manager_ is destroyed, so the frame never outlives the manager it was opened
    // with. Tests that closed their own session have g_mainFrame null and need nothing here.
    if (g_mainFrame) UI_Entry(UI_ENTRY_CLOSE, 0, nullptr);
  }
  qftest::TempRegistry registry_;
  FakeManager manager_;
};

TEST_F(UiEntryTest, CodesOutsideTheProtocolAndEarlyQueries) {
  EXPECT_EQ(UI_Entry(UI_ENTRY_NULL, 0, nullptr), 0);
  EXPECT_EQ(UI_Entry(1491, 0, nullptr), 3);
  EXPECT_EQ(UI_Entry(1501, 0, nullptr), 3);
  // Starts out non-null, so the null found below proves that the query wrote to it.
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_EQ(UI_Entry(UI_ENTRY_GETHWND, 0, &window), 0);
  EXPECT_EQ(window, nullptr);  // no frame yet
  EXPECT_EQ(UI_Entry(UI_ENTRY_GETHWND, 0, nullptr), 2);
  EXPECT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, nullptr), 2);
  auto dib = MakeDib(100, 50);
  EXPECT_EQ(UI_Entry(UI_ENTRY_PREVIEWIMAGE, 0, dib.data()), 0);  // before 1494: nothing
  EXPECT_EQ(UI_Entry(UI_ENTRY_CLOSE, 0, nullptr), 1);
}

TEST_F(UiEntryTest, FullWindowLifecycleInTheManagersOrder) {
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager_), 0);
  EXPECT_TRUE(manager_.Called("Register"));
  EXPECT_EQ(Dispatch().GetIopManager(), &manager_);
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
  ASSERT_NE(g_mainFrame, nullptr);
  EXPECT_EQ(g_settingsOnly, 0);
  EXPECT_TRUE(g_mainFrame->isVisible());
  EXPECT_EQ(g_mainFrame->windowTitle(), QStringLiteral("Lumivue (TWAIN) for QF70/90"));

  HWND window = nullptr;
  ASSERT_EQ(UI_Entry(UI_ENTRY_GETHWND, 0, &window), 0);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(qfui::Widget(window), g_mainFrame);

  EXPECT_EQ(UI_Entry(UI_ENTRY_BUSY, 1, nullptr), 0);
  EXPECT_EQ(g_mainFrame->Busy(), 1);
  EXPECT_EQ(UI_Entry(UI_ENTRY_BUSY, 0, nullptr), 0);
  EXPECT_EQ(g_mainFrame->Busy(), 0);

  // The preview bitmap arrives on the manager's thread.
  auto dib = MakeDib(400, 600);
  int result = -1;
  // The join blocks the UI thread, so the request has to return without waiting for that thread to
  // handle anything. The -1 in result would show a call that never delivered an answer.
  std::thread page([&] { result = UI_Entry(UI_ENTRY_PREVIEWIMAGE, 0, dib.data()); });
  page.join();
  EXPECT_EQ(result, 0);
  Pump();
  ASSERT_NE(g_previewWnd, nullptr);
  // The preview keeps the caller's pointer and not a copy, so dib has to stay alive until the
  // bitmap is replaced or the window is closed.
  EXPECT_EQ(static_cast<const void*>(g_previewWnd->Bitmap()), dib.data());
  EXPECT_EQ(Dispatch().areaWidth, 400);
  EXPECT_EQ(Dispatch().areaHeight, 600);
  // The window takes the bitmap's aspect ratio.
  const QSize shown = g_previewWnd->size();
  // Window sizes are whole pixels and can miss 0.667 slightly, hence the margin.
  EXPECT_NEAR(double(shown.width()) / shown.height(), 400.0 / 600.0, 0.02);

  // A null bitmap returns to the grey area at zoom 1.0.
  g_previewWnd->SetZoom(2.0);
  EXPECT_EQ(UI_Entry(UI_ENTRY_PREVIEWIMAGE, 0, nullptr), 0);
  Pump();
  EXPECT_FALSE(g_previewWnd->HasBitmap());
  EXPECT_EQ(g_previewWnd->Zoom(), 1.0);

  EXPECT_EQ(UI_Entry(UI_ENTRY_CLOSE, 0, nullptr), 0);
  EXPECT_TRUE(manager_.Called("Unregister"));
  EXPECT_EQ(g_mainFrame, nullptr);
  EXPECT_EQ(UI_Entry(UI_ENTRY_CLOSE, 0, nullptr), 1);
}

TEST_F(UiEntryTest, SettingsOnlyThenFullWindow) {
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager_), 0);
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLEUIONLY, 0, nullptr), 0);
  EXPECT_EQ(g_settingsOnly, 1);
  CDsuiView* view = g_mainFrame->View();
  EXPECT_FALSE(view->Button(1091)->isVisible());  // no Scan in settings-only mode
  const int dpi = int(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
  // The second argument selects the settings-only size, which is taller: at 96 dpi 640 x 576
  // against 640 x 480 for the full window.
  EXPECT_EQ(g_mainFrame->size(), FrameTrackSize(dpi, 1));
  EXPECT_EQ(UI_Entry(UI_ENTRY_CLOSE, 0, nullptr), 0);

  // Opening again with the same manager must carry nothing over: the mode flag, the Scan button
  // and the frame size all have to return to their full-window state.
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager_), 0);
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
  EXPECT_EQ(g_settingsOnly, 0);
  EXPECT_TRUE(g_mainFrame->View()->Button(1091)->isVisible());
  EXPECT_EQ(g_mainFrame->size(), FrameTrackSize(dpi, 0));
}

TEST_F(UiEntryTest, ControlsByIdAndTheirInitialStates) {
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager_), 0);
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
  // Returns the first match or null. The isValid test matters because a missing property converts
  // to 0 and would otherwise pass for a control with id 0.
  auto byId = [](int id) -> QWidget* {
    for (QWidget* w : g_mainFrame->findChildren<QWidget*>())
      if (w->property("controlId").isValid() && w->property("controlId").toInt() == id) return w;
    return nullptr;
  };
  for (int id : {1091, 32781, 57664, 1094, 1118, 1122, 1169, 61271, 61272, 4016, 4017, 4019})
    EXPECT_NE(byId(id), nullptr) << id;
  EXPECT_TRUE(byId(1091)->isVisible());
  EXPECT_FALSE(byId(1092)->isVisible());  // Preview button hidden
  EXPECT_TRUE(byId(1118)->isVisible());   // rulers always on after the initial update
  EXPECT_TRUE(byId(1122)->isVisible());
  EXPECT_TRUE(byId(1169)->isEnabled());
  EXPECT_TRUE(static_cast<QPushButton*>(byId(1091))->isDefault());
  EXPECT_TRUE(manager_.Called("ResetPreviewFrame"));  // the initial Clear

  // The crop tool follows the feeder and the page-splitting settings.
  manager_.u32[IOP_CAP_AUTOFEED] = 1;
  // The manager's values change here without a notification, so it is the idle pass that has to
  // notice them.
  manager_.u32[IOP_CAP_DUPLEXENABLED] = 1;
  Dispatch().pointerMode = kModeCrop;
  g_mainFrame->OnIdle();
  EXPECT_EQ(Dispatch().pointerMode, kModeNoCrop);
  EXPECT_FALSE(g_mainFrame->CropToolEnabled());
  // The feeder stays on; ending duplex alone is enough to bring the crop tool back, and the frame
  // restores the mode itself.
  manager_.u32[IOP_CAP_DUPLEXENABLED] = 0;
  g_mainFrame->OnIdle();
  EXPECT_EQ(Dispatch().pointerMode, kModeCrop);
  EXPECT_TRUE(g_mainFrame->CropToolEnabled());
}

TEST_F(UiEntryTest, NotificationsKindAndId) {
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager_), 0);
  ASSERT_NE(manager_.callback, nullptr);
  manager_.callback(3, IOP_ICAP_XRESOLUTION);  // no sheet yet: ignored
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
  CPageMain* page = MainPage();
  // Counts how often the X resolution's range was read, from the manager's call log. Comparing
  // with an earlier count leaves out the reads made while the window was built.
  auto rangeReads = [this] {
    int n = 0;
    for (const std::string& c : manager_.Calls()) n += c == "Range " + std::to_string(IOP_ICAP_XRESOLUTION);
    return n;
  };
  manager_.enums[IOP_ICAP_XRESOLUTION] = {200, 300, 400};
  const int before = rangeReads();
  manager_.callback(2, IOP_ICAP_XRESOLUTION);
  EXPECT_EQ(rangeReads(), before);
  // The event names the Y resolution, yet the X resolution's range is read again and its three
  // values fill the combo box.
  manager_.callback(3, IOP_ICAP_YRESOLUTION);
  EXPECT_GT(rangeReads(), before);
  EXPECT_EQ(page->Combo(1012)->count(), 3);
  // High bits are ignored: kind 2 on the physical width resets the frame.
  page->SetFrameRect(1, 1);
  g_previewWnd->SetCropArea(10, 10, 200, 200);
  manager_.callback(0x10002, IOP_ICAP_PHYSICALWIDTH);
  EXPECT_TRUE(g_previewWnd->CropArea().IsNull());
  // 8.26 x 200 is 1652, while the device's 8.5 inches would give 1700, so the margin of 0.5 tells
  // the two apart.
  EXPECT_NEAR(page->frameWidth, 8.26 * 200, 0.5);  // the paper's width, narrower than the device
  manager_.callback(3, IOP_ICAP_PHYSICALWIDTH);  // a range event: nothing
}

TEST_F(UiEntryTest, CloseBoxAsksTheManagerAndStoresThePlace) {
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager_), 0);
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
  g_mainFrame->move(30, 40);
  Pump();
  g_mainFrame->close();
  Pump();
  EXPECT_NE(g_mainFrame, nullptr);  // the frame waits for 1495
  EXPECT_TRUE(manager_.Called("Cancel"));
  EXPECT_TRUE(manager_.Called("CloseUIRequest"));
  unsigned long w = 0, h = 0;
  // A missing value would come back as the default 0, so anything above 0 was really stored.
  ReadOption("W", &w, 0, 1);
  ReadOption("H", &h, 0, 1);
  EXPECT_GT(w, 0u);
  EXPECT_GT(h, 0u);
}

}  // namespace
