// A final scan through the real bridge, driver and emulated QF90, when the
// installation folder holds the driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "iop_manager.h"
#include "iop_manager_seams.h"
#include "iop_page_data.h"
#include "iop_scan_threads.h"
#include "iop_test_support.h"
#include "temp_folder.h"
#include "win32/module.h"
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

// A frame of the film as the emulator reads it from a folder.
void WriteFrame(const std::string& path) {
  const int w = 420, h = 300;
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pgm += static_cast<char>((x < w / 3 && y < h / 4) || (x + 2 * y) % 37 < 9 ? 0 : 255);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(pgm.data(), 1, pgm.size(), f);
  std::fclose(f);
}

// The process's ASPI layer reads the environment once, when first used: an
// earlier test may have built it with another scanner or film. It is built
// again from the environment as the test starts and as it ends.
class FreshAspiLayer {
public:
  FreshAspiLayer() { Rebuild(); }
  ~FreshAspiLayer() { Rebuild(); }
  FreshAspiLayer(const FreshAspiLayer&) = delete;
  FreshAspiLayer& operator=(const FreshAspiLayer&) = delete;

private:
  static void Rebuild() {
    HMODULE aspi = GetModuleHandleA("wnaspi32.dll");
    if (!aspi) return;  // not loaded yet: its first use reads the environment
    // QfAspiUseEnvironment(), a C++ export of the layer.
    if (auto use = reinterpret_cast<void (*)()>(GetProcAddress(aspi, "_Z20QfAspiUseEnvironmentv"))) use();
  }
};

bool Pixel(const Page& p, int x, int y) { return p.data[size_t(y) * p.bytesPerLine + x / 8] & (0x80 >> (x % 8)); }

// The first page turned a quarter counter-clockwise and inverted by the test.
bool TurnedAndInverted(const Page& original, const Page& turned) {
  if (turned.width != original.lines || turned.lines != original.width) return false;
  for (int y = 0; y < turned.lines; ++y)
    for (int x = 0; x < turned.width; ++x)
      if (Pixel(turned, x, y) == Pixel(original, original.width - 1 - y, x)) return false;
  return true;
}

TEST(EmulatedFinalScan, EveryFrameOfTheFilmArrivesTurnedAndInvertedAsSet) {
  const char* windows = std::getenv("QF_WINDOWS_DIR");
  const std::string install = std::string(windows ? windows : "") + "/twain_32/OrvaneLumivueQF";
  struct stat st{};
  if (!windows || stat((install + "/scsidrv.so").c_str(), &st) != 0 ||
      stat((std::string(windows) + "/system32/wnaspi32.so").c_str(), &st) != 0)
    GTEST_SKIP() << "the driver and the ASPI layer are not in this build";
  FreshAspiLayer aspiAfter;
  qftest::TempRegistry registry;
  ioptest::RecordingBoxes boxes;
  qftest::TempFolder film;
  for (int i = 0; i < 4; ++i) WriteFrame(film.path() + "/frame" + std::to_string(i) + ".pgm");
  qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90");
  qftest::ScopedEnv frames("QF_FILM_DIR", film.path());
  FreshAspiLayer aspi;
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
  int32_t noWindow = 0;
  manager.SetCurrentCapability(IOP_CAP_INDICATORS, &noWindow);
  // The driver keeps its values for the life of the process: the feeder and
  // the pages mode start from what this test expects, whatever ran before.
  int32_t feederOn = 1;
  ASSERT_EQ(manager.SetCurrentCapability(IOP_CAP_AUTOFEED, &feederOn), 0);
  auto job = [&manager](int32_t count, int32_t rotation, int32_t invert) {
    int32_t pagesMode = 0;
    ASSERT_EQ(manager.SetCurrentCapability(IOP_CAP_PAGESMODE, &pagesMode), 0);
    ASSERT_EQ(manager.SetCurrentCapability(IOP_CAP_XFERCOUNT, &count), 0);
    ASSERT_EQ(manager.SetCurrentCapability(IOP_ICAP_ROTATION, &rotation), 0);
    ASSERT_EQ(manager.SetCurrentCapability(IOP_CAP_INVERT, &invert), 0);
    ASSERT_EQ(manager.FinalScan(nullptr), 0);
    ASSERT_EQ(manager.StartFinalScanThread(), 0);
    WaitForSingleObject(IopScanStateOf(manager.State()).hFinalScanThread, INFINITE);
    EXPECT_EQ(manager.StopFinalScanThread(), 0);
  };
  job(2, 0, 0);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(more, (std::vector<int>{1, 0}));
  // Every frame through the feeder: the look-ahead finds the film's end.
  job(-1, 1, 1);
  const size_t fed = pages.size();
  ASSERT_GE(fed, 4u);
  EXPECT_EQ(more.back(), 0);
  EXPECT_TRUE(ended.empty());
  EXPECT_TRUE(boxes.boxes.empty());
  // Every frame, the feeder off: the read past the last frame ends the job
  // with the driver's own message, then event 0.
  int32_t off = 0;
  ASSERT_EQ(manager.SetCurrentCapability(IOP_CAP_AUTOFEED, &off), 0);
  more.clear();
  job(-1, 0, 0);
  EXPECT_GT(pages.size(), fed);
  EXPECT_EQ(more, std::vector<int>(pages.size() - fed, 1));
  EXPECT_EQ(ended, std::vector<uint32_t>{0});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].text.find("All film in the film carrier is scanned."), std::string::npos)
      << boxes.boxes[0].text;
  // The feeder goes back on for whoever scans next.
  EXPECT_EQ(manager.SetCurrentCapability(IOP_CAP_AUTOFEED, &feederOn), 0);
  manager.CloseIopManager();

  const Page& first = pages[0];
  EXPECT_GT(first.width, 0);
  EXPECT_EQ(first.bytesPerLine, (first.width + 7) / 8);
  EXPECT_EQ(first.data.size(), size_t(first.bytesPerLine) * first.lines);
  size_t ink = 0;
  for (unsigned char b : first.data) ink += b != 0;
  EXPECT_GT(ink, 0u);
  EXPECT_EQ(pages[1].data, first.data);  // the frames are alike
  for (size_t i = 2; i < fed; ++i) {
    EXPECT_EQ(pages[i].bytesPerLine, (pages[i].width + 7) / 8);
    EXPECT_TRUE(TurnedAndInverted(first, pages[i])) << "page " << i;
  }
  for (size_t i = fed; i < pages.size(); ++i) EXPECT_EQ(pages[i].data, first.data) << "page " << i;
}

}  // namespace
