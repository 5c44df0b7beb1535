// A final scan through the real bridge, driver and emulated QF90, when the
// installation folder holds the driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "iop_manager.h"
#include "iop_manager_seams.h"
#include "iop_page_data.h"
#include "iop_scan_threads.h"
#include "temp_folder.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace {

const std::string kDevices = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\";

void WriteMachine(const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kDevices + path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}
void Text(const std::string& path, const char* name, const std::string& text) {
  WriteMachine(path, name, REG_SZ, text.c_str(), DWORD(text.size() + 1));
}
void Number(const std::string& path, const char* name, DWORD value) { WriteMachine(path, name, REG_DWORD, &value, 4); }

struct Page {
  int32_t width, lines, bytesPerLine;
  std::vector<unsigned char> data;
};
std::mutex sinkMutex;
std::vector<Page> pages;
std::vector<int> more;
std::vector<uint32_t> ended;
void Sink(uint32_t event, uintptr_t parameter) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  if (event == IOP_EVENT_PAGE_READY) {
    const auto* p = reinterpret_cast<const S_IopPageData*>(parameter);
    pages.push_back({p->width, p->lines, p->bytesPerLine, std::vector<unsigned char>(p->data, p->data + p->imageBytes)});
  } else if (event == IOP_EVENT_PAGE_DONE) {
    more.push_back(int(parameter));
  } else if (event == IOP_EVENT_SCAN_ABORTED) {
    ended.push_back(uint32_t(parameter));
  }
}

TEST(EmulatedFinalScan, EveryFrameOfTheFilmArrives) {
  const char* windows = std::getenv("QF_WINDOWS_DIR");
  const std::string install = std::string(windows ? windows : "") + "/twain_32/OrvaneLumivueQF";
  struct stat st{};
  if (!windows || stat((install + "/scsidrv.so").c_str(), &st) != 0 ||
      stat((std::string(windows) + "/system32/wnaspi32.so").c_str(), &st) != 0)
    GTEST_SKIP() << "the driver and the ASPI layer are not in this build";
  qftest::TempRegistry registry;
  qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90");
  Text("Lumivue QF\\OrvaneLumivueQF", "InstallDirectory", install);
  const std::string devices = "Lumivue QF Devices\\OrvaneLumivueQF";
  Text(devices, "ProductId", "QF90");
  Text(devices, "DeviceDriver", "scsidrv.dll");
  Text(devices, "DriverUI", "devpanel.dll");
  Number(devices, "SCSI Id", 1);
  Number(devices, "LUN Number", 0);
  Number(devices, "Host Adapter", 0);
  IopSetDeviceFactory(nullptr);
  pages.clear();
  more.clear();
  ended.clear();

  Iop_Manager manager;
  char key[] = "OrvaneLumivueQF";
  char error[512] = {};
  ASSERT_EQ(manager.OpenIopManager(key, error, sizeof error), 0) << error;
  ASSERT_EQ(manager.Register(&Sink), 0);
  int32_t all = -1, noWindow = 0;
  ASSERT_EQ(manager.SetCurrentCapability(IOP_CAP_XFERCOUNT, &all), 0);
  manager.SetCurrentCapability(IOP_CAP_INDICATORS, &noWindow);
  ASSERT_EQ(manager.FinalScan(nullptr), 0);
  ASSERT_EQ(manager.StartFinalScanThread(), 0);
  IopScanState& scan = IopScanStateOf(manager.State());
  WaitForSingleObject(scan.hFinalScanThread, INFINITE);
  EXPECT_EQ(manager.StopFinalScanThread(), 0);
  manager.CloseIopManager();

  ASSERT_EQ(pages.size(), 4u);  // the emulator's built-in film
  for (const Page& p : pages) {
    EXPECT_GT(p.width, 0);
    EXPECT_EQ(p.bytesPerLine, (p.width + 7) / 8);
    EXPECT_EQ(p.data.size(), size_t(p.bytesPerLine) * p.lines);
    size_t ink = 0;
    for (unsigned char b : p.data) ink += b != 0;
    EXPECT_GT(ink, 0u);
  }
  // The driver's page count knows the film: the last page says no more follow.
  EXPECT_EQ(more, (std::vector<int>{1, 1, 1, 0}));
  EXPECT_TRUE(ended.empty());
}

}  // namespace
