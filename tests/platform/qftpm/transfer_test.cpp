// Scans: the manager's pages reach the application by native and memory
// transfers; counts, cancel, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fake_manager.h"
#include "temp_folder.h"
#include "test_app.h"
#include "tpm_dib.h"
#include "tpm_source.h"
#include <cstdlib>

namespace tpmtest {
namespace {

constexpr uint32_t kW = FakeManager::kWidth;
constexpr uint32_t kH = FakeManager::kLines;

// Compares a native transfer's DIB with the frame the manager scanned.
void ExpectFrame(void* dib, int frame, uint32_t bpp, uint32_t flavor) {
  // A failing ASSERT here leaves this helper only; the calling test goes on.
  ASSERT_NE(dib, nullptr);
  const auto* p = static_cast<const uint8_t*>(dib);
  const uint32_t entries = TpmDibPaletteEntries(bpp);
  const uint32_t stride = TpmDibStride(kW, bpp);
  // The block starts with a 40-byte bitmap header, with no file header before it: the bit depth is
  // at offset 14, the size of the rows at offset 20.
  EXPECT_EQ(p[14], bpp);
  uint32_t imageBytes = 0;
  std::memcpy(&imageBytes, p + 20, 4);
  ASSERT_EQ(imageBytes, stride * kH);
  if (entries) {
    // Flavor 0 puts black at entry 0, flavor 1 puts white there. 24-bit images have no palette.
    EXPECT_EQ(p[40], flavor ? 255 : 0) << "palette entry 0";
  }
  const std::vector<uint8_t> pixels = FakeManager::FramePixels(frame, kW, kH, bpp);
  // The manager's lines are packed to whole bytes, while DIB rows are padded to four: ten pixels
  // at 24 bits take 30 bytes here and 32 there. The two sides therefore advance by different
  // steps.
  const uint32_t bytesPerLine = (kW * bpp + 7) / 8;
  const uint8_t* rows = p + 40 + entries * 4;
  for (uint32_t y = 0; y < kH; ++y) {
    const uint8_t* from = pixels.data() + y * bytesPerLine;
    const uint8_t* to = rows + (kH - 1 - y) * stride;
    if (bpp == 24) {
      // The DIB holds blue, green, red and the frame red, green, blue, so the outer two bytes are
      // compared crosswise.
      for (uint32_t x = 0; x < kW; ++x)
        ASSERT_TRUE(to[3 * x] == from[3 * x + 2] && to[3 * x + 1] == from[3 * x + 1] && to[3 * x + 2] == from[3 * x])
            << "frame " << frame << " line " << y << " pixel " << x;
    } else {
      // Compares whole bytes only; 12 pixels at one bit would give one byte. Padding is not looked
      // at.
      ASSERT_EQ(std::memcmp(to, from, kW * bpp / 8), 0) << "frame " << frame << " line " << y;
    }
  }
}

// The count after a transfer: exact once the scan has ended, else unknown (0xFFFF).
void ExpectLeft(TW_UINT16 count, TW_UINT16 left) {
  // Zero must be exact, since it is what tells an application to stop. Before that the answer
  // depends on how far the page thread has come, so both forms are accepted.
  if (left == 0) {
    EXPECT_EQ(count, 0);
  } else {
    EXPECT_TRUE(count == 0xFFFF || count == left) << count << " for " << left << " left";
  }
}

// Opens the source for each test on a film of three frames with no fault planned. The plan lives
// in FakeManager's static settings, so SetUp writes it anew; a test changes it before it enables
// the source. app_ outlives TearDown, and its destructor closes whatever the test left open.
class Scans : public ::testing::Test {
protected:
  void SetUp() override {
    FakeManager::FilmFrames() = 3;
    FakeManager::AbortBefore() = -1;
    FakeManager::AbortOutOfPaper() = 0;
    FakeManager::EmptyPage() = -1;
    ASSERT_EQ(app_.OpenSource(), TWRC_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(FakeManager::Log().callsInsideCallback, 0);
    // Tests outside this fixture do not set this value, so it must not be left behind.
    FakeManager::EmptyPage() = -1;
  }

  // Ends the current page and returns the count still pending, which several loops use as their
  // condition. It uses EXPECT because ASSERT needs a function that returns void.
  TW_UINT16 EndTransfer() {
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    return pending.Count;
  }

  TestApp app_;
};

TEST_F(Scans, EveryFrameOfTheFilmByNativeTransfer) {
  struct Case {
    TW_UINT16 pixelType;
    uint32_t bpp;
    uint32_t flavor;
  } cases[] = {{TWPT_BW, 1, 0}, {TWPT_GRAY, 8, 1}, {TWPT_RGB, 24, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpp);
    ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, c.pixelType), TWRC_SUCCESS);
    ASSERT_EQ(app_.SetOne(ICAP_PIXELFLAVOR, TWTY_UINT16, c.flavor), TWRC_SUCCESS);
    ASSERT_EQ(app_.SetFix32(ICAP_XRESOLUTION, 400), TWRC_SUCCESS);
    // The item carries raw bits: -1 becomes 0xFFFFFFFF, whose low half is -1 as an INT16. It sets
    // no limit, so the film's end decides.
    ASSERT_EQ(app_.SetOne(CAP_XFERCOUNT, TWTY_INT16, static_cast<uint32_t>(-1)), TWRC_SUCCESS);
    ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
    for (int frame = 0; frame < 3; ++frame) {
      TW_IMAGEINFO info{};
      ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
      EXPECT_EQ(+info.ImageWidth, static_cast<TW_INT32>(kW));
      EXPECT_EQ(+info.ImageLength, static_cast<TW_INT32>(kH));
      EXPECT_EQ(+info.BitsPerPixel, static_cast<TW_INT16>(c.bpp));
      EXPECT_EQ(+info.PixelType, c.pixelType);
      EXPECT_EQ(+info.SamplesPerPixel, c.bpp == 24 ? 3 : 1);
      EXPECT_DOUBLE_EQ(Fix32Value(info.XResolution), 400);
      // Only the X resolution was set; Y keeps its 300, so the two are independent.
      EXPECT_DOUBLE_EQ(Fix32Value(info.YResolution), 300);
      TW_HANDLE image = nullptr;
      ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
      ExpectFrame(static_cast<void*>(image), frame, c.bpp, c.flavor);
      std::free(image);
      // Two pages are left after frame 0, one after frame 1, none after frame 2.
      ExpectLeft(EndTransfer(), static_cast<TW_UINT16>(2 - frame));
    }
    EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
  }
  // Three pixel types with three frames each, all in one log, because the same TestApp serves
  // every case.
  EXPECT_EQ(FakeManager::Log().pagesDelivered, 9);
  EXPECT_EQ(app_.ownerMessages(), 9) << "the page thread's messages to the window were handled while waiting";
}

TEST_F(Scans, ATransferCountEndsTheScanAndCountsDown) {
  // One less than the film's three frames, so it must be the count that ends the scan and not the
  // film.
  ASSERT_EQ(app_.SetOne(CAP_XFERCOUNT, TWTY_INT16, 2), TWRC_SUCCESS);
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
  ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  // With a limit set, the number is known before the first page is taken.
  EXPECT_EQ(+pending.Count, 2);
  for (TW_UINT16 left : {1, 0}) {
    TW_HANDLE image = nullptr;
    ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
    std::free(image);
    EXPECT_EQ(EndTransfer(), left);
  }
  TW_HANDLE image = nullptr;
  EXPECT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_FAILURE) << "back in state 5";
  EXPECT_EQ(app_.Condition(), TWCC_SEQERROR);
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
  // The third frame of the film was never delivered.
  EXPECT_EQ(FakeManager::Log().pagesDelivered, 2);
}

