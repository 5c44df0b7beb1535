// Memory of page images: private pages, or a private file mapping when the
// address space is short; bands in memory or in files; the image geometry
// taken from the settings and the driver.
#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "iop_errors.h"
#include "iop_image.h"
#include "iop_manager_fixture.h"
#include "iop_page_pipeline.h"
#include "iop_pipeline_fake.h"
#include "iop_scan_threads.h"
#include "win32/sync.h"

namespace ioptest {
namespace {

// Drives the choice between plain memory and files for page images by faking how much memory is
// free. These probe functions stand in for the system's figures, and FilesOpenIn finds backing
// files through the process's own descriptors, since they have no name in the folder. The first
// tests use IopImageMemory directly. The fixture tests go through an open manager with a
// GreyFilmPort behind it, covering a preview, the bands of a final scan and the geometry of turned
// pages.
uint64_t NoAddressSpace() { return 0; }
uint64_t NoPhysicalMemory() { return 0; }
uint64_t Plenty() { return uint64_t{1} << 40; }

// Descriptors of this process that lead to a file under folder: the link's
// text and the mode of the file.
std::vector<std::pair<std::string, mode_t>> FilesOpenIn(const std::string& folder) {
  std::vector<std::pair<std::string, mode_t>> found;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return found;
  while (dirent* e = readdir(dir)) {
    const std::string fd = std::string("/proc/self/fd/") + e->d_name;
    char target[4096];
    // readlink writes no terminating zero, so one byte is kept free for it.
    const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    struct stat st{};
    // The slash keeps a sibling folder whose name merely begins the same from matching. Going
    // through the descriptor's link, stat reaches the open file even after its name has been
    // removed.
    if (std::string(target).rfind(folder + "/", 0) == 0 && stat(fd.c_str(), &st) == 0)
      found.emplace_back(target, st.st_mode & 0777);
  }
  closedir(dir);
  return found;
}

TEST(ImageMemory, PrivatePagesOrAPrivateFileMappingByTheFreeAddressSpace) {
  qftest::TempFolder folder;
  // Sends the backing file to an empty folder, where it can be looked for.
  qftest::ScopedEnv tmp("TMPDIR", folder.path());
  struct Case {
    uint64_t freeAddressSpace;
    bool mapped;
  };
  // A third of the free address space must hold the image, else a file backs it.
  for (const Case c : {Case{Plenty(), false}, Case{30000, false}, Case{29999, true}, Case{0, true}}) {
    SCOPED_TRACE(c.freeAddressSpace);
    IopImageMemory memory;
    ASSERT_EQ(memory.Allocate(10000, c.freeAddressSpace), 0u);
    EXPECT_EQ(memory.Mapped(), c.mapped);
    ASSERT_EQ(memory.size(), 10000u);
    std::vector<unsigned char> pattern(10000);
    for (size_t i = 0; i < pattern.size(); ++i) {
      // Both kinds of memory have to start zeroed.
      EXPECT_EQ(memory.data()[i], 0) << i;
      pattern[i] = static_cast<unsigned char>(i * 7);
      memory.data()[i] = pattern[i];
    }
    EXPECT_TRUE(memory == pattern);
    // The backing file has no name in the folder and only its owner may use it.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    const auto open = FilesOpenIn(folder.path());
    if (c.mapped) {
      ASSERT_EQ(open.size(), 1u);
      EXPECT_NE(open[0].first.find("(deleted)"), std::string::npos);
      EXPECT_EQ(open[0].second, 0600u);
    } else {
      EXPECT_TRUE(open.empty());
    }
    // A new allocation gives the old memory back first.
    ASSERT_EQ(memory.Allocate(64, Plenty()), 0u);
    EXPECT_FALSE(memory.Mapped());
    EXPECT_TRUE(FilesOpenIn(folder.path()).empty());
    EXPECT_EQ(memory.Release(), 0u);
    EXPECT_TRUE(memory.empty());
    EXPECT_EQ(memory.data(), nullptr);
  }
  IopImageMemory none;
  // Zero bytes succeed without a mapping, even with no address space free.
  EXPECT_EQ(none.Allocate(0, 0), 0u);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.Mapped());
}

TEST(ImageMemory, ANoFileMappingFolderIsANoMemoryFailure) {
  qftest::ScopedEnv tmp("TMPDIR", "/nonexistent-folder-of-the-test");
  IopImageMemory memory;
  // With no free address space a file is needed, and the folder for it does not exist; the object
  // stays empty after the failure.
  EXPECT_EQ(memory.Allocate(4096, 0), IOP_ERR_NO_MEMORY);
  EXPECT_TRUE(memory.empty());
}

class ImageMemoryTest : public ManagerTest {
protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ASSERT_EQ(Open(), 0);
    // The port can only be set once Open has provided the manager.
    port_ = std::make_shared<GreyFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
  }
  void TearDown() override {
    // The probes are not tied to a manager, so they would otherwise carry over into later tests.
    IopSetMemoryProbes(nullptr, nullptr);
    ManagerTest::TearDown();
  }
  void Set(uint32_t id, int32_t value) { ASSERT_EQ(iop_->SetCurrentCapability(id, &value), 0) << std::hex << id; }

  std::shared_ptr<GreyFilmPort> port_;
};

