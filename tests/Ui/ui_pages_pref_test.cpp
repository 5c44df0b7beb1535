// The Preferences page, the warning before a scan and the Details dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <cstring>
#include <memory>

#include "detailsdlg.h"
#include "iop_capabilities.h"
#include "newpref.h"
#include "scanner_interface.h"
#include "settings/settings.h"
#include "temp_folder.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "win32/win32.h"

namespace {

// A manager with a device object (for the driver name) and capability ranges.
class PrefManager : public FakeManager {
public:
  // The manager keeps ownership and hands out a raw pointer. It is null until MakeModel() has run,
  // so a test that skips that call has no device object.
  ScannerInterface* GetDeviceObject() override { return device.get(); }
  // An id without an entry in ranges fails with 0xC000FFFB and leaves values and count untouched.
  // On success the buffer behind values must hold a whole IopRange, because the struct is copied
  // byte for byte.
  int GetFinalCapabilityRange(uint32_t id, void* values, int32_t* count) override {
    auto it = ranges.find(id);
    if (it == ranges.end()) return 0xC000FFFB;
    std::memcpy(values, &it->second, sizeof(IopRange));
    *count = 1;
    return 0;
  }
  std::unique_ptr<ScannerInterface> device;
  std::map<uint32_t, IopRange> ranges;
};

// The ASSERT in here ends this helper alone, not the test that called it; a failed key creation is
// still recorded as a fatal failure.
void SetMachineString(const std::string& path, const char* name, const char* text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
}

// Returns false both for a missing key and for a missing value, and a test uses that to prove that
// nothing was written. Data longer than a DWORD also gives false, since the size passed in is four
// bytes.
bool UserDword(const std::string& path, const char* name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = sizeof(*value);
  const bool ok = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

class PrefTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Qt needs its application object before the first widget is built, so this comes before any
    // page or dialog of a test.
    TestApp();
    ASSERT_NE(Dispatch().SetIopManager(&manager_), 0);
  }
  // Unregisters the manager while manager_ still exists; the fixture's members are destroyed after
  // TearDown().
  void TearDown() override { Dispatch().ForgetIopManager(&manager_); }

  // The last part of the key path and the name given to ScannerInterface must both be "testdev",
  // so that the product id belongs to the device the manager hands out. Call it before building
  // the page under test.
  void MakeModel(const char* productId) {
    SetMachineString(std::string("Software\\") + QF_DEVICE_ROOT_KEY + "\\Lumivue QF Devices\\testdev", "ProductId",
                     productId);
    manager_.device = std::make_unique<ScannerInterface>("testdev", nullptr);
  }

  // Declared before manager_, so it is destroyed after it and the temporary registry outlasts the
  // manager and its device.
  qftest::TempRegistry registry_;
  PrefManager manager_;
};

TEST_F(PrefTest, PreferencesLoadWithDefaultsAndSaveCreatesTheKey) {
  CNewPref page;
  // Starts at 7 so that reading 3 proves the fallback was assigned. The second load passes 0 as
  // fallback, so the 1 it returns can come from nowhere but the store.
  int value = 7;
  page.LoadPreference("Warning", &value, 3);
  EXPECT_EQ(value, 3);
  page.SavePreference("Warning", 1);
  page.LoadPreference("Warning", &value, 0);
  EXPECT_EQ(value, 1);
  DWORD stored = 0;
  ASSERT_TRUE(UserDword(CNewPref::PreferenceKeyPath(), "Warning", &stored));
  EXPECT_EQ(stored, 1u);
  EXPECT_EQ(CNewPref::PreferenceKeyPath(), "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF\\preference");
}