// Strips fill plain pointers and handles alike (a handle's lock is the
// pointer); pages kept as DIBs for a native transfer give the same rows.
TEST_F(Scans, MemoryTransferInStripsGivesTheRowsInOrder) {
  struct Case {
    const char* what;
    TW_UINT16 mech;
    TW_UINT16 flags;
    TW_UINT16 pixelType;
    uint32_t bpp;
  } cases[] = {
      {"colour into pointers", TWSX_MEMORY, TWMF_APPOWNS | TWMF_POINTER, TWPT_RGB, 24},
      {"colour into handles", TWSX_MEMORY, TWMF_APPOWNS | TWMF_HANDLE, TWPT_RGB, 24},
      {"black and white into pointers", TWSX_MEMORY, TWMF_APPOWNS | TWMF_POINTER, TWPT_BW, 1},
      {"black and white into handles", TWSX_MEMORY, TWMF_APPOWNS | TWMF_HANDLE, TWPT_BW, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Capabilities can be set only in state 4, which is why each case ends with Disable.
    ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, c.pixelType), TWRC_SUCCESS);
    ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, c.mech), TWRC_SUCCESS);
    ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
    TW_SETUPMEMXFER setup{};
    ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    const uint32_t bytesPerLine = (kW * c.bpp + 7) / 8;
    EXPECT_GE(+setup.MinBufSize, bytesPerLine);
    EXPECT_GE(+setup.Preferred, setup.MinBufSize);
    for (int frame = 0; frame < 3; ++frame) {
      // The spare half row shows that the source writes whole rows only: five fit, and a sixth
      // must not be begun.
      const size_t bufferBytes = bytesPerLine * 5 + bytesPerLine / 2;  // five rows a strip
      std::vector<uint8_t> image;
      TW_UINT16 rc = TWRC_SUCCESS;
      uint32_t strips = 0;
      // TWRC_SUCCESS means that more strips follow; TWRC_XFERDONE comes with the last one and ends
      // the loop.
      while (rc == TWRC_SUCCESS) {
        void* buffer = std::calloc(1, bufferBytes);
        TW_IMAGEMEMXFER strip{};
        strip.Memory = TW_MEMORY{c.flags, static_cast<TW_UINT32>(bufferBytes), buffer};
        rc = app_.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
        ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
        EXPECT_EQ(+strip.BytesPerRow, bytesPerLine);
        EXPECT_EQ(+strip.Columns, kW);
        // Every strip before this one was full, so strip 2 starts at row 10.
        EXPECT_EQ(+strip.YOffset, strips * 5);
        EXPECT_EQ(+strip.BytesWritten, strip.Rows * bytesPerLine);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        image.insert(image.end(), bytes, bytes + strip.BytesWritten);
        std::free(buffer);
        ++strips;
      }
      // Rounds up, as the last strip may be short: 12 lines would make strips of 5, 5 and 2.
      EXPECT_EQ(+strips, (kH + 4) / 5);
      // The joined strips equal the frame as it stands: top row first, without padding and with
      // the colours in the frame's own order, unlike the DIB that ExpectFrame has to turn round.
      EXPECT_EQ(image, FakeManager::FramePixels(frame, kW, kH, c.bpp)) << "frame " << frame;
      ExpectLeft(EndTransfer(), static_cast<TW_UINT16>(2 - frame));
    }
    EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
  }
}

