// The manager's life: construction, opening the device, the operations
// through the interface, image records and closing.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "iop_manager_fixture.h"
#include "iop_messages.h"
#include "iop_preview.h"
#include "iop_preview_render.h"
#include "win32/global_memory.h"

using ioptest::Code;
using ioptest::ClientLog;
using ioptest::ManagerTest;

namespace {

// Index of a virtual function in the vtable (Itanium ABI member pointers
// hold 1 + the byte offset of the slot).
template <typename F>
size_t Slot(F f) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adjust;
  } raw;
  // The copy is only meaningful where a member pointer is exactly this pair of words; a different
  // size stops the build instead of yielding wrong slots.
  static_assert(sizeof raw == sizeof f);
  std::memcpy(&raw, &f, sizeof raw);
  // With 8-byte pointers slot 2 is held as 1 + 2 * 8 = 17, and (17 - 1) / 8 gives 2 again. A
  // non-virtual function would hold its plain address here, so F must be virtual.
  return (raw.ptr - 1) / sizeof(void*);
}

}  // namespace

// Pins the place of thirty operations in the vtable. Entry i must sit in slot i + 2, so
// OpenIopManager is in slot 2 and AppWindowMsg, the last one listed, in slot 31. Adding, removing
// or moving a virtual function ahead of one of these shifts the slots behind it and fails here.
TEST(IopManagerInterface, VirtualOperationsKeepTheirOrder) {
  // Slots 0 and 1 are the two forms of the destructor.
  size_t slots[] = {
      Slot(&Iop_Manager::OpenIopManager),           Slot(&Iop_Manager::CloseIopManager),
      Slot(&Iop_Manager::EnableIop),                Slot(&Iop_Manager::DisableIop),
      Slot(&Iop_Manager::GetSupportedCapabilities), Slot(&Iop_Manager::HasCapChanged),
      Slot(&Iop_Manager::GetCurrentCapabilitySetting),
      Slot(&Iop_Manager::GetDefaultCapabilitySetting),
      Slot(&Iop_Manager::GetFinalCapabilityRange),  Slot(&Iop_Manager::ResetCurrentCapability),
      Slot(&Iop_Manager::ResetCapabilityRange),     Slot(&Iop_Manager::SetCurrentCapability),
      Slot(&Iop_Manager::SetFinalCapabilityRange),  Slot(&Iop_Manager::SetDefaultCapability),
      Slot(&Iop_Manager::Preview),                  Slot(&Iop_Manager::FinalScan),
      Slot(&Iop_Manager::StartFinalScanThread),     Slot(&Iop_Manager::StopFinalScanThread),
      Slot(&Iop_Manager::PumpMessageLoop),          Slot(&Iop_Manager::Cancel),
      Slot(&Iop_Manager::CancelPage),               Slot(&Iop_Manager::RefreshPreview),
      Slot(&Iop_Manager::ResetPreviewFrame),        Slot(&Iop_Manager::CloseUIRequest),
      Slot(&Iop_Manager::GetImageInfo),             Slot(&Iop_Manager::GetImageLayout),
      Slot(&Iop_Manager::Register),                 Slot(&Iop_Manager::Unregister),
      Slot(&Iop_Manager::GetDeviceObject),          Slot(&Iop_Manager::AppWindowMsg),
  };
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], i + 2) << "operation " << i + 1;
}

// Before opening, the manager answers from an empty model: no device object, no capabilities, and
// a refusal for a known identifier. Closing has to bring back that refusal.
TEST_F(ManagerTest, OpensTheDeviceAndBuildsTheModel) {
  EXPECT_EQ(iop_->GetDeviceObject(), nullptr);
  int32_t count = 0;
  EXPECT_EQ(iop_->GetSupportedCapabilities(nullptr, &count), 0);
  EXPECT_EQ(count, 0);
  uint32_t v = 0;
  EXPECT_EQ(iop_->GetCurrentCapabilitySetting(IOP_ICAP_XRESOLUTION, &v), Code(IOP_ERR_CAP_UNSUPPORTED));

  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(deviceLog_.opens, 1);
  EXPECT_EQ(U32(IOP_ICAP_XRESOLUTION), 400u);
  // The width depends on the resolution just checked: 3408 / 400 = 8.52 inches, times 25.4 gives
  // 216.408 millimetres.
  EXPECT_NEAR(Real(IOP_ICAP_PHYSICALWIDTH), 3408 * 25.4 / 400, 1e-9);
  count = 0;
  // Once the model exists, a null list with a count of 0 acts as a size query: the call reports a
  // buffer that is too small and leaves the number of entries in count.
  EXPECT_EQ(iop_->GetSupportedCapabilities(nullptr, &count), Code(IOP_ERR_BUFFER_TOO_SMALL));
  EXPECT_GT(count, 60);

  // The device is closed and destroyed here, not when the manager object goes away, and the second
  // close below must find nothing left to release.
  iop_->CloseIopManager();
  EXPECT_EQ(deviceLog_.closes, 1);
  EXPECT_EQ(deviceLog_.destroyed, 1);
  EXPECT_EQ(iop_->GetCurrentCapabilitySetting(IOP_ICAP_XRESOLUTION, &v), Code(IOP_ERR_CAP_UNSUPPORTED));
  iop_->CloseIopManager();  // twice is harmless
}

