// The suite's own TWAIN client, as the scanning utility uses it, scans the
// emulated film through the whole road.
#include <gtest/gtest.h>

#include <cstring>

#include "qftpm.h"
#include "test_app.h"
#include "temp_folder.h"
#include "tw_interface.h"
#include "win32/clock.h"
#include "win32/global_memory.h"
#include "win32/msgbox.h"
#include "win32/window.h"

namespace tpmtest {
namespace {

// Results of one scan, written by Callback while the test pumps messages. The ended field stays -1
// until the batch-end notice stores its value, so the wait loop can test for a value that is not
// negative.
struct Batch {
  int images = 0;
  int failedTransfers = 0;
  int ended = -1;
  int closed = 0;
  bool dibsOk = true;
  tw_Interface* client = nullptr;
};
// Callback receives no context pointer, so its results and the client it must ask live here. The
// test resets this and sets the client before StartScan.
Batch batch;

int Callback(uint32_t kind, int value) {
  if (kind == tw_ImageTransferred) {
    if (value != 1) {
      ++batch.failedTransfers;
      return 0;
    }
    // The client hands the utility the image as a global memory block, or as the plain block it received.
    void* image = batch.client->GetScanImage();
    // GlobalFlags answers GMEM_INVALID_HANDLE for something that is not a global block, which
    // tells the two forms apart. Only a real block is locked and later unlocked.
    const bool block = image && GlobalFlags(static_cast<HGLOBAL>(image)) != GMEM_INVALID_HANDLE;
    const auto* dib = static_cast<const uint8_t*>(block ? GlobalLock(static_cast<HGLOBAL>(image)) : image);
    // Byte 0 is the low byte of the header size, 40, and byte 14 the low byte of the bit count,
    // here 1. One bad image keeps dibsOk false for the rest of the batch.
    batch.dibsOk = batch.dibsOk && dib && dib[0] == 40 && dib[14] == 1;
    if (block) GlobalUnlock(static_cast<HGLOBAL>(image));
    batch.client->FreeScanImage();
    ++batch.images;
    return 1;
  }
  if (kind == tw_BatchEnded) batch.ended = value;
  if (kind == tw_SourceClosed) ++batch.closed;
  return 0;
}

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

int Silent(HWND, const char*, const char*, UINT type, void*) { return QfDefaultMessageBoxAnswer(type); }


TEST(ClientRoad, TheUtilitysClientScansEveryFrame) {
  qftest::TempRegistry registry;
  qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90,frames=3");
  QfSetMessageBoxHandler(&Silent, nullptr);
  WriteInstallation();
  HMODULE tpm = LoadLibraryA(QF_INSTALL_STAGE "/qftpm.so");
  ASSERT_NE(tpm, nullptr);
  reinterpret_cast<void (*)(TpmManagerFactory)>(GetProcAddress(tpm, "tpmSetManagerFactory"))(nullptr);

  HWND window = QfCreateHeadlessWindow(&Proc, nullptr);
  tw_Interface client;
  batch = Batch{};
  batch.client = &client;
  ASSERT_EQ(client.Open(), 0);
  __ScanSetInterface settings{};
  settings.xResolution = settings.yResolution = 200;
  // The three images expected below come from frames=3 in QF_SCANNER, not from this count.
  settings.transferCount = -1;
  settings.pageSize = 1;
  const int started = client.StartScan(window, &Callback, &settings);
  if (started == static_cast<int>(tw_ErrOpenSource)) GTEST_SKIP() << "the manager cannot open the emulated scanner";
  ASSERT_EQ(started, 0);
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps. After 60 seconds without an
  // end, ended is still -1 and the first expectation below fails instead of the test hanging.
  while (batch.ended < 0 && batch.closed == 0 && GetTickCount() - start < 60000) {
    MSG msg{};
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      Sleep(1);
      continue;
    }
    // The client sees each message first; only what it does not take goes on to the window
    // procedure.
    if (!client.HandleMessage(nullptr, &msg)) DispatchMessageA(&msg);
  }
  EXPECT_EQ(batch.ended, 1) << "the batch ends normally";
  EXPECT_EQ(batch.images, 3);
  EXPECT_EQ(batch.failedTransfers, 0);
  EXPECT_TRUE(batch.dibsOk);
  client.Close();
  DestroyWindow(window);
  QfSetMessageBoxHandler(nullptr, nullptr);
  FreeLibrary(tpm);
}

}  // namespace
}  // namespace tpmtest