// Whether a DIB is one line of kW pixels, every one of them white.
::testing::AssertionResult OneWhiteLine(const uint8_t* dib) {
  // Width and height are signed fields at offsets 4 and 8 of the header. A height of -1, a
  // top-down image, would be refused below as well.
  int32_t width = 0, height = 0;
  std::memcpy(&width, dib + 4, 4);
  std::memcpy(&height, dib + 8, 4);
  const uint32_t bpp = dib[14];
  if (width != static_cast<int32_t>(kW) || height != 1)
    return ::testing::AssertionFailure() << width << " x " << height << " pixels";
  const uint8_t* palette = dib + 40;
  const uint8_t* row = palette + TpmDibPaletteEntries(bpp) * 4;
  // Each pixel is reduced to one level that is 255 only for white. In colour that is the darkest
  // of the three channels. Otherwise it is the palette entry's first byte, so either flavor works.
  // At one bit the leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted right by 5.
  for (uint32_t x = 0; x < kW; ++x) {
    uint32_t level = 0;
    if (bpp == 24) level = std::min({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
    else if (bpp == 8) level = palette[4 * row[x]];
    else level = palette[4 * ((row[x / 8] >> (7 - x % 8)) & 1)];
    if (level != 255) return ::testing::AssertionFailure() << "pixel " << x << " is " << level;
  }
  return ::testing::AssertionSuccess();
}

// A frame the scanner ended before it sent anything reaches the manager's
// clients as a page without lines. TWAIN has no image of no lines: it is one
// line of white, by every mechanism, and the film goes on after it.
TEST_F(Scans, APageWithoutLinesIsOneWhiteLineAndTheFilmGoesOn) {
  struct Case {
    const char* what;
    TW_UINT16 mech, pixelType;
    uint32_t bpp, flavor;
  } cases[] = {{"native, black and white", TWSX_NATIVE, TWPT_BW, 1, 0},
               {"native, black and white, white is 0", TWSX_NATIVE, TWPT_BW, 1, 1},
               {"native, grey, white is 0", TWSX_NATIVE, TWPT_GRAY, 8, 1},
               {"native, colour", TWSX_NATIVE, TWPT_RGB, 24, 0},
               {"memory, black and white", TWSX_MEMORY, TWPT_BW, 1, 0},
               {"memory, black and white, white is 0", TWSX_MEMORY, TWPT_BW, 1, 1},
               {"file, black and white", TWSX_FILE, TWPT_BW, 1, 0}};
  qftest::TempFolder out;
  // Counted from 0: the second page has no lines, with a full page on either side of it.
  FakeManager::EmptyPage() = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, c.pixelType), TWRC_SUCCESS);
    ASSERT_EQ(app_.SetOne(ICAP_PIXELFLAVOR, TWTY_UINT16, c.flavor), TWRC_SUCCESS);
    ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, c.mech), TWRC_SUCCESS);
    ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
    const uint32_t bytesPerLine = (kW * c.bpp + 7) / 8;
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      const uint32_t lines = frame == 1 ? 1 : kH;
      TW_IMAGEINFO info{};
      ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << app_.Condition();
      EXPECT_EQ(+info.ImageWidth, static_cast<TW_INT32>(kW));
      EXPECT_EQ(+info.ImageLength, static_cast<TW_INT32>(lines));
      if (c.mech == TWSX_MEMORY) {
        // Room for a whole page, so a single call must bring all the rows and answer
        // TWRC_XFERDONE.
        std::vector<uint8_t> strip(bytesPerLine * kH);
        TW_IMAGEMEMXFER memory{};
        memory.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(strip.size()), strip.data()};
        ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &memory), TWRC_XFERDONE) << app_.Condition();
        ASSERT_EQ(+memory.Rows, lines);
        // Cuts the buffer to what was written, so that the comparisons check the length too.
        strip.resize(memory.BytesWritten);
        if (frame == 1) {
          // A strip has no palette to explain its bits, so the flavor alone says which value is
          // white: 0xFF for flavor 0, 0x00 for flavor 1.
          const uint8_t white = c.flavor ? 0x00 : 0xFF;
          EXPECT_EQ(strip, std::vector<uint8_t>(bytesPerLine, white));
        } else {
          EXPECT_EQ(strip, FakeManager::FramePixels(frame, kW, kH, c.bpp));
        }
      } else {
        // Native and file transfers share the checks below through dib. For a file it points into
        // bytes, which must therefore live as long as dib is used.
        std::vector<uint8_t> bytes;
        const uint8_t* dib = nullptr;
        TW_HANDLE image = nullptr;
        if (c.mech == TWSX_NATIVE) {
          ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE) << app_.Condition();
          dib = static_cast<const uint8_t*>(image);
        } else {
          TW_SETUPFILEXFER setup{};
          ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup), TWRC_SUCCESS);
          const std::string file = out.file("page" + std::to_string(frame) + ".bmp");
          std::strcpy(setup.FileName, file.c_str());
          ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
          // The transfer takes no data; the name comes from the setup sent just before, so each
          // page gets a file of its own.
          ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE) << app_.Condition();
          std::ifstream in(file, std::ios::binary);
          bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
          ASSERT_GT(bytes.size(), 14u + 40u);
          // Skips the 14-byte file header; the DIB starts after it.
          dib = bytes.data() + 14;
        }
        if (frame == 1) {
          EXPECT_TRUE(OneWhiteLine(dib));
        } else {
          // The cast only suits the helper's parameter; ExpectFrame does not write to the block.
          ExpectFrame(const_cast<uint8_t*>(dib), frame, c.bpp, c.flavor);
        }
        // Still null after a file transfer, where free does nothing.
        std::free(image);
      }
      ExpectLeft(EndTransfer(), static_cast<TW_UINT16>(2 - frame));
    }
    EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
  }
}

