// Pages read by the page thread through the real bridge and driver from the
// emulated QF90: the longest page the scanner allows (at 400 dpi and full
// width larger than one step of the page buffer, whose size is no multiple
// of a line), and a page whose read fails part way.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "../../src/platform/aspi/include/aspi/scanner_emulator.h"
#include "iop_manager.h"
#include "iop_manager_seams.h"
#include "iop_page_data.h"
#include "iop_scan_threads.h"
#include "iop_test_support.h"
#include "temp_folder.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace {

const std::string kDevices = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\";
constexpr uint32_t kDpi = 400;
constexpr uint32_t kMaxHeight400 = 8400;  // the driver's limit of the physical height, 1/400 inch
constexpr uint32_t kFullWidth400 = 3408;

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
std::vector<uint32_t> aborted;
void Sink(uint32_t event, uintptr_t parameter) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  if (event == IOP_EVENT_PAGE_READY) {
    const auto* p = reinterpret_cast<const S_IopPageData*>(parameter);
    pages.push_back({p->width, p->lines, p->bytesPerLine, std::vector<unsigned char>(p->data, p->data + p->imageBytes)});
  } else if (event == IOP_EVENT_SCAN_ABORTED) {
    aborted.push_back(uint32_t(parameter));
  }
}

// A film frame taller than the window at its 200 dpi, so that every line of
// the page carries its own pattern.
qfemu::FilmFrame TallFrame() {
  qfemu::FilmFrame f;
  f.width = 1704;
  f.height = 6100;
  f.dpi = 200;
  f.grey.resize(size_t(f.width) * f.height);
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x)
      f.grey[size_t(y) * f.width + x] = ((x / 7 + y / 5) % 3 == 0 || y % 97 < 3 || (x * y) % 1013 < 40) ? 0 : 255;
  return f;
}

void WritePgm(const std::string& path, const qfemu::FilmFrame& f) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fprintf(file, "P5\n%u %u\n255\n", f.width, f.height);
  std::fwrite(f.grey.data(), 1, f.grey.size(), file);
  std::fclose(file);
}

// The emulated scanner lives in the ASPI module that the driver loads; the
// test holds that module and reaches the scanner there.
class AspiModule {
public:
  explicit AspiModule(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW)) {}
  ~AspiModule() {
    if (handle_) dlclose(handle_);
  }
  bool Loaded() const { return handle_ != nullptr; }
  // What a second scanner of the same kind sends for the frame with the
  // window of the last scan the emulated one received.
  std::vector<uint8_t> Reference(const qfemu::FilmFrame& frame) const {
    using EmulatorFn = std::shared_ptr<qfemu::ScannerEmulator> (*)();
    using RenderFn = std::vector<uint8_t> (*)(const qfemu::ScannerEmulator&, const qfemu::FilmFrame&);
    auto emulator = reinterpret_cast<EmulatorFn>(dlsym(handle_, "_Z14QfAspiEmulatorv"));
    auto render = reinterpret_cast<RenderFn>(
        dlsym(handle_, "_ZN5qfemu18RenderLikeLastScanERKNS_15ScannerEmulatorERKNS_9FilmFrameE"));
    if (!emulator || !render) return {};
    const auto scanner = emulator();
    return scanner ? render(*scanner, frame) : std::vector<uint8_t>{};
  }

private:
  void* handle_;
};

class PageReadTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* windows = std::getenv("QF_WINDOWS_DIR");
    install_ = std::string(windows ? windows : "") + "/twain_32/OrvaneLumivueQF";
    aspiPath_ = std::string(windows ? windows : "") + "/system32/wnaspi32.so";
    struct stat st{};
    if (!windows || stat((install_ + "/scsidrv.so").c_str(), &st) != 0 || stat(aspiPath_.c_str(), &st) != 0)
      GTEST_SKIP() << "the driver and the ASPI layer are not in this build";
    Text("Lumivue QF\\OrvaneLumivueQF", "InstallDirectory", install_);
    const std::string devices = "Lumivue QF Devices\\OrvaneLumivueQF";
    Text(devices, "ProductId", "QF90");
    Text(devices, "DeviceDriver", "scsidrv.dll");
    Text(devices, "DriverUI", "devpanel.dll");
    Number(devices, "SCSI Id", 1);
    Number(devices, "LUN Number", 0);
    Number(devices, "Host Adapter", 0);
    IopSetDeviceFactory(nullptr);
    pages.clear();
    aborted.clear();
  }

  // Opens the manager for one page a job, without a progress window.
  void Open(Iop_Manager& manager) {
    char key[] = "OrvaneLumivueQF";
    char error[512] = {};
    ASSERT_EQ(manager.OpenIopManager(key, error, sizeof error), 0) << error;
    ASSERT_EQ(manager.Register(&Sink), 0);
    int32_t noWindow = 0, one = 1;
    manager.SetCurrentCapability(IOP_CAP_INDICATORS, &noWindow);
    ASSERT_EQ(manager.SetCurrentCapability(IOP_CAP_XFERCOUNT, &one), 0);
  }

  static void Scan(Iop_Manager& manager) {
    ASSERT_EQ(manager.FinalScan(nullptr), 0);
    ASSERT_EQ(manager.StartFinalScanThread(), 0);
    WaitForSingleObject(IopScanStateOf(manager.State()).hFinalScanThread, INFINITE);
    manager.StopFinalScanThread();
  }

  qftest::TempRegistry registry_;
  qftest::ScopedEnv scanner_{"QF_SCANNER", "emulated:qf90"};
  std::string install_, aspiPath_;
};

TEST_F(PageReadTest, TheLongestPageTheScannerAllowsArrivesWholeAndMatchesTheFrame) {
  qftest::TempFolder film;
  const qfemu::FilmFrame frame = TallFrame();
  ASSERT_NO_FATAL_FAILURE(WritePgm(film.path() + "/frame0.pgm", frame));
  qftest::ScopedEnv frames("QF_FILM_DIR", film.path());
  AspiModule aspi(aspiPath_);
  ASSERT_TRUE(aspi.Loaded()) << dlerror();

  Iop_Manager manager;
  ASSERT_NO_FATAL_FAILURE(Open(manager));
  uint32_t dpi = kDpi, height = kMaxHeight400;
  ASSERT_EQ(manager.SetCurrentCapability(IOP_ICAP_XRESOLUTION, &dpi), 0);
  ASSERT_EQ(manager.SetCurrentCapability(IOP_ICAP_YRESOLUTION, &dpi), 0);
  ASSERT_EQ(manager.SetCurrentCapability(IOP_CAP_DRVPHYSHEIGHT, &height), 0);
  S_IopRect<double> whole{0, 0, kFullWidth400 * 25.4 / 400, kMaxHeight400 * 25.4 / 400};
  ASSERT_EQ(manager.SetCurrentCapability(IOP_ICAP_FRAMES, &whole), 0);
  ASSERT_NO_FATAL_FAILURE(Scan(manager));
  const std::vector<uint8_t> reference = aspi.Reference(frame);
  manager.CloseIopManager();

  EXPECT_TRUE(aborted.empty());
  ASSERT_EQ(pages.size(), 1u);
  const Page& page = pages[0];
  EXPECT_EQ(page.width, int32_t(kFullWidth400));
  EXPECT_EQ(page.bytesPerLine, int32_t(kFullWidth400 / 8));
  EXPECT_EQ(page.lines, int32_t(kMaxHeight400));
  EXPECT_GT(page.data.size(), size_t(kIopPageBufferStep));
  ASSERT_EQ(reference.size(), page.data.size());
  EXPECT_TRUE(reference == page.data);
}

// A recovered error in the middle of the page (sense 1/37/00 on a read) is
// a failed read: the job ends with it and no page with stale bytes arrives.
TEST_F(PageReadTest, ARecoveredErrorInThePageEndsTheJobWithoutThePage) {
  qftest::ScopedEnv faults("QF_SCANNER_FAULTS", "sense=28:1/37/00@5");
  ioptest::RecordingBoxes boxes;
  Iop_Manager manager;
  ASSERT_NO_FATAL_FAILURE(Open(manager));
  ASSERT_NO_FATAL_FAILURE(Scan(manager));
  manager.CloseIopManager();

  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(aborted.size(), 1u);
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

}  // namespace
