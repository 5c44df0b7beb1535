// Preview bitmaps: DWORD-aligned rows bottom-up, palettes, tone tables on
// grey data, histograms and the hand-over of a new bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imgenhance.h"
#include "iop_manager_fixture.h"
#include "iop_preview.h"
#include "iop_preview_render.h"
#include "iop_scan_threads.h"

namespace ioptest {
namespace {

std::vector<unsigned char> Bytes(const IopImageMemory& m) { return {m.data(), m.data() + m.size()}; }

// The top byte is made unsigned before the shift; as a plain int, a value of 0x80 or more shifted
// by 24 would not fit.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

TEST(PreviewDib, RowsAreDwordAlignedAndBottomUp) {
  struct Case {
    uint32_t width, bits, rowBytes, palette;
  };
  // Row bytes are the bits rounded up to 32: 33 pixels of 1 bit need two DWORDs, 8 bytes, and 3
  // pixels of 24 bits are 72 bits, 12 bytes. The palette has 2^bits entries, and none at 24 bits.
  const Case cases[] = {{13, 1, 4, 2}, {33, 1, 8, 2}, {5, 8, 8, 256}, {3, 24, 12, 0}, {7, 4, 4, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width * 100 + c.bits);
    // Source rows are padded only to whole bytes: 5 for the 33-pixel case, against 8 in the
    // bitmap.
    const uint32_t srcRow = (c.width * c.bits + 7) / 8;
    std::vector<unsigned char> rows(srcRow * 3);
    // At most 27 bytes, numbered from 1, so each value is unique and a row in the wrong place
    // shows.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<unsigned char>(i + 1);
    auto dib = IopMakeDib(rows.data(), c.width, 3, c.bits, 200, 200, false);
    // A 40-byte header, 4 bytes for each palette entry, then the rows: 40 + 8 + 12 = 60 for the
    // first case.
    ASSERT_EQ(dib->size(), 40 + c.palette * 4 + c.rowBytes * 3);
    EXPECT_EQ(Le32(dib->data() + 20), c.rowBytes * 3);
    EXPECT_EQ(Le32(dib->data() + 24), 7874u);  // 200 dpi in pixels per metre
    const IopDibInfo info = IopDibGeometry(*dib);
    EXPECT_EQ(info.rowBytes, c.rowBytes);
    unsigned char* bits = IopDibBits(*dib);
    // Source row 0 must be the last row of the bitmap. Only the source bytes are compared, not the
    // padding after them.
    for (uint32_t y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(bits + (2 - y) * c.rowBytes, rows.data() + y * srcRow, srcRow), 0) << y;
  }
}

TEST(PreviewDib, OneBitPaletteFollowsThePixelFlavour) {
  unsigned char row = 0x80;
  // The palette follows the 40-byte header at 4 bytes an entry, so entry 1 starts at byte 44. The
  // last argument decides which of the two entries is white.
  auto dib = IopMakeDib(&row, 8, 1, 1, 300, 300, true);
  EXPECT_EQ((*dib)[40], 255);  // entry 0 white
  EXPECT_EQ((*dib)[44], 0);
  dib = IopMakeDib(&row, 8, 1, 1, 300, 300, false);
  EXPECT_EQ((*dib)[40], 0);
  EXPECT_EQ((*dib)[44], 255);
}

TEST(PreviewHistogram, CountsGreyAndColour) {
  uint32_t gray[256], red[256], green[256], blue[256], max = 0;
  const unsigned char rgb[6] = {255, 0, 0, 255, 0, 0};
  // One line of 6 bytes with two pure red pixels. Each colour table counts its own channel, so
  // green and blue both count two zeros.
  EXPECT_EQ(IopHistogram(rgb, 1, 6, 2, 24, gray, red, green, blue, &max), 0);
  EXPECT_EQ(red[255], 2u);
  EXPECT_EQ(green[0], 2u);
  EXPECT_EQ(blue[0], 2u);
  // Grey is a weighted sum: red at 0.299 gives 0.299 * 255 = 76.2, counted at 76.
  EXPECT_EQ(gray[76], 2u);
  EXPECT_EQ(max, 2u);
  const unsigned char grey[4] = {9, 9, 9, 200};
  EXPECT_EQ(IopHistogram(grey, 2, 2, 2, 8, gray, red, green, blue, &max), 0);
  EXPECT_EQ(gray[9], 3u);
  EXPECT_EQ(max, 3u);
  // The tables are reused from the colour call, which left 2 here; grey data must clear the red
  // table too.
  EXPECT_EQ(red[255], 0u);
  // 1-bit data has no histogram and is answered with 1.
  EXPECT_EQ(IopHistogram(grey, 2, 2, 16, 1, gray, red, green, blue, &max), 1);
}

class PreviewTest : public ManagerTest {
protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // A scanner with grey scans, so tone tables apply.
    driver_.AddEnum(IOP_ICAP_PIXELTYPE, {0, 1}, 0, 0, 0, 2);
    // The pixel types are added to the driver first, so the manager opens a scanner that already
    // offers grey.
    ASSERT_EQ(Open(), 0);
  }
  void Set(uint32_t id, uint32_t value) { ASSERT_EQ(iop_->SetCurrentCapability(id, &value), 0) << std::hex << id; }
  // An 8-bit grey preview image of a ramp.
  void GreyImage() {
    auto image = std::make_unique<IopImage>();
    image->width = 16;
    image->height = 4;
    image->bits = 8;
    image->bytesPerLine = 16;
    image->xResolution = image->yResolution = 100;
    image->totalBytes = 64;
    ASSERT_EQ(image->data.Allocate(64, ~uint64_t{0}), 0u);
    // Steps of 4 run from 0 to 252, so all 64 pixels differ and none wraps around.
    for (size_t i = 0; i < 64; ++i) image->data.data()[i] = static_cast<unsigned char>(i * 4);
    // The scan state takes ownership and drops any earlier image. No preview thread runs in these
    // tests, so the image can be put in place directly.
    IopScanStateOf(manager_->State()).previewImage = std::move(image);
  }
  // Renders the current preview image and undoes the bottom-up order, so the result compares
  // directly with the source data. GreyImage must have run before. Rows of 16 bytes are already
  // DWORD-aligned, so there is no padding to skip.
  std::vector<unsigned char> Rendered() {
    auto dib = GetBitmap(manager_->State(), *IopScanStateOf(manager_->State()).previewImage);
    std::vector<unsigned char> top_down;
    const unsigned char* bits = IopDibBits(*dib);
    for (int y = 3; y >= 0; --y) top_down.insert(top_down.end(), bits + y * 16, bits + y * 16 + 16);
    return top_down;
  }
};

TEST_F(PreviewTest, GreyDataGoesThroughTheToneTable) {
  Set(IOP_ICAP_PIXELTYPE, 1);
  GreyImage();
  const std::vector<unsigned char> ramp = Bytes(IopScanStateOf(manager_->State()).previewImage->data);
  // Brightness, contrast and gamma all 17: the identity.
  Set(IOP_ICAP_BRIGHTNESS, 17);
  Set(IOP_ICAP_CONTRAST, 17);
  Set(IOP_ICAP_GAMMA, 17);
  EXPECT_EQ(Rendered(), ramp);

  Set(IOP_ICAP_BRIGHTNESS, 25);
  unsigned char table[256];
  C_ImageEnhanceInterface enhance;
  // With brightness 25 and contrast 17 the curve gets -50, -66 and a gamma of 0.018 * 17 + 0.1 =
  // 0.406.
  enhance.CurveFromBCG(table, 2 * 25 - 100, 2 * 17 - 100, 0.018 * 17 + 0.1);
  std::vector<unsigned char> expected = ramp;
  for (auto& v : expected) v = table[v];
  // If the curve left the ramp unchanged, the comparison below would pass without any tone table
  // being applied.
  EXPECT_NE(expected, ramp);
  EXPECT_EQ(Rendered(), expected);
}

TEST_F(PreviewTest, InvertComplementsTheToneTables) {
  Set(IOP_ICAP_PIXELTYPE, 1);
  Set(IOP_ICAP_BRIGHTNESS, 17);
  Set(IOP_ICAP_CONTRAST, 17);
  Set(IOP_ICAP_GAMMA, 17);
  Set(IOP_CAP_INVERT, 1);
  GreyImage();
  std::vector<unsigned char> expected = Bytes(IopScanStateOf(manager_->State()).previewImage->data);
  // The other settings are neutral, so inversion alone acts: 0 becomes 255 and 4 becomes 251.
  for (auto& v : expected) v = static_cast<unsigned char>(255 - v);
  EXPECT_EQ(Rendered(), expected);
}

TEST_F(PreviewTest, ToneSettingsAreKeptAsTheMasterTable) {
  RegisterClient();
  Set(IOP_ICAP_PIXELTYPE, 1);
  IopManagerState* s = manager_->State();
  struct Case {
    uint32_t id;
    uint32_t value;
    int32_t source;
  };
  // Brightness and contrast give tone source 1, gamma 2; the neutral 17s the identity.
  const Case cases[] = {{IOP_ICAP_BRIGHTNESS, 25, 1}, {IOP_ICAP_GAMMA, 30, 2}, {IOP_ICAP_GAMMA, 17, 2},
                        {IOP_ICAP_BRIGHTNESS, 17, 1}};
  Set(IOP_ICAP_CONTRAST, 17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Set(c.id, c.value);
    // Cleared after Set, so a change of the master curve found below was reported by
    // UpdateToneCurves.
    ClientLog::Events().clear();
    UpdateToneCurves(s);
    EXPECT_EQ(s->model->ToneSource(), c.source);
    const uint32_t b = U32(IOP_ICAP_BRIGHTNESS), g = U32(IOP_ICAP_GAMMA);
    unsigned char want[256];
    if (b == 17 && g == 17) {
      for (int i = 0; i < 256; ++i) want[i] = static_cast<unsigned char>(i);
    } else {
      C_ImageEnhanceInterface enhance;
      // Brightness is read as unsigned; without the cast 2 * 25 - 100 would wrap to a huge value
      // instead of -50.
      enhance.CurveFromBCG(want, 2 * int(b) - 100, 2 * 17 - 100, 0.018 * g + 0.1);
    }
    unsigned char master[256];
    ASSERT_EQ(iop_->GetCurrentCapabilitySetting(IOP_CAP_MASTERCURVE, master), 0);
    EXPECT_EQ(std::memcmp(master, want, 256), 0);
    const auto changed = ClientLog::Ids(IOP_EVENT_CURRENT_CHANGED);
    EXPECT_NE(std::find(changed.begin(), changed.end(), uint32_t{IOP_CAP_MASTERCURVE}), changed.end());
  }
}

TEST_F(PreviewTest, AMasterTableSetByTheCallerRendersThePreviewAndStays) {
  Set(IOP_ICAP_PIXELTYPE, 1);
  GreyImage();
  unsigned char table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i / 2);
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_CAP_MASTERCURVE, table), 0);
  // A table set directly has a tone source of its own, apart from 1 and 2 for the settings.
  EXPECT_EQ(manager_->State()->model->ToneSource(), 3);
  std::vector<unsigned char> expected = Bytes(IopScanStateOf(manager_->State()).previewImage->data);
  for (auto& v : expected) v = table[v];
  EXPECT_EQ(Rendered(), expected);
  // Read back after rendering, which must not have replaced the table with one computed from
  // brightness and gamma.
  unsigned char master[256];
  ASSERT_EQ(iop_->GetCurrentCapabilitySetting(IOP_CAP_MASTERCURVE, master), 0);
  EXPECT_EQ(std::memcmp(master, table, 256), 0);
}