// An application told by a callback goes straight to the page: the source
// is in state 6 from the moment it says MSG_XFERREADY.
TEST_F(Scans, ThePageIsThereWithoutWaitingForTheEventLoop) {
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
  TW_IMAGEINFO info{};
  // Called straight after Enable, with no WaitNotice in between, so no message has been pumped by
  // the test.
  ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << app_.Condition();
  EXPECT_EQ(+info.ImageWidth, static_cast<TW_INT32>(kW));
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  EXPECT_NE(+pending.Count, 0);
  TW_HANDLE image = nullptr;
  ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
  ExpectFrame(image, 0, 1, 0);
  std::free(image);
  // Two frames remain, so any count but 0 will do.
  EXPECT_NE(EndTransfer(), 0);
  // A refused Disable leaves the source in state 6; TestApp's destructor resets the transfers
  // before it tries again.
  EXPECT_EQ(app_.Disable(), TWRC_FAILURE) << "still in state 6 with pages to come";
}

// File transfers: the DIB of a native transfer behind a BMP file header;
// a file that cannot be written keeps the page for another try.
TEST_F(Scans, FileTransfersWriteTheFramesAsBmpFiles) {
  qftest::TempFolder out;
  ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE), TWRC_SUCCESS);
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
  ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
  TW_SETUPFILEXFER setup{};
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(+setup.Format, TWFF_BMP) << "BMP unless the application names another";
  // The folder does not exist, so the write must fail. The loop below then still expects frame 0
  // first: the failed try used up no page.
  std::strcpy(setup.FileName, out.file("missing-folder/page.bmp").c_str());
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_FAILURE);
  EXPECT_EQ(app_.Condition(), TWCC_FILEWRITEERROR);
  for (int frame = 0; frame < 3; ++frame) {
    const std::string file = out.file("page" + std::to_string(frame) + ".bmp");
    // Only the name changes; the format read by MSG_GET is sent back with it.
    std::strcpy(setup.FileName, file.c_str());
    ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE) << app_.Condition();
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 14u + 40u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    uint32_t total = 0, offset = 0;
    // A BMP file header holds the file's size at offset 2 and the start of the rows at offset 10.
    std::memcpy(&total, bytes.data() + 2, 4);
    std::memcpy(&offset, bytes.data() + 10, 4);
    EXPECT_EQ(total, bytes.size());
    // 62 bytes: 14 of file header, 40 of bitmap header and two palette entries of four bytes each.
    EXPECT_EQ(offset, 14u + 40u + 8u) << "header and a two-entry palette before the rows";
    ExpectFrame(const_cast<uint8_t*>(bytes.data() + 14), frame, 1, 0);
    ExpectLeft(EndTransfer(), static_cast<TW_UINT16>(2 - frame));
  }
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
}

