// Multi-page TIFF files: pages added one call at a time, to files this
// writer made and to files it did not, each read back whole after every page.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "image_readback.h"
#include "image_writers.h"
#include "temp_folder.h"
#include "test_dib.h"

namespace {

using testdib::Page;

// Page i of a job: sizes, depths and compressions change from page to page.
struct JobPage {
    Page page;
    int code;
};

JobPage MakeJobPage(int i) {
    JobPage p;
    p.page.width = 40 + 13 * (i % 5);
    p.page.height = 30 + 7 * (i % 3);
    p.page.dpi = 200 + 100 * (i % 3);
    const int kind = i % 6;
    p.page.bits = kind == 4 ? 8 : kind == 5 ? 24 : 1;
    p.page.whiteFirst = i % 4 == 1;
    p.page.pixel = kind == 4   ? testdib::GreyRamp
                   : kind == 5 ? testdib::ColourRamp
                   : i % 2     ? testdib::Checker
                               : testdib::Diagonal;
    static constexpr int kCodes[] = {TIFFW_CCITT_G4, TIFFW_NONE, TIFFW_CCITT_G3, TIFFW_CCITT_G4, TIFFW_NONE, TIFFW_NONE};
    p.code = kCodes[kind];
    return p;
}

bool Append(const std::string& path, const JobPage& p) {
    const auto dib = testdib::MakeDib(p.page);
    return TiffWriteDib(path.c_str(), dib.data(), p.code, 0) != 0;
}

// Every page of the file is the page written in its place.
void ExpectPages(const std::string& path, const std::vector<JobPage>& pages) {
    const auto read = readback::ReadTiff(path);
    ASSERT_EQ(read.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(readback::Mismatches(read[i].picture, readback::Expected(pages[i].page)), 0) << "page " << i;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes pages with libtiff alone, as another program would.
void WriteWithLibtiff(const std::string& path, const char* mode, const std::vector<JobPage>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    ASSERT_NE(tif, nullptr);
    for (const JobPage& p : pages) {
        ASSERT_EQ(p.page.bits, 1);
        const int w = p.page.width, h = p.page.height;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<uint8_t> row((w + 7) / 8);
        for (int y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < w; ++x)
                if (p.page.pixel(x, y)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            ASSERT_GE(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 0);
        }
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
}

TEST(TiffPages, ALongJobReadsBackWholeAfterEveryPage) {
    qftest::TempFolder folder;
    const std::string path = folder.file("job.tif");
    std::vector<JobPage> pages;
    for (int i = 0; i < 40; ++i) {
        pages.push_back(MakeJobPage(i));
        ASSERT_TRUE(Append(path, pages.back())) << "page " << i;
        // A job stopped here keeps every page written so far.
        ASSERT_EQ(readback::ReadTiff(path).size(), pages.size()) << "after page " << i;
    }
    ExpectPages(path, pages);
    if (!readback::HaveTool("tiffinfo")) GTEST_SKIP() << "libtiff-tools is not installed";
    const std::string info = readback::Run("tiffinfo '" + path + "' 2>&1");
    EXPECT_EQ(readback::TiffinfoDirectories(info), static_cast<int>(pages.size())) << info;
}

// Files the writer did not make, or that changed since it last added a page.
struct ForeignCase {
    const char* name;
    const char* mode;  // libtiff's mode for the pages written first
    bool appendAfterOwnPage;
};

class TiffPagesAfterOthers : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(TiffPagesAfterOthers, PagesFollowTheFilesLastPage) {
    const ForeignCase& c = GetParam();
    qftest::TempFolder folder;
    const std::string path = folder.file("mixed.tif");
    std::vector<JobPage> pages = {MakeJobPage(0), MakeJobPage(1)};
    if (c.appendAfterOwnPage) {
        ASSERT_TRUE(Append(path, pages[0]));
        // Another program adds a page behind the writer's back.
        WriteWithLibtiff(path, c.mode, {pages[1]});
    } else {
        WriteWithLibtiff(path, c.mode, pages);
    }
    for (int i = 2; i < 5; ++i) {
        pages.push_back(MakeJobPage(i));
        ASSERT_TRUE(Append(path, pages.back())) << "page " << i;
    }
    ExpectPages(path, pages);
}

INSTANTIATE_TEST_SUITE_P(Files, TiffPagesAfterOthers,
                         ::testing::Values(ForeignCase{"LittleEndian", "w", false},
                                           ForeignCase{"BigEndian", "wb", false},
                                           ForeignCase{"ChangedSinceItsLastPage", "a", true}),
                         [](const ::testing::TestParamInfo<ForeignCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TiffPages, AFileReplacedUnderTheSameNameStartsItsOwnChain) {
    qftest::TempFolder folder;
    const std::string path = folder.file("job.tif");
    ASSERT_TRUE(Append(path, MakeJobPage(0)));
    ASSERT_TRUE(Append(path, MakeJobPage(1)));
    // A new file of the same size under the same name: a copy of a one-page file, padded.
    const std::string other = folder.file("other.tif");
    const std::vector<JobPage> replaced = {MakeJobPage(3)};
    ASSERT_TRUE(Append(other, replaced[0]));
    std::string bytes = FileBytes(other);
    const size_t size = FileBytes(path).size();
    ASSERT_LT(bytes.size(), size);
    bytes.resize(size, '\0');
    const std::string copy = folder.file("copy.tif");
    std::ofstream(copy, std::ios::binary) << bytes;
    ASSERT_EQ(std::rename(copy.c_str(), path.c_str()), 0);

    std::vector<JobPage> pages = replaced;
    pages.push_back(MakeJobPage(2));
    ASSERT_TRUE(Append(path, pages.back()));
    ExpectPages(path, pages);
}

TEST(TiffPages, AFileThatIsNoTiffIsRefusedAndKept) {
    qftest::TempFolder folder;
    const std::string path = folder.write("stray.tif", "not a picture at all");
    EXPECT_FALSE(Append(path, MakeJobPage(0)));
    EXPECT_EQ(FileBytes(path), "not a picture at all");
}

// The disk fills up in the middle of a page: the page is refused, the file
// keeps exactly its earlier pages, and the next page joins them.
TEST(TiffPages, APageCutShortLeavesTheFileAsItWas) {
    qftest::TempFolder folder;
    const std::string path = folder.file("job.tif");
    std::vector<JobPage> pages = {MakeJobPage(0), MakeJobPage(1)};
    for (const JobPage& p : pages) ASSERT_TRUE(Append(path, p));
    const std::string before = FileBytes(path);

    JobPage large = MakeJobPage(1);
    large.page.width = 800;
    large.page.height = 800;
    {
        // Writes past a few more kilobytes fail as on a full disk.
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous);
        rlimit limit{}, saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        limit = saved;
        limit.rlim_cur = before.size() + 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const bool written = Append(path, large);
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &previous, nullptr);
        EXPECT_FALSE(written);
    }
    EXPECT_EQ(FileBytes(path), before);
    pages.push_back(MakeJobPage(2));
    ASSERT_TRUE(Append(path, pages.back()));
    ExpectPages(path, pages);
}

}  // namespace
