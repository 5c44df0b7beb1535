// The interface on the real manager, bridge, driver and emulated QF90, when
// the installation folder holds the driver.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "dsuiview.h"
#include "iop_capabilities.h"
#include "mainframe.h"
#include "temp_folder.h"
#include "ui_entry.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "uisheet.h"
#include "win32/registry.h"

extern "C" int UI_Entry(int code, int param, void* arg);

namespace {

const std::string kDevices = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\";

void WriteMachine(const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kDevices + path).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}
void Text(const std::string& path, const char* name, const std::string& text) {
  WriteMachine(path, name, REG_SZ, text.c_str(), DWORD(text.size() + 1));
}
void Number(const std::string& path, const char* name, DWORD value) {
  WriteMachine(path, name, REG_DWORD, &value, 4);
}

// The real manager with its final scan observed.
class ObservedManager : public Iop_Manager {
public:
  ~ObservedManager() override { Dispatch().ForgetIopManager(this); }
  int FinalScan(HWND owner) override {
    ++finalScans;
    uint32_t flag = 0;
    GetCurrentCapabilitySetting(IOP_CAP_PREVIEWAFTERSCAN, &flag);
    previewFlag = flag;
    (void)owner;
    return 0;  // the page thread is the manager's own business
  }
  int finalScans = 0;
  uint32_t previewFlag = 99;
};

// The installation folder of the driver, or "" when this build has none.
std::string InstallFolder() {
  const char* windows = std::getenv("QF_WINDOWS_DIR");
  const std::string install = std::string(windows ? windows : "") + "/twain_32/OrvaneLumivueQF";
  struct stat st{};
  if (!windows || stat((install + "/scsidrv.so").c_str(), &st) != 0 ||
      stat((std::string(windows) + "/system32/wnaspi32.so").c_str(), &st) != 0)
    return {};
  return install;
}

void RegisterDevice(const std::string& install, const char* productId) {
  Text("Lumivue QF\\OrvaneLumivueQF", "InstallDirectory", install);
  const std::string devices = "Lumivue QF Devices\\OrvaneLumivueQF";
  Text(devices, "ProductId", productId);
  Text(devices, "DeviceDriver", "scsidrv.dll");
  Text(devices, "DriverUI", "devpanel.dll");
  Number(devices, "SCSI Id", 1);
  Number(devices, "LUN Number", 0);
  Number(devices, "Host Adapter", 0);
}

TEST(EmulatedScanner, WindowOnTheRealManagerAndScanPastTheMemoryCheck) {
  const std::string install = InstallFolder();
  if (install.empty()) GTEST_SKIP() << "the driver and the ASPI layer are not in this build";
  TestApp();
  qftest::TempRegistry registry;
  qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90");
  RegisterDevice(install, "QF90");

  ObservedManager manager;
  char key[] = "OrvaneLumivueQF";
  char error[512] = {};
  ASSERT_EQ(manager.OpenIopManager(key, error, sizeof error), 0) << error;
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager), 0);
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLE, 0, nullptr), 0);
  // The options live under the driver's own key.
  EXPECT_NE(OptionKeyPath().find("\\Lumivue QF\\"), std::string::npos);
  unsigned long rulers = 0;
  ReadOption("Rulers", &rulers, 0, 1);
  EXPECT_EQ(rulers, 1u);

  // The device frame sets the grey area's size and the rulers' scale.
  double across = 0, down = 0;
  GetScanAreaLimits(&across, &down);
  EXPECT_GT(across, 0);
  EXPECT_GT(down, 0);

  // The driver answers device control 104 with -12: the scan goes on.
  MainPage()->SetCheck(1169, true);
  g_mainFrame->View()->OnScan();
  EXPECT_EQ(manager.finalScans, 1);
  EXPECT_EQ(manager.previewFlag, 1u);

  EXPECT_EQ(UI_Entry(UI_ENTRY_CLOSE, 0, nullptr), 0);
  manager.CloseIopManager();
}

TEST(EmulatedScanner, MainPageOnTheRealManager) {
  const std::string install = InstallFolder();
  if (install.empty()) GTEST_SKIP() << "the driver and the ASPI layer are not in this build";
  TestApp();
  qftest::TempRegistry registry;
  qftest::ScopedEnv scanner("QF_SCANNER", "emulated:qf90");
  RegisterDevice(install, "QF90");

  ObservedManager manager;
  char key[] = "OrvaneLumivueQF";
  char error[512] = {};
  ASSERT_EQ(manager.OpenIopManager(key, error, sizeof error), 0) << error;
  ASSERT_EQ(UI_Entry(UI_ENTRY_OPEN, 0, &manager), 0);
  ASSERT_EQ(UI_Entry(UI_ENTRY_ENABLEUIONLY, 0, nullptr), 0);
  CPageMain* page = MainPage();
  ASSERT_NE(page, nullptr);
  auto current = [&](uint32_t id) {
    uint32_t value = 0;
    manager.GetCurrentCapabilitySetting(id, &value);
    return value;
  };

  // The lists come from the manager's ranges.
  EXPECT_GT(page->Combo(1003)->count(), 0);
  EXPECT_GT(page->Combo(1012)->count(), 0);
  EXPECT_GT(page->Combo(1151)->count(), 1);
  EXPECT_EQ(page->Combo(1170)->count(), 1);  // only the variant model offers more scan ranges
  EXPECT_EQ(page->Caption(), QStringLiteral("QF90"));
  EXPECT_EQ(current(IOP_CAP_IMAGEMODE), page->Combo(1003)->currentData().toUInt());

  // Rotation and film polarity reach the manager.
  page->ChooseComboPosition(1162, 1);
  EXPECT_EQ(current(IOP_ICAP_ORIENTATION), 3u);
  page->ChooseComboPosition(1162, 4);
  EXPECT_EQ(current(IOP_CAP_AUTOORIENTATION), 1u);
  page->ChooseComboPosition(1162, 0);
  EXPECT_EQ(current(IOP_CAP_AUTOORIENTATION), 0u);
  if (page->Combo(1191)->count() > 1) {
    page->ChooseComboPosition(1191, 1);
    EXPECT_EQ(current(IOP_CAP_FILMPOLARITY), 1u);
  }

  // A chosen area becomes the frame in millimetres before the scan.
  page->SetCropRect({200, 400, 1000, 1200});
  page->ApplyScanArea();
  S_IopRect<double> frame{};
  manager.GetCurrentCapabilitySetting(IOP_ICAP_FRAMES, &frame);
  EXPECT_NEAR(frame.left, 25.4, 0.5);
  EXPECT_NEAR(frame.top, 50.8, 0.5);
  EXPECT_NEAR(frame.right, 127.0, 0.5);

  // OK keeps the settings: the resolution pair is applied first.
  page->ChooseComboPosition(1012, 0);
  g_sheet->OnCommand(101);
  EXPECT_EQ(current(IOP_ICAP_XSCALING), 100u);
  if (g_mainFrame) UI_Entry(UI_ENTRY_CLOSE, 0, nullptr);
  manager.CloseIopManager();
}

}  // namespace