TEST_F(Scans, AStripBufferWithoutRoomForARowIsRefused) {
  ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
  ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
  // Two bytes are less than one row of a page, even at one bit a pixel. The test ends in state 6
  // and leaves the cleaning up to TestApp's destructor.
  uint8_t tiny[2];
  TW_IMAGEMEMXFER strip{};
  strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, sizeof tiny, tiny};
  EXPECT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip), TWRC_FAILURE);
  EXPECT_EQ(app_.Condition(), TWCC_BADVALUE);
}

TEST_F(Scans, ResetCancelsTheRestOfTheFilm) {
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
  ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
  TW_HANDLE image = nullptr;
  ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
  std::free(image);
  ASSERT_NE(EndTransfer(), 0);
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(+pending.Count, 0);
  // At least one: the source may ask the manager to stop more than once.
  EXPECT_GE(FakeManager::Log().stops, 1);
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
  // A new scan after the cancelled one.
  ASSERT_EQ(app_.SetOne(CAP_XFERCOUNT, TWTY_INT16, 1), TWRC_SUCCESS);
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
  ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
  ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
  // The new scan starts at frame 0 again, so no page of the cancelled one was left waiting. With a
  // transfer count of 1 the first page is also the last.
  ExpectFrame(static_cast<void*>(image), 0, 1, 0);
  std::free(image);
  EXPECT_EQ(EndTransfer(), 0);
}

TEST_F(Scans, TheScanCommandOfTheSourcesWindowStartsTheTransfers) {
  ASSERT_EQ(app_.Enable(true), TWRC_SUCCESS);
  EXPECT_EQ(FakeManager::Log().finalScans, 0) << "with its window the source waits for the user";
  // Stands in for the user's click: the scan is started at the manager, not by a triplet. The
  // source has to notice it and report the pages as usual.
  ASSERT_EQ(FakeManager::Latest()->FinalScan(app_.window()), 0);
  ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
  for (int frame = 0; frame < 3; ++frame) {
    TW_HANDLE image = nullptr;
    ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
    ExpectFrame(static_cast<void*>(image), frame, 1, 0);
    std::free(image);
    EndTransfer();
  }
  // One start for all three pages: the source did not start a scan of its own on top of the
  // user's.
  EXPECT_EQ(FakeManager::Log().threadStarts, 1);
  // The transfers have ended by now, so the close may be reported at once.
  FakeManager::Latest()->CloseUIRequest();
  EXPECT_EQ(app_.WaitNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
}

// The user closes the source's window just after its Scan, before the
// application's loop has looked: the application, told through its loop, is
// told of the pages first and of the close only once the transfers have
// ended, when it can disable the source. Its loop may have taken every
// message meanwhile.
TEST_F(Scans, ACloseRightAfterPagesReadyComesOnceTheTransfersHaveEnded) {
  const struct {
    const char* name;
    bool reset;  // the rest of the pages dropped, not transferred
  } rows[] = {{"every page transferred", false}, {"the pending transfers reset", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(app_.Enable(true), TWRC_SUCCESS);
    ASSERT_EQ(FakeManager::Latest()->FinalScan(app_.window()), 0);
    // Comes before the test has pumped a single message, so both notices are due when WaitNotice
    // first looks.
    FakeManager::Latest()->CloseUIRequest();
    ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY) << "the pages' notice was lost";
    // 200 ms of pumping takes every message in the queue. The source must remember the close
    // itself and report it later.
    EXPECT_EQ(app_.WaitNotice(200), MSG_NULL) << "the close came while transfers are owed";
    if (row.reset) {
      TW_PENDINGXFERS pending{};
      ASSERT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    } else {
      int pages = 0;
      // The limit of 10 keeps a count that never reaches 0 from looping forever.
      for (TW_UINT16 left = 1; left != 0 && pages < 10; ++pages) {
        TW_HANDLE image = nullptr;
        const TW_UINT16 rc = app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image);
        // The close also stops the scan, so a transfer may be answered with TWRC_CANCEL. It still
        // needs its MSG_ENDXFER, which EndTransfer sends.
        ASSERT_TRUE(rc == TWRC_XFERDONE || rc == TWRC_CANCEL) << rc;
        std::free(image);
        left = EndTransfer();
      }
      EXPECT_GE(pages, 1);
    }
    EXPECT_EQ(app_.WaitNotice(), MSG_CLOSEDSREQ) << "the close was lost";
    EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
    // A notice left over would also be taken for one of the next row, which uses the same source.
    EXPECT_EQ(app_.WaitNotice(100), MSG_NULL) << "a notice outlived the source's enabled state";
  }
}