// The text names the cause: a module that cannot be loaded is a missing
// file, and a scanner that refuses to open says why in the driver's text.
TEST_F(ManagerTest, OpenFailuresBecomeMessagesInTheCallersBuffer) {
  // driver is what the device's Open returns and expected is what the manager must make of it.
  // driverText marks the row whose text comes from the driver and not from the table entry of the
  // result; three rows share IOP_ERR_DEVICE_INIT, and just one of them does this.
  struct Row {
    int driver;
    uint32_t expected;
    bool driverText;
  } rows[] = {
      {DRV_ERR_NO_COMMUNICATION, IOP_ERR_NO_COMMUNICATION, false},
      {DRV_ERR_WRONG_SCANNER, IOP_ERR_WRONG_SCANNER, false},
      {DRV_ERR_WRONG_CONTROLLER, IOP_ERR_WRONG_CONTROLLER, false},
      {DRV_ERR_NO_ASPI, IOP_ERR_DEVICE_INIT, false},
      {DRV_ERR_LIBRARY_MISSING, IOP_ERR_DEVICE_INIT, false},
      {DRV_ERR_RETRIEVER_NOT_READY, IOP_ERR_DEVICE_INIT, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.driver);
    // Each row opens a manager of its own. The factory installed by SetUp serves these as well and
    // picks up openResult_ at the moment of opening.
    Iop_Manager manager;
    openResult_ = row.driver;
    char key[] = "key";
    char text[512];
    // Filled without a terminator, so the comparison below holds only if the manager wrote a
    // complete, terminated string.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(manager.OpenIopManager(key, text, sizeof text), Code(row.expected)) << row.driver;
    std::string expected(kIopMessageTextSize, '\0');
    IopMessages messages;
    messages.SetDevice(&driver_);
    // A second IopMessages on the same driver supplies the expected text. Asking it for
    // IOP_ERR_DEVICE_READ yields the driver's own text, which the driverText row needs although
    // its result code is a different one.
    messages.FormatErrorString(row.driverText ? IOP_ERR_DEVICE_READ : row.expected, expected.data(), expected.size());
    EXPECT_STREQ(text, expected.c_str());
    if (row.driverText) {
      EXPECT_STREQ(text, driver_.lastErrorText.c_str());
    }
    EXPECT_GT(std::strlen(text), 0u);
    manager.CloseIopManager();
  }
  // Six rows give six opens and six destroyed devices, so a device that refuses to open is
  // released too. The failures travel in the result and the buffer alone; no message box appears.
  EXPECT_EQ(deviceLog_.opens, 6);
  EXPECT_EQ(deviceLog_.destroyed, 6);
  EXPECT_TRUE(boxes_.boxes.empty());

  // A small buffer gets a cut, terminated text.
  Iop_Manager manager;
  openResult_ = DRV_ERR_WRONG_SCANNER;
  char key[] = "key";
  char small[8];
  std::memset(small, 'x', sizeof small);
  manager.OpenIopManager(key, small, sizeof small);
  EXPECT_LT(std::strlen(small), sizeof small);
  manager.CloseIopManager();
}

TEST_F(ManagerTest, WithoutTheSeamTheBridgeIsTheDevice) {
  // With no factory set, the manager has to supply a device by itself. Opening it may succeed or
  // fail where the test runs, so both results are accepted; a device object must exist either way,
  // and a failure must leave a text.
  IopSetDeviceFactory(nullptr);
  char key[] = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90";
  char text[512] = {};
  int result = iop_->OpenIopManager(key, text, sizeof text);
  EXPECT_NE(iop_->GetDeviceObject(), nullptr);
  if (result != 0) {
    EXPECT_GT(std::strlen(text), 0u);
  }
  iop_->CloseIopManager();
  EXPECT_EQ(iop_->GetDeviceObject(), nullptr);
}