TEST_F(ImageMemoryTest, APreviewScanFillsAMappedPreviewImage) {
  qftest::TempFolder folder;
  qftest::ScopedEnv tmp("TMPDIR", folder.path());
  for (bool short_ : {true, false}) {
    SCOPED_TRACE(short_);
    IopSetMemoryProbes(short_ ? &NoAddressSpace : &Plenty, nullptr);
    // Each pass needs a fresh port, because the old one has already handed out its frame and would
    // answer no paper.
    port_ = std::make_shared<GreyFilmPort>(driver_);
    IopSetScanPort(iop_, port_);
    const GreyFrame frame = DrawGrey(160, 300, 2);
    port_->frames.push_back(frame);
    ASSERT_EQ(iop_->Preview(), 0);
    IopScanState& scan = IopScanStateOf(iop_->State());
    ASSERT_NE(scan.hPreviewThread, nullptr);
    // The image is complete only when the thread has ended, so this wait comes before Cancel and
    // the comparison.
    WaitForSingleObject(scan.hPreviewThread, INFINITE);
    iop_->Cancel();
    ASSERT_NE(scan.previewImage, nullptr);
    EXPECT_EQ(scan.previewImage->data.Mapped(), short_);
    // The port starts at 1 bit, so the preview is the thresholded frame: 300 lines of 20 bytes.
    EXPECT_TRUE(scan.previewImage->data == Threshold(frame));
    EXPECT_TRUE(boxes_.boxes.empty());
  }
  // The paper record follows the frame of the preview.
  IopPaperSize paper;
  ASSERT_EQ(iop_->GetCurrentCapabilitySetting(IOP_CAP_PAPER, &paper), 0);
  S_IopRect<double> frame{};
  ASSERT_EQ(iop_->GetCurrentCapabilitySetting(IOP_ICAP_FRAMES, &frame), 0);
  EXPECT_DOUBLE_EQ(paper.width, frame.right - frame.left);
  EXPECT_DOUBLE_EQ(paper.height, frame.bottom - frame.top);
  EXPECT_EQ(paper.id, U32(IOP_ICAP_SUPPORTEDSIZES));
}

TEST_F(ImageMemoryTest, BandsLiveInMemoryWhenTwoThirdsOfTheFreeMemoryHoldTheImage) {
  qftest::TempFolder folder;
  const auto previous = std::filesystem::current_path();
  // Makes the empty folder the current one, so that band files left behind by name would show up
  // in the check below.
  std::filesystem::current_path(folder.path());
  // 300 lines of 20 bytes in bands of 64 lines: 5 bands.
  port_->frames.push_back(DrawGrey(160, 300, 1));
  for (bool plenty : {true, false}) {
    SCOPED_TRACE(plenty);
    IopSetMemoryProbes(nullptr, plenty ? &Plenty : &NoPhysicalMemory);
    IopImage image;
    // Set before the call, which derives the band count from it: 300 / 64 rounds up to 5.
    image.linesPerBand = 64;
    ASSERT_EQ(InitializeFinalScanMemory(iop_->State(), &image), 0u);
    EXPECT_EQ(image.bands.BandCount(), 5u);
    EXPECT_EQ(image.bands.InMemory(), plenty);
    std::vector<unsigned char> band(64 * 20, 0x5A);
    EXPECT_EQ(image.bands.WriteBand(0, band.data()), 0u);
    std::vector<unsigned char> back(64 * 20);
    // Reading starts at band 0, the one just written, whether the bands are in memory or in files.
    EXPECT_EQ(image.bands.ReadNextBand(back.data()), 0u);
    EXPECT_EQ(back, band);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  }
  // The temporary folder goes away at the end of the test, so the process must not stay in it.
  std::filesystem::current_path(previous);
}

TEST_F(ImageMemoryTest, AQuarterTurnTakesTheDeviceValuesExchanged) {
  // The scanner's page: 300 x 100 pixels at 200 dpi.
  port_->frames.push_back(DrawGrey(300, 100, 1));
  // The same resolution as the port reports, so the scale stays 1.0.
  Set(IOP_ICAP_XRESOLUTION, 200);
  Set(IOP_ICAP_YRESOLUTION, 200);
  struct Case {
    int32_t orientation, rotation;
    uint32_t width, height;
  };
  // Orientation 1 is 90 degrees; rotation 1 adds 90, 2 adds 180.
  const Case cases[] = {{0, 0, 300, 100}, {1, 2, 100, 300}, {1, 1, 300, 100}, {3, 0, 100, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation * 10 + c.rotation);
    Set(IOP_ICAP_ORIENTATION, c.orientation);
    Set(IOP_ICAP_ROTATION, c.rotation);
    IopImage image;
    SetImageData(iop_->State(), &image, 5);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    // Derived after the exchange: 300 pixels take 38 bytes and 100 lines make 3800, while 100
    // pixels take 13 bytes and 300 lines make 3900.
    EXPECT_EQ(image.bytesPerLine, (c.width + 7) / 8);
    EXPECT_EQ(image.totalBytes, image.bytesPerLine * c.height);
    EXPECT_EQ(image.state, 5);
    // Holds the orientation setting alone, without the rotation added.
    EXPECT_EQ(image.orientation, static_cast<uint32_t>(c.orientation));
    EXPECT_DOUBLE_EQ(image.xScale, 1.0);
  }
}

}  // namespace
}  // namespace ioptest