TEST_F(Scans, ClosingInTheMiddleOfAScanStopsItAndClosesTheManager) {
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
  ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
  TW_HANDLE image = nullptr;
  ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
  std::free(image);
  // Closes straight from the transfer states, without reset or disable, so the source has to do
  // both steps itself: stop the scan, then close and delete its manager.
  ASSERT_EQ(app_.CloseSource(), TWRC_SUCCESS);
  EXPECT_GE(FakeManager::Log().stops, 1);
  EXPECT_EQ(FakeManager::Log().closes, 1);
  EXPECT_EQ(FakeManager::Log().deleted, 1);
}

TEST_F(Scans, AFailedScanStartLeavesTheSourceClosedToTransfers) {
  FakeManager::FinalScanResult() = static_cast<int>(0xC000FFD6);
  EXPECT_EQ(app_.Enable(false), TWRC_FAILURE);
  // SetUp does not reset this value, so the test must do it, or later scans would fail to start.
  FakeManager::FinalScanResult() = 0;
  EXPECT_EQ(app_.Condition(), TWCC_OPERATIONERROR);
  // A set is refused in state 5, so its success shows that the failed enabling went all the way
  // back.
  EXPECT_EQ(app_.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS) << "back in state 4";
}

TEST_F(Scans, AScanThatEndsWithoutPagesFailsTheTransferAndTheSourceCanBeDisabled) {
  FakeManager::FilmFrames() = 0;
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
  // The notice comes although no page ever will; the application learns of that only from the
  // transfer.
  ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
  FakeManager::Latest()->Raise(IOP_EVENT_SCAN_ABORTED, 0);
  TW_HANDLE image = nullptr;
  EXPECT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_FAILURE);
  // Nothing was handed out, so there is nothing to free.
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS) << "disabled from state 6 after the failure";
}

// A job that ends early after a page was delivered: the application hears
// of a failure through one more transfer, which fails; the end of the film
// or paper ends the transfers as finished, and so does the user's close of
// the source's window (which stops the scan as its Cancel does).
TEST_F(Scans, AJobEndedByAFailureFailsTheNextTransfer) {
  // countAfterPage is the exact count expected after the one good page: 1 announces a further
  // transfer that will fail, 0 says that the job is finished.
  struct Case {
    const char* what;
    int outOfPaper;
    bool windowClosed;
    TW_UINT16 countAfterPage;
  } cases[] = {{"a failure", 0, false, 1}, {"the film ran out", 1, false, 0}, {"the window closed", 0, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The job ends before frame 1, so frame 0 is delivered whole in every case.
    FakeManager::AbortBefore() = 1;
    FakeManager::AbortOutOfPaper() = c.outOfPaper;
    ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
    TW_HANDLE image = nullptr;
    ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
    // Sent after the page was taken and before MSG_ENDXFER, so the count that follows must already
    // treat the job as ended by the user.
    if (c.windowClosed) FakeManager::Latest()->CloseUIRequest();
    ExpectFrame(static_cast<void*>(image), 0, 1, 0);
    std::free(image);
    ASSERT_EQ(EndTransfer(), c.countAfterPage);
    if (c.countAfterPage != 0) {
      image = nullptr;
      EXPECT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_FAILURE);
      EXPECT_EQ(app_.Condition(), TWCC_OPERATIONERROR);
      EXPECT_EQ(image, nullptr);
      // The failed transfer has to be ended like a good one; only then does the count reach 0.
      EXPECT_EQ(EndTransfer(), 0);
    }
    EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
  }
}