TEST_F(PrefTest, FirstStartForEachModel) {
  struct Case {
    const char* productId;
    bool warningShown;
  };
  for (const Case& c : {Case{"QF70 scanner", true}, Case{"QF90", false}}) {
    // A fresh registry for each model keeps the values stored by the first pass from deciding the
    // second one.
    qftest::TempRegistry registry;
    MakeModel(c.productId);
    CNewPref page;
    EXPECT_EQ(page.IsFirstModel(), c.warningShown ? 1 : 0) << c.productId;
    page.Create();
    EXPECT_EQ(!DlgItem(&page, 1177)->isHidden(), c.warningShown) << c.productId;
    EXPECT_FALSE(IsDlgButtonChecked(&page, 1177));
    EXPECT_TRUE(DlgItem(&page, 1134)->isHidden());
    DWORD stored = 99;
    // Invert is always written back; Warning only for the second model.
    EXPECT_TRUE(UserDword(CNewPref::PreferenceKeyPath(), "Invert", &stored));
    EXPECT_EQ(UserDword(CNewPref::PreferenceKeyPath(), "Warning", &stored), !c.warningShown) << c.productId;
    EXPECT_EQ(manager_.U32(IOP_CAP_INVERT), 0u);
  }
}

// One page object stores Invert and a second one loads it in Create(), which checks the box and
// sets the manager to 1. Restoring the defaults then unchecks the box and stores 0, but the
// manager keeps its 1.
TEST_F(PrefTest, StoredInvertTogglesTheManagerOnAndRestoreDefaultsKeepsIt) {
  MakeModel("QF70");
  CNewPref stored;
  stored.SavePreference("Invert", 1);
  CNewPref page;
  page.Create();
  EXPECT_TRUE(IsDlgButtonChecked(&page, 1133));
  EXPECT_EQ(manager_.U32(IOP_CAP_INVERT), 1u);

  page.OnRestoreDefaults();
  EXPECT_FALSE(IsDlgButtonChecked(&page, 1133));
  EXPECT_EQ(manager_.U32(IOP_CAP_INVERT), 1u);
  int invert = -1, warning = -1;
  // The fallback 5 is neither 0 nor 1, so a value that was not stored would show up as 5.
  page.LoadPreference("Invert", &invert, 5);
  page.LoadPreference("Warning", &warning, 5);
  EXPECT_EQ(invert, 0);
  EXPECT_EQ(warning, 1);  // the first model warns after Restore Defaults
  EXPECT_TRUE(IsDlgButtonChecked(&page, 1177));
}

TEST_F(PrefTest, ReverseAndWarningBoxesStoreTheirState) {
  MakeModel("QF70");
  CNewPref page;
  page.Create();
  // The click has to reach two places: the stored preference and the manager's invert capability.
  // The warning box below is checked against the page's field and the store.
  DlgButton(&page, 1133)->click();
  int invert = 0;
  page.LoadPreference("Invert", &invert, 0);
  EXPECT_EQ(invert, 1);
  EXPECT_EQ(manager_.U32(IOP_CAP_INVERT), 1u);
  DlgButton(&page, 1177)->click();
  EXPECT_EQ(page.warning, 1);
  int warning = 0;
  page.LoadPreference("Warning", &warning, 0);
  EXPECT_EQ(warning, 1);
}

TEST_F(PrefTest, WarningBeforeAScan) {
  // Counts how often the callback runs. The callback takes the place of showing the dialog, and
  // its return value is the dialog's answer.
  int runs = 0;
  // Never stored: no dialog.
  EXPECT_TRUE(RunScanWarning(nullptr, [&](CWarningDlg&) { return ++runs, int(QDialog::Accepted); }));
  EXPECT_EQ(runs, 0);

  CNewPref pref;
  pref.SavePreference("Warning", 1);
  EXPECT_TRUE(RunScanWarning(nullptr, [&](CWarningDlg&) { return ++runs, int(QDialog::Accepted); }));
  EXPECT_EQ(runs, 1);

  // Checking the box and answering No cancels this scan and stops the warnings.
  EXPECT_FALSE(RunScanWarning(nullptr, [&](CWarningDlg& dialog) {
    ++runs;
    dialog.Box()->setChecked(true);
    // OnCancel() sets the dialog's result, which the callback returns as the answer. The checked
    // box is stored as 0 even though the scan itself is refused.
    dialog.OnCancel();
    return dialog.result();
  }));
  EXPECT_EQ(runs, 2);
  int warning = -1;
  pref.LoadPreference("Warning", &warning, 1);
  EXPECT_EQ(warning, 0);
  // The callback would answer Rejected, yet the result is true: with 0 stored it is not called,
  // and runs stays at 2.
  EXPECT_TRUE(RunScanWarning(nullptr, [&](CWarningDlg&) { return ++runs, int(QDialog::Rejected); }));
  EXPECT_EQ(runs, 2);
}