// The UI entry is a plain function pointer and cannot capture, so the test shares its state with
// it here. lastHanded is only compared, never dereferenced.
IopManagerState* handOverState = nullptr;
std::vector<bool> oldStillHeld;
const void* lastHanded = nullptr;
int RecordHandOver(int code, int, void* arg) {
  if (code != UI_ENTRY_PREVIEWIMAGE) return 0;
  // The bitmap handed over before is still alive while the new one arrives.
  auto current = IopPreviewBitmap(handOverState);
  // During the call the current bitmap must still be the one handed over last time. Had it been
  // replaced or released first, the addresses would differ or the pointer be null. The first call
  // has no predecessor and counts as true.
  oldStillHeld.push_back(lastHanded == nullptr || (current && current->data() == lastHanded));
  lastHanded = arg;
  return 0;
}

TEST_F(PreviewTest, ANewBitmapIsHandedOverBeforeTheOldOneGoes) {
  IopManagerState* s = manager_->State();
  handOverState = s;
  oldStillHeld.clear();
  lastHanded = nullptr;
  s->uiEntry = &RecordHandOver;
  s->uiActive = 1;
  GreyImage();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(iop_->RefreshPreview(), 0);
  DrvScanInfo page{};
  page.width = 16;
  page.height = 4;
  page.bitsPerPixel = 8;
  page.bytesPerLine = 16;
  SetPreview(s, IopScanStateOf(s).previewImage->data.data(), page);
  // Three refreshes and one SetPreview make four hand-overs.
  EXPECT_EQ(oldStillHeld, (std::vector<bool>{true, true, true, true}));
  uint32_t gray[256], red[256], green[256], blue[256], max = 0;
  EXPECT_EQ(GetHistogram(s, gray, red, green, blue, &max), 0);
  // The ramp's 64 values are all different, so no count exceeds 1.
  EXPECT_EQ(gray[0], 1u);
  EXPECT_EQ(max, 1u);
  s->uiEntry = nullptr;
  s->uiActive = 0;
}

}  // namespace
}  // namespace ioptest