// An application that skips every page it is offered (MSG_ENDXFER in state
// 6) comes to the end of a job that failed after its first page: skipping
// the failed transfer skips it too.
TEST_F(Scans, SkippingEveryPageOfAFailedJobEndsIt) {
  FakeManager::AbortBefore() = 1;
  ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
  ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
  // The page, then the failure (a skip may come before the page has arrived).
  TW_UINT16 count = 1;
  // Takes no image at all. The limit of 6 leaves room for a skip that comes early, yet ends the
  // loop if the count never reaches 0.
  for (int skipped = 0; count != 0 && skipped < 6; ++skipped) count = EndTransfer();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(app_.Disable(), TWRC_SUCCESS) << "back in state 5";
}

// MSG_ENDXFER in the middle of a memory transfer drops the rest of that
// page: the next transfer starts at the top of the next page, and the
// count counts pages.
TEST_F(Scans, EndingAMemoryTransferPartWayGoesOnWithTheNextPage) {
  // With a count of 2 and three frames, the count ends the job after 2 transfers. With -1 and four
  // frames, the film does after 4.
  struct Case {
    TW_INT16 count;
    int frames;
    int transfers;
  } cases[] = {{2, 3, 2}, {-1, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    FakeManager::FilmFrames() = c.frames;
    ASSERT_EQ(app_.SetOne(CAP_XFERCOUNT, TWTY_INT16, static_cast<TW_UINT32>(static_cast<TW_INT32>(c.count))),
              TWRC_SUCCESS);
    ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
    ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
    const uint32_t bytesPerLine = (kW + 7) / 8;
    // Three rows, less than a page, so the call below answers TWRC_SUCCESS and leaves the page
    // unfinished when it is ended.
    std::vector<uint8_t> buffer(bytesPerLine * 3);
    int transfers = 0;
    for (TW_UINT16 count = 1; count != 0; ++transfers) {
      ASSERT_LT(transfers, c.frames) << "more transfers than pages";
      TW_IMAGEMEMXFER strip{};
      strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
      ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip), TWRC_SUCCESS);
      // Had the rest of the previous page been kept, this would be 3.
      EXPECT_EQ(+strip.YOffset, 0u) << "transfer " << transfers << " starts at the top of its page";
      const std::vector<uint8_t> frame = FakeManager::FramePixels(transfers, kW, kH, 1);
      // The buffer must hold the first three rows of the page with this number, which shows that
      // no page was skipped or repeated.
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), frame.begin())) << "page " << transfers;
      count = EndTransfer();
      if (c.count > 0) {
        // For a count of 2: 1 after the first transfer, 0 after the second. Without a limit the
        // number may be unknown, so it is not checked.
        EXPECT_EQ(count, c.count - transfers - 1);
      }
    }
    EXPECT_EQ(transfers, c.transfers);
    EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
  }
}