// The steps share one resolution capability and build on each other: it starts at 400 with three
// allowed values, and each change is undone before the next step relies on the original state.
TEST_F(ManagerTest, CapabilityOperationsThroughTheInterface) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();

  uint32_t v = 300;
  EXPECT_EQ(iop_->SetCurrentCapability(IOP_ICAP_XRESOLUTION, &v), 0);
  // The new value has to reach the driver as well as the manager's model; the reset further down
  // is checked on both sides in the same way.
  EXPECT_EQ(driver_.Current(IOP_ICAP_XRESOLUTION), 300u);
  EXPECT_EQ(iop_->HasCapChanged(IOP_ICAP_XRESOLUTION), 1);
  EXPECT_EQ(iop_->HasCapChanged(IOP_CAP_SUPPORTEDCAPS), 0);

  uint32_t def = 0;
  EXPECT_EQ(iop_->GetDefaultCapabilitySetting(IOP_ICAP_XRESOLUTION, &def), 0);
  EXPECT_EQ(def, 400u);
  EXPECT_EQ(iop_->ResetCurrentCapability(IOP_ICAP_XRESOLUTION), 0);
  EXPECT_EQ(U32(IOP_ICAP_XRESOLUTION), 400u);
  EXPECT_EQ(driver_.Current(IOP_ICAP_XRESOLUTION), 400u);

  uint32_t items[8] = {};
  // count holds the room in items on entry and the number delivered on return, so it is set to 8
  // again before each read. The reads give 3 values, then 2 after narrowing to {300, 400}, then 3
  // once the range is reset.
  int32_t count = 8;
  ASSERT_EQ(iop_->GetFinalCapabilityRange(IOP_ICAP_XRESOLUTION, items, &count), 0);
  EXPECT_EQ(count, 3);
  uint32_t narrow[] = {300, 400};
  count = 2;
  EXPECT_EQ(iop_->SetFinalCapabilityRange(IOP_ICAP_XRESOLUTION, narrow, &count), 0);
  count = 8;
  ASSERT_EQ(iop_->GetFinalCapabilityRange(IOP_ICAP_XRESOLUTION, items, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(iop_->ResetCapabilityRange(IOP_ICAP_XRESOLUTION), 0);
  count = 8;
  ASSERT_EQ(iop_->GetFinalCapabilityRange(IOP_ICAP_XRESOLUTION, items, &count), 0);
  EXPECT_EQ(count, 3);

  uint32_t newDefault = 300;
  EXPECT_EQ(iop_->SetDefaultCapability(IOP_ICAP_XRESOLUTION, &newDefault), 0);
  EXPECT_EQ(iop_->GetDefaultCapabilitySetting(IOP_ICAP_XRESOLUTION, &def), 0);
  EXPECT_EQ(def, 300u);

  // The identifier list as 16-bit values, and the refusals of the two special ids.
  std::vector<uint16_t> all(256);
  count = 256;
  ASSERT_EQ(iop_->GetFinalCapabilityRange(IOP_CAP_ALLCAPS, all.data(), &count), 0);
  std::vector<S_IopSupportedCaps> caps(256);
  int32_t capCount = 256;
  ASSERT_EQ(iop_->GetSupportedCapabilities(caps.data(), &capCount), 0);
  ASSERT_EQ(count, capCount);
  // Both lists must name the same capabilities in the same order. The record's identifier is cut
  // to 16 bits to match the width of the other list.
  for (int32_t i = 0; i < count; ++i) EXPECT_EQ(all[size_t(i)], uint16_t(caps[size_t(i)].id));
  // GetFinalCapabilityRange has just served IOP_CAP_ALLCAPS, yet the five operations below refuse
  // both identifiers with the same code that the unknown 0x9999 gets.
  for (uint32_t id : {uint32_t(IOP_CAP_SUPPORTEDCAPS), uint32_t(IOP_CAP_ALLCAPS)}) {
    EXPECT_EQ(iop_->GetCurrentCapabilitySetting(id, &v), Code(IOP_ERR_CAP_UNSUPPORTED));
    EXPECT_EQ(iop_->SetCurrentCapability(id, &v), Code(IOP_ERR_CAP_UNSUPPORTED));
    EXPECT_EQ(iop_->ResetCurrentCapability(id), Code(IOP_ERR_CAP_UNSUPPORTED));
    EXPECT_EQ(iop_->ResetCapabilityRange(id), Code(IOP_ERR_CAP_UNSUPPORTED));
    EXPECT_EQ(iop_->SetDefaultCapability(id, &v), Code(IOP_ERR_CAP_UNSUPPORTED));
  }
  EXPECT_EQ(iop_->GetCurrentCapabilitySetting(0x9999, &v), Code(IOP_ERR_CAP_UNSUPPORTED));
  EXPECT_TRUE(boxes_.boxes.empty());
}

// A read asks the driver again and compares. If the answer equals the stored value, nothing is set
// on the driver and the client hears nothing; if it differs, here 0 instead of 1, the new value is
// returned and the client gets a change event.
TEST_F(ManagerTest, ReadingADriverBackedValueWritesBackOnlyAChange) {
  driver_.At(IOP_CAP_AUTOFEED).flags = 3;
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  // Drops the set calls recorded up to now, so that whatever appears afterwards was caused by the
  // read.
  driver_.setCalls.clear();
  EXPECT_EQ(U32(IOP_CAP_AUTOFEED), 1u);
  EXPECT_TRUE(driver_.setCalls.empty());
  EXPECT_TRUE(ClientLog::Ids(IOP_EVENT_CURRENT_CHANGED).empty());

  // The device changed it behind the manager's back (no notification).
  driver_.At(IOP_CAP_AUTOFEED).enumeration.current = 0;
  EXPECT_EQ(U32(IOP_CAP_AUTOFEED), 0u);
  auto changed = ClientLog::Ids(IOP_EVENT_CURRENT_CHANGED);
  ASSERT_FALSE(changed.empty());
  // More change events may follow the first, so the test fixes only which capability is reported
  // first.
  EXPECT_EQ(changed.front(), IOP_CAP_AUTOFEED);
}

TEST_F(ManagerTest, SimpleOperations) {
  ASSERT_EQ(Open(), 0);
  RegisterClient();
  iop_->CloseUIRequest();
  ASSERT_EQ(ClientLog::Events().size(), 1u);
  EXPECT_EQ(ClientLog::Events()[0], (std::pair<uint32_t, uintptr_t>(IOP_EVENT_CLOSE_REQUEST, 0)));

  EXPECT_EQ(iop_->AppWindowMsg(MSG{}), 0);
  EXPECT_EQ(iop_->PumpMessageLoop(), -2);
  // No scan has been started, so these calls must cope with having nothing to cancel, stop or
  // refresh. The cancelPage flag still reads 1 after the two cancel calls.
  iop_->Cancel();
  iop_->CancelPage();
  EXPECT_EQ(manager_->State()->cancelPage.load(), 1);
  EXPECT_EQ(iop_->StopFinalScanThread(), 0);
  EXPECT_EQ(iop_->RefreshPreview(), 0);
  iop_->ResetPreviewFrame();

  manager_->SetApplicationName(std::string(400, 'a').c_str());
  // A name of 400 characters is cut to 255; a shorter one set afterwards replaces it completely.
  EXPECT_EQ(std::strlen(manager_->GetApplicationName()), 255u);
  manager_->SetApplicationName("Batch Scan");
  EXPECT_STREQ(manager_->GetApplicationName(), "Batch Scan");
  EXPECT_EQ(Iop_Manager::IopCapSize(7), 8);
  EXPECT_EQ(Iop_Manager::IopCapSize(8), 277);

  S_IopImageLayout layout;
  // Filling the record with 0xAB keeps a field that the call forgets to write from passing as 0.
  std::memset(&layout, 0xAB, sizeof layout);
  iop_->GetImageLayout(&layout);
  EXPECT_EQ(layout.size, 56);
  EXPECT_EQ(layout.frame.left, 0.0);
  EXPECT_EQ(layout.frame.bottom, 0.0);
  // Before any page has been scanned the document number is already 1, while pages and frames
  // count from 0.
  EXPECT_EQ(layout.documentNumber, 1);
  EXPECT_EQ(layout.pageNumber, 0);
  EXPECT_EQ(layout.frameNumber, 0);
}

TEST_F(ManagerTest, ImageInfoBeforeAnyFinalScan) {
  ASSERT_EQ(Open(), 0);
  S_IopImageInfo info;
  std::memset(&info, 0xAB, sizeof info);
  // Although the device is open and has a resolution of 400, the record describes no image until
  // there is a final one: the checked fields are 0 and only size is filled.
  iop_->GetImageInfo(&info);
  EXPECT_EQ(info.size, 80);
  EXPECT_EQ(info.width, 0);
  EXPECT_EQ(info.length, 0);
  EXPECT_EQ(info.xResolution, 0);
  EXPECT_EQ(info.imageBytes, 0);
  EXPECT_EQ(info.bitsPerPixel, 0);
  EXPECT_EQ(info.samplesPerPixel, 0);
  EXPECT_EQ(info.compression, 0);
}

TEST_F(ManagerTest, ImageInfoCountsEveryLineOfThePage) {
  ASSERT_EQ(Open(), 0);
  // driverBits is the depth the driver reports and imageClass the class set in the manager. The
  // class can override the depth: 8 driver bits with the enhanced black-and-white class count as 1
  // bit. sample0 and sample2 are the first and third entries of bitsPerSample, so a gray page
  // fills only the first, and 4-bit gray reports no samples at all.
  struct Row {
    uint8_t driverBits;
    uint32_t imageClass;
    int32_t bits, samples, sample0, sample2;
  } rows[] = {
      {8, IOP_CLASS_GRAY, 8, 1, 8, 0},
      {24, IOP_CLASS_RGB, 24, 3, 8, 8},
      {8, IOP_CLASS_BW_TEXTENHANCED, 1, 1, 1, 0},
      {4, IOP_CLASS_GRAY, 4, 0, 0, 0},
  };
  for (const Row& row : rows) {
    IopManagerState* s = manager_->State();
    // These fields stand in for a finished scan, so the record can be checked without running one.
    s->haveFinalImage = true;
    s->finalWidth = 1001;
    s->finalLines = 1500;
    device_->scanInfo.bitsPerPixel = row.driverBits;
    // The class is set straight on the object: its couplings would move other values.
    IopCap* cap = s->model->CapList()->FindCap(IOP_CAP_IMAGECLASS);
    ASSERT_NE(cap, nullptr);
    // The cast is unchecked and relies on the image class being held as an IopCapEnum.
    static_cast<IopCapEnum*>(cap)->current = row.imageClass;
    S_IopImageInfo info{};
    iop_->GetImageInfo(&info);
    EXPECT_EQ(info.width, 1001);
    EXPECT_EQ(info.length, 1500);
    EXPECT_EQ(info.xResolution, 400);
    EXPECT_EQ(info.yResolution, 400);
    EXPECT_EQ(info.bitsPerPixel, row.bits);
    EXPECT_EQ(info.samplesPerPixel, row.samples);
    EXPECT_EQ(info.bitsPerSample[0], row.sample0);
    EXPECT_EQ(info.bitsPerSample[2], row.sample2);
    // A line is rounded up to whole bytes, with no further padding, and multiplied by all 1500
    // lines. At 1 bit that is (1001 + 7) / 8 = 126 bytes a line and 189000 in all; at 4 bits (4004
    // + 7) / 8 = 501 and 751500; at 24 bits 3003 and 4504500.
    EXPECT_EQ(info.imageBytes, (1001 * row.bits + 7) / 8 * 1500);
  }
}

TEST_F(ManagerTest, ClosingReleasesTheCallerBlockAndTheSnapshot) {
  ASSERT_EQ(Open(), 0);
  // Ownership of this block and of the snapshot below passes to the manager, so the test must not
  // free either of them itself.
  manager_->m_callerBlock = std::malloc(64);
  void* handle = nullptr;
  int size = 0;
  ASSERT_EQ(manager_->GetCustomDataForTriplet(&handle, &size), 0);
  manager_->State()->settingsSnapshot = static_cast<HGLOBAL>(handle);
  iop_->CloseIopManager();
  EXPECT_EQ(manager_->m_callerBlock, nullptr);
  EXPECT_EQ(manager_->State()->settingsSnapshot, nullptr);
  // For a handle that has been freed, GlobalFlags returns GMEM_INVALID_HANDLE. The old handle
  // value serves here only to prove that closing released the memory and did not just clear the
  // field.
  EXPECT_EQ(GlobalFlags(static_cast<HGLOBAL>(handle)), UINT(GMEM_INVALID_HANDLE));
}

namespace {
// At file scope because the user interface entry is a plain function pointer that cannot carry a
// test object. It outlives a test, so a test has to clear it before use.
std::vector<const void*> previewsHanded;
int RecordPreview(int code, int, void* arg) {
  if (code == UI_ENTRY_PREVIEWIMAGE) previewsHanded.push_back(arg);
  return 0;
}
}  // namespace

TEST_F(ManagerTest, AFinalPageBecomesThePreviewBitmapLaidOutAsTheImageInfoSays) {
  ASSERT_EQ(Open(), 0);
  IopManagerState* s = manager_->State();
  s->haveFinalImage = true;
  // The line data carries no dimensions, so width, line count and depth must be set before
  // SetPreview. 12 pixels at 1 bit take (12 + 7) / 8 = 2 bytes, which makes three lines exactly
  // the 6 bytes passed below.
  s->finalWidth = 12;
  s->finalLines = 3;
  device_->scanInfo.bitsPerPixel = 1;
  uint32_t flavour = 1;
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_PIXELFLAVOR, &flavour), 0);
  previewsHanded.clear();
  s->uiEntry = &RecordPreview;

  // Three 12-pixel lines, 2 bytes each, top line first.
  unsigned char rows[] = {0xF0, 0x10, 0x0F, 0x20, 0xAA, 0x30};
  ASSERT_EQ(manager_->SetPreview(rows), 0);
  std::shared_ptr<IopDib> dib = IopPreviewBitmap(s);
  ASSERT_NE(dib, nullptr);
  ASSERT_EQ(previewsHanded.size(), 1u);
  // The user interface receives a pointer into the manager's own bitmap, not a copy, so it is
  // valid only while that bitmap is held.
  EXPECT_EQ(previewsHanded[0], dib->data());
  const IopDibInfo info = IopDibGeometry(*dib);
  EXPECT_EQ(info.width, 12);
  EXPECT_EQ(info.height, 3);
  EXPECT_EQ(info.bits, 1);
  // Bitmap rows are padded to a multiple of 4 bytes, so the 2 data bytes of a line occupy 4.
  EXPECT_EQ(info.rowBytes, 4u);
  // Pixel flavour 1: white at palette entry 0.
  EXPECT_EQ((*dib)[kDibHeaderSize], 255);
  // Palette entries are 4 bytes each, so this is the first byte of entry 1, which is black.
  EXPECT_EQ((*dib)[kDibHeaderSize + 4], 0);
  // Bottom-up: the first line is the bitmap's last row.
  const unsigned char* bits = IopDibBits(*dib);
  EXPECT_EQ(bits[0], 0xAA);
  // Rows lie 4 bytes apart, so the third row starts at 2 * 4 = 8 and holds the first line passed
  // in, 0xF0 0x10.
  EXPECT_EQ(bits[2 * 4], 0xF0);
  EXPECT_EQ(bits[2 * 4 + 1], 0x10);

  // No data: the user interface is told there is no bitmap.
  ASSERT_EQ(manager_->SetPreview(nullptr), 0);
  ASSERT_EQ(previewsHanded.size(), 2u);
  EXPECT_EQ(previewsHanded[1], nullptr);
  // CreateBitmap alone replaces the bitmap without telling anyone.
  ASSERT_EQ(manager_->CreateBitmap(rows), 0);
  // dib still holds the first bitmap, so the new one cannot reuse its address and compare equal by
  // chance.
  EXPECT_NE(IopPreviewBitmap(s), dib);
  EXPECT_EQ(previewsHanded.size(), 2u);
  // Detached before TearDown closes the manager, so that closing has no recorder left to call.
  s->uiEntry = nullptr;
}