// Adds slider ranges and current values to the manager. The first number of a range is the
// slider's top end: 5 and 17 come back as the maximums.
class DetailsTest : public PrefTest {
protected:
  void SetUp() override {
    PrefTest::SetUp();
    manager_.ranges[IOP_CAP_SHARPNESS] = {5, 0, 1};
    manager_.ranges[IOP_CAP_AUTOEXPOSURE] = {17, 0, 1};
    manager_.u32[IOP_CAP_SHARPNESS] = 2;
    manager_.u32[IOP_CAP_AUTOEXPOSURE] = 5;
  }
};

// Sharpness has a stored 4, which beats the manager's 2 and is written back to the manager during
// construction. Nothing is stored for the exposure, so the manager's 5 is used.
TEST_F(DetailsTest, ConstructionTakesTheStoredOptionsOverTheManager) {
  WriteOption("Sharpness", 4);
  CDetailsDlg dialog;
  EXPECT_EQ(dialog.sharpness, 4);
  EXPECT_EQ(dialog.aeAdjustment, 5);
  EXPECT_EQ(manager_.U32(IOP_CAP_SHARPNESS), 4u);
}

// The middle of 1 to 17 is (1 + 17) / 2 = 9, and it replaces the manager's 5. While the slider is
// disabled its shortcut letter is swallowed (true), and with m_autoTone at 1 the letter passes
// again.
TEST_F(DetailsTest, WithoutAutomaticToneTheAeSliderIsFixedAtTheMiddle) {
  CDetailsDlg dialog;
  dialog.m_autoTone = 0;
  dialog.OnInitDialog();
  QSlider* ae = dialog.AeSlider();
  EXPECT_EQ(ae->minimum(), 1);
  EXPECT_EQ(ae->maximum(), 17);
  EXPECT_EQ(ae->tickInterval(), 1);
  EXPECT_EQ(ae->value(), 9);
  EXPECT_FALSE(ae->isEnabled());
  EXPECT_FALSE(DlgItem(&dialog, 1198)->isEnabled());
  EXPECT_EQ(manager_.U32(IOP_CAP_AUTOEXPOSURE), 9u);
  EXPECT_EQ(dialog.SharpnessSlider()->minimum(), 1);
  EXPECT_EQ(dialog.SharpnessSlider()->maximum(), 5);
  EXPECT_TRUE(dialog.PreTranslateKey('a', true));
  EXPECT_FALSE(dialog.PreTranslateKey('S', true));
  dialog.m_autoTone = 1;
  EXPECT_FALSE(dialog.PreTranslateKey('A', true));
}

TEST_F(DetailsTest, OkStoresAndCancelLeavesTheOptions) {
  {
    CDetailsDlg dialog;
    dialog.m_autoTone = 1;
    dialog.OnInitDialog();
    EXPECT_TRUE(dialog.AeSlider()->isEnabled());
    dialog.SharpnessSlider()->setValue(3);
    dialog.AeSlider()->setValue(12);
    EXPECT_EQ(manager_.U32(IOP_CAP_AUTOEXPOSURE), 5u);  // not before OK
    dialog.reject();
  }
  unsigned long stored = 99;
  // The fallback 77 differs from the 5 in the manager and the 12 on the slider, so reading 77
  // means that the cancelled dialog wrote no option.
  ReadOption("AEadjustment", &stored, 77, 1);
  EXPECT_EQ(stored, 77u);  // nothing stored
  {
    CDetailsDlg dialog;
    dialog.m_autoTone = 1;
    dialog.OnInitDialog();
    dialog.AeSlider()->setValue(12);
    dialog.OnOK();
  }
  ReadOption("AEadjustment", &stored, 77, 1);
  EXPECT_EQ(stored, 12u);
  EXPECT_EQ(manager_.U32(IOP_CAP_AUTOEXPOSURE), 12u);
}

}  // namespace