// Handles this thread's messages for about ms milliseconds, or until done()
// holds: the page thread sends to the application's window.
bool Eventually(const std::function<bool()>& done, int ms = 20000) {
  // Each round sleeps at least 1 ms, so ms is a lower limit on the wait and not an exact one.
  // done() is asked again after the last round and must bear repeated calls. Without the pumping,
  // the page thread's sends to the window would go unanswered and it could not go on.
  for (int i = 0; i < ms && !done(); ++i) {
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// An application slower than the scanner, which takes no page at all for a
// while: the source reads a few pages ahead, then the scanner's reading waits
// for the application, which gets every page, in order, by each mechanism.
TEST_F(Scans, ASlowApplicationGetsEveryPageAndTheSourceReadsFewAhead) {
  // Must be greater than kTpmPagesAhead, or the film would end before the limit on reading ahead
  // could show.
  constexpr int kFrames = 8;
  const int ahead = static_cast<int>(kTpmPagesAhead);
  qftest::TempFolder out;
  FakeManager::FilmFrames() = kFrames;
  for (const TW_UINT16 mech : {TWSX_NATIVE, TWSX_MEMORY, TWSX_FILE}) {
    SCOPED_TRACE(mech);
    ASSERT_EQ(app_.SetOne(ICAP_XFERMECH, TWTY_UINT16, mech), TWRC_SUCCESS);
    ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
    FakeManager* manager = FakeManager::Latest();
    // Waits first for the limit to be reached; the check for equality further down then shows that
    // it was not passed.
    ASSERT_TRUE(Eventually([&] { return manager->PagesOffered() >= ahead; }));
    // Time for a reader without a bound to read the rest of the film.
    Eventually([] { return false; }, 200);
    EXPECT_EQ(manager->PagesOffered(), ahead) << "pages read while the application took none";
    for (int frame = 0; frame < kFrames; ++frame) {
      SCOPED_TRACE(frame);
      if (mech == TWSX_NATIVE) {
        TW_HANDLE image = nullptr;
        ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image), TWRC_XFERDONE);
        ExpectFrame(static_cast<void*>(image), frame, 1, 0);
        std::free(image);
      } else if (mech == TWSX_MEMORY) {
        // Holds a whole page, so one call finishes it.
        std::vector<uint8_t> rows((kW + 7) / 8 * kH);
        TW_IMAGEMEMXFER strip{};
        strip.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(rows.size()), rows.data()};
        ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip), TWRC_XFERDONE);
        EXPECT_EQ(rows, FakeManager::FramePixels(frame, kW, kH, 1));
      } else {
        TW_SETUPFILEXFER setup{};
        ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup), TWRC_SUCCESS);
        const std::string file = out.file("slow" + std::to_string(frame) + ".bmp");
        std::strcpy(setup.FileName, file.c_str());
        ASSERT_EQ(app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
        ASSERT_EQ(app_.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE) << app_.Condition();
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 14u + 40u);
        ExpectFrame(bytes.data() + 14, frame, 1, 0);
      }
      // frame + 1 pages have been taken by now. After frame 2, for example, the manager may have
      // offered 3 pages more than the limit, and no further ones.
      EXPECT_LE(manager->PagesOffered() - (frame + 1), ahead) << "pages held ahead of the application";
      ExpectLeft(EndTransfer(), static_cast<TW_UINT16>(kFrames - 1 - frame));
    }
    EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
  }
}

// Whatever ends the scan or cancels it lets a reading that waits for room go
// on at once: the application's reset and close, the user's cancel in the
// progress window, the close of the source's window. (This manager reads on
// to the end of its film after a cancel; the real one stops.)
TEST_F(Scans, EndingOrCancellingTheScanLetsTheWaitingReadingGo) {
  enum class End { kReset, kProgressCancel, kWindowClosed, kClose };
  const struct {
    const char* what;
    End end;
  } cases[] = {{"reset", End::kReset},
               {"the progress window's cancel", End::kProgressCancel},
               {"the source's window closed", End::kWindowClosed},
               {"the source closed", End::kClose}};
  constexpr int kFrames = 8;
  // More frames than the source reads ahead, so in every case the reading is waiting for room when
  // the scan is ended.
  FakeManager::FilmFrames() = kFrames;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(app_.Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(app_.WaitNotice(), MSG_XFERREADY);
    FakeManager* manager = FakeManager::Latest();
    ASSERT_TRUE(Eventually([&] { return manager->PagesOffered() >= static_cast<int>(kTpmPagesAhead); }));
    // The log runs on over all the cases, so each one compares with the count at its own start.
    const int stops = FakeManager::Log().stops;
    TW_PENDINGXFERS pending{};
    switch (c.end) {
      case End::kReset:
        EXPECT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
        EXPECT_EQ(FakeManager::Log().stops, stops + 1);
        break;
      case End::kProgressCancel:
      case End::kWindowClosed:
        if (c.end == End::kProgressCancel) manager->Raise(IOP_EVENT_PROGRESS_CLOSED, 1);
        else manager->CloseUIRequest();
        // The test has taken no page, so the count can reach 8 only if the waiting reading was let
        // go.
        EXPECT_TRUE(Eventually([&] { return manager->PagesOffered() == kFrames; })) << manager->PagesOffered();
        // The pages already read keep the source in its transfer states, so they must be dropped
        // before Disable can succeed.
        EXPECT_EQ(app_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
        break;
      // Has to be the last case: the source is closed afterwards, so no further scan can be
      // enabled, and continue passes over the Disable below.
      case End::kClose:
        EXPECT_EQ(app_.CloseSource(), TWRC_SUCCESS);
        EXPECT_GT(FakeManager::Log().stops, stops);
        EXPECT_EQ(FakeManager::Log().deleted, 1);
        continue;
    }
    EXPECT_EQ(app_.Disable(), TWRC_SUCCESS);
  }
}

}  // namespace
}  // namespace tpmtest