TEST_F(ManagerTest, OrientationTablesAndPaletteSizesThroughTheObject) {
  // Front: every j, k; back: by j and k.
  const int front[4] = {0, 2, 3, 1};
  // Only whether j equals k matters: for i = 0 equal values give 4 and different ones 6, and for i
  // = 1 it is the other way round. The front table above depends on i alone.
  const int back[4][2][2] = {{{4, 6}, {6, 4}}, {{6, 4}, {4, 6}}, {{7, 5}, {5, 7}}, {{5, 7}, {7, 5}}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(manager_->GetFrontState(i, j, k), front[i]);
        EXPECT_EQ(manager_->GetBackState(i, j, k), back[i][j][k]);
      }
  // Depths of 1, 4 and 8 bits need 2 to the power of the depth entries; 24 bits and a depth of 0
  // have no palette.
  const std::pair<int, unsigned short> palettes[] = {{1, 2}, {4, 16}, {8, 256}, {24, 0}, {0, 0}};
  for (const auto& [bits, entries] : palettes) EXPECT_EQ(manager_->GetNumPaletteTableEntries(bits), entries);
  unsigned char dib[64] = {}, palette[16] = {};
  manager_->GetPaletteFromDIB(dib, palette);
  EXPECT_EQ(palette[0], 0);
}
