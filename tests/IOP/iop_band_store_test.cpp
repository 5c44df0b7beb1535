// The band store: bands in memory and in private temporary files.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "iop_band_store.h"
#include "iop_errors.h"
#include "temp_folder.h"

namespace {

TEST(BandStore, RowsComeBackInBothOrdersFromMemoryAndFiles) {
  qftest::TempFolder folder;
  const auto previous = std::filesystem::current_path();
  // The store runs inside an empty folder, so a file name it left there would show in the check
  // that ends each pass.
  std::filesystem::current_path(folder.path());
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory);
    IopBandStore store;
    // 10 lines of 3 bytes in bands of 4: 4, 4, 2.
    ASSERT_EQ(store.Prepare(10, 4, 3, inMemory), 0u);
    ASSERT_EQ(store.BandCount(), 3u);
    std::vector<unsigned char> image(30);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i);
    // Band b starts at byte 12 * b, which is 4 lines of 3 bytes. Band 2 takes only bytes 24 to 29.
    for (uint32_t b = 0; b < 3; ++b) ASSERT_EQ(store.WriteBand(b, image.data() + b * 12), 0u);
    std::vector<unsigned char> rows;
    ASSERT_EQ(store.ReadRows(false, &rows), 0u);
    EXPECT_EQ(rows, image);
    ASSERT_EQ(store.ReadRows(true, &rows), 0u);
    for (uint32_t r = 0; r < 10; ++r)
      EXPECT_EQ(std::vector<unsigned char>(rows.begin() + r * 3, rows.begin() + r * 3 + 3),
                std::vector<unsigned char>(image.begin() + (9 - r) * 3, image.begin() + (9 - r) * 3 + 3));
    std::vector<unsigned char> last(6);
    EXPECT_EQ(store.ReadBand(2, last.data()), 0u);
    EXPECT_EQ(last, std::vector<unsigned char>(image.begin() + 24, image.end()));
    EXPECT_EQ(store.ReadBand(3, last.data()), IOP_ERR_IMAGE_CORRUPTED);
    // Counted from the end, and one after the other from the first.
    std::vector<unsigned char> band(12);
    EXPECT_EQ(store.ReadBandFromEnd(0, last.data()), 0u);
    EXPECT_EQ(last, std::vector<unsigned char>(image.begin() + 24, image.end()));
    EXPECT_EQ(store.ReadBandFromEnd(2, band.data()), 0u);
    EXPECT_EQ(band, std::vector<unsigned char>(image.begin(), image.begin() + 12));
    EXPECT_EQ(store.ReadBandFromEnd(3, band.data()), IOP_ERR_IMAGE_CORRUPTED);
    // The reads by index and from the end must not move the position ReadNextBand keeps, since its
    // first call here still has to return band 0. After band 2 it reports an error and does not
    // start over.
    for (uint32_t b = 0; b < 2; ++b) {
      EXPECT_EQ(store.ReadNextBand(band.data()), 0u);
      EXPECT_EQ(band, std::vector<unsigned char>(image.begin() + b * 12, image.begin() + b * 12 + 12));
    }
    EXPECT_EQ(store.ReadNextBand(last.data()), 0u);
    EXPECT_EQ(store.ReadNextBand(last.data()), IOP_ERR_IMAGE_CORRUPTED);
    // Temporary files leave no name behind in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  }
  std::filesystem::current_path(previous);
}

TEST(BandStore, BandLimits) {
  IopBandStore store;
  // Bands of one line would make 1001 bands, which is refused even for 1001 bytes.
  EXPECT_EQ(store.Prepare(1001, 1, 1, true), IOP_ERR_NO_MEMORY);
  EXPECT_EQ(store.Prepare(0, 64, 1, true), 0u);  // no lines count as 4352
  // 4352 / 64 = 68.
  EXPECT_EQ(store.BandCount(), 68u);
}

}  // namespace
