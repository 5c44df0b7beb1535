/*
 * Draws pages in memory with testdib, hands the packed DIBs to TiffWriteDib and judges the result
 * from the file itself, which readback::ReadTiff opens again. The expected picture comes from the
 * same Page that MakeDib drew, so a shifted row or swapped palette shows as mismatching pixels.
 * One table-driven test covers depths, palette orders and compressions, and the others cover
 * further pages, an empty file and refused calls. A zero return means that the page was refused.
 */
#include <gtest/gtest.h>

#include "image_readback.h"
#include "image_writers.h"
#include "temp_folder.h"
#include "test_dib.h"

namespace {

using testdib::Page;

// The code is what the caller asks for and the compression is the tag expected in the file. They
// part in two rows: the unknown code 999 and G4 on an 8-bit page both end as COMPRESSION_NONE.
struct TiffCase {
    const char* name;
    int bits;
    bool whiteFirst;
    bool greyPalette;
    int code;
    uint16_t compression;
};

class TiffWriterPages : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffWriterPages, PageReadsBackPixelForPixel) {
    const TiffCase& c = GetParam();
    qftest::TempFolder folder;
    Page page;
    page.width = 203;  // not a multiple of 8 or 32: row padding shows
    page.height = 61;
    page.bits = c.bits;
    page.whiteFirst = c.whiteFirst;
    page.greyPalette = c.greyPalette;
    page.dpi = 300;
    page.pixel = c.bits == 1 ? testdib::Diagonal : c.bits == 8 ? testdib::GreyRamp : testdib::ColourRamp;
    // At 203 pixels the DIB rows are padded at all three depths: 26 bytes of pixels in 28 for 1
    // bit, 203 in 204 for 8 bits, 609 in 612 for 24 bits.
    const std::vector<uint8_t> dib = testdib::MakeDib(page);
    const std::string path = folder.file("page.tif");

    ASSERT_NE(TiffWriteDib(path.c_str(), dib.data(), c.code, 0), 0);
    const auto pages = readback::ReadTiff(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].compression, c.compression);
    // TIFF counts bits per sample, so a 24-bit page reads back as 8.
    EXPECT_EQ(pages[0].bits, c.bits == 24 ? 8 : c.bits);
    // The DIB holds 300 dpi as 11811 pixels per metre, which is 299.9994 dpi. That is too far off
    // for EXPECT_FLOAT_EQ, so the file must hold the rounded value.
    EXPECT_FLOAT_EQ(pages[0].xres, 300.0f);
    EXPECT_FLOAT_EQ(pages[0].yres, 300.0f);
    EXPECT_EQ(readback::Mismatches(pages[0].picture, readback::Expected(page)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TiffWriterPages,
    ::testing::Values(TiffCase{"BlackFirstNone", 1, false, true, TIFFW_NONE, COMPRESSION_NONE},
                      TiffCase{"WhiteFirstNone", 1, true, true, TIFFW_NONE, COMPRESSION_NONE},
                      TiffCase{"BlackFirstG3", 1, false, true, TIFFW_CCITT_G3, COMPRESSION_CCITTFAX3},
                      TiffCase{"WhiteFirstG4", 1, true, true, TIFFW_CCITT_G4, COMPRESSION_CCITTFAX4},
                      TiffCase{"BlackFirstG4", 1, false, true, TIFFW_CCITT_G4, COMPRESSION_CCITTFAX4},
                      TiffCase{"UnknownCodeNone", 1, false, true, 999, COMPRESSION_NONE},
                      TiffCase{"GreyG4FallsBackToNone", 8, false, true, TIFFW_CCITT_G4, COMPRESSION_NONE},
                      TiffCase{"ColourMap", 8, false, false, TIFFW_NONE, COMPRESSION_NONE},
                      TiffCase{"Colour", 24, false, true, TIFFW_NONE, COMPRESSION_NONE}),
    [](const ::testing::TestParamInfo<TiffCase>& info) { return std::string(info.param.name); });

TEST(TiffWriter, ExistingFileGetsFurtherPages) {
    qftest::TempFolder folder;
    const std::string path = folder.file("multi.tif");
    std::vector<Page> pages(3);
    for (size_t i = 0; i < pages.size(); ++i) {
        // Sizes of 64x40, 73x43 and 82x46 with alternating patterns make a page in the wrong place
        // show up.
        pages[i].width = 64 + 9 * static_cast<int>(i);
        pages[i].height = 40 + 3 * static_cast<int>(i);
        pages[i].pixel = i % 2 ? testdib::Checker : testdib::Diagonal;
        const auto dib = testdib::MakeDib(pages[i]);
        ASSERT_NE(TiffWriteDib(path.c_str(), dib.data(), TIFFW_CCITT_G4, 0), 0);
    }
    const auto read = readback::ReadTiff(path);
    ASSERT_EQ(read.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(readback::Mismatches(read[i].picture, readback::Expected(pages[i])), 0) << "page " << i;
    }
}

TEST(TiffWriter, EmptyExistingFileStartsANewFile) {
    qftest::TempFolder folder;
    // A file of no bytes has no TIFF header to append to, yet it counts as a new file and not as a
    // stray one.
    const std::string path = folder.write("empty.tif", "");
    Page page;
    page.width = 16;
    page.height = 16;
    page.pixel = testdib::Checker;
    const auto dib = testdib::MakeDib(page);
    ASSERT_NE(TiffWriteDib(path.c_str(), dib.data(), TIFFW_NONE, 0), 0);
    EXPECT_EQ(readback::ReadTiff(path).size(), 1u);
}

TEST(TiffWriter, RefusesWhatItCannotWrite) {
    qftest::TempFolder folder;
    Page page;
    page.width = 16;
    page.height = 16;
    page.pixel = testdib::Checker;
    auto dib = testdib::MakeDib(page);
    EXPECT_EQ(TiffWriteDib(nullptr, dib.data(), TIFFW_NONE, 0), 0);
    EXPECT_EQ(TiffWriteDib(folder.file("a.tif").c_str(), nullptr, TIFFW_NONE, 0), 0);
    // The folder "missing" is never made, so the output cannot be created there.
    EXPECT_EQ(TiffWriteDib(folder.file("missing/a.tif").c_str(), dib.data(), TIFFW_NONE, 0), 0);
    // Offset 14 is the low byte of the header's bit count. The change comes last because the calls
    // above need the DIB sound, so that only their own fault can refuse them.
    dib[14] = 4;  // a depth the writer does not take
    EXPECT_EQ(TiffWriteDib(folder.file("b.tif").c_str(), dib.data(), TIFFW_NONE, 0), 0);
}

}  // namespace
