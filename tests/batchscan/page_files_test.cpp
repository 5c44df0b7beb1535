#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "page_files.h"
#include "utility_fixture.h"

namespace {

using batchscan::CPageFiles;
using batchtest::GlobalDib;

class PageStore : public ::testing::Test {
protected:
    std::string Name(int n) const {
        char name[512];
        CPageFiles::MakePageFileName(name, sizeof name, folder_.path().c_str(), "Doc", n);
        return name;
    }

    qftest::TempFolder folder_;
    CPageFiles store_;
};

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(PageStore, PageFileIsHeaderAndTheDibAsReceived) {
    const auto page = batchtest::OneBitPage(100, 30);
    const auto dib = testdib::MakeDib(page);
    HGLOBAL block = GlobalDib(dib);
    ASSERT_EQ(store_.WritePage(block, Name(1).c_str(), 0), 1);
    GlobalFree(block);

    const auto file = FileBytes(Name(1));
    ASSERT_EQ(file.size(), 14 + dib.size());
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    const uint32_t size = file[2] | file[3] << 8 | file[4] << 16 | file[5] << 24;
    const uint32_t offBits = file[10] | file[11] << 8 | file[12] << 16 | file[13] << 24;
    EXPECT_EQ(size, file.size());
    EXPECT_EQ(offBits, 54u + 8u);
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), file.begin() + 14));

    HGLOBAL read = store_.ReadPage(Name(1).c_str(), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(batchtest::GlobalBytes(read), dib);
    GlobalFree(read);
}

int OpenFiles() { return static_cast<int>(batchtest::ListFolder("/proc/self/fd").size()); }

// Pages are stored with no file left open, and only the file written for a
// page is read as that page: one put in its place, even a valid bitmap, or a
// link, is not.
TEST_F(PageStore, PagesHoldNoOpenFileAndOnlyTheirOwnFileIsRead) {
    const int before = OpenFiles();
    for (int n = 1; n <= 3; ++n) {
        HGLOBAL block = GlobalDib(testdib::MakeDib(batchtest::OneBitPage(80, 70, n)));
        ASSERT_EQ(store_.WritePage(block, Name(n).c_str(), n - 1), 1);
        GlobalFree(block);
        store_.GrowSlots();
    }
    EXPECT_EQ(OpenFiles(), before);
    struct stat st {};
    ASSERT_EQ(stat(Name(1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Page 1 replaced by another bitmap, page 2 by a link to page 3.
    const auto other = FileBytes(Name(3));
    const std::string replacement = folder_.path() + "/other.bmp";
    std::ofstream(replacement, std::ios::binary).write(reinterpret_cast<const char*>(other.data()),
                                                       static_cast<std::streamsize>(other.size()));
    ASSERT_EQ(rename(replacement.c_str(), Name(1).c_str()), 0);
    ASSERT_EQ(unlink(Name(2).c_str()), 0);
    ASSERT_EQ(symlink(Name(3).c_str(), Name(2).c_str()), 0);
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(store_.ReadPage(Name(n).c_str(), n - 1), nullptr) << n;
        EXPECT_EQ(store_.ReadThumbnail(Name(n).c_str(), n - 1), nullptr) << n;
    }
    HGLOBAL third = store_.ReadThumbnail(Name(3).c_str(), 2);
    EXPECT_NE(third, nullptr);
    GlobalFree(third);
    EXPECT_EQ(OpenFiles(), before);
}

TEST_F(PageStore, DibLargerThanItsBlockIsRefused) {
    const auto dib = testdib::MakeDib(batchtest::OneBitPage(64, 64));
    HGLOBAL shortBlock = GlobalDib(dib, dib.size() - 1);
    EXPECT_EQ(store_.WritePage(shortBlock, Name(1).c_str(), 0), batchscan::PAGE_MALFORMED);
    EXPECT_FALSE(batchtest::Exists(Name(1)));
    EXPECT_EQ(CPageFiles::CopyDib(shortBlock), nullptr);
    GlobalFree(shortBlock);

    auto lying = dib;
    testdib::Put32(lying, 20, 8);  // an image size below what the rows need
    HGLOBAL block = GlobalDib(lying);
    EXPECT_EQ(store_.WritePage(block, Name(1).c_str(), 0), batchscan::PAGE_MALFORMED);
    GlobalFree(block);
    EXPECT_EQ(store_.WritePage(nullptr, Name(1).c_str(), 0), batchscan::PAGE_MALFORMED);
}

TEST_F(PageStore, ZeroImageSizeIsFilledInFromTheRows) {
    auto page = batchtest::OneBitPage(40, 10);
    page.zeroImageSize = true;
    HGLOBAL block = GlobalDib(testdib::MakeDib(page));
    ASSERT_EQ(store_.WritePage(block, Name(1).c_str(), 0), 1);
    GlobalFree(block);
    HGLOBAL read = store_.ReadPage(Name(1).c_str(), 0);
    ASSERT_NE(read, nullptr);
    const auto bytes = batchtest::GlobalBytes(read);
    EXPECT_EQ(bytes[20] | bytes[21] << 8, 8 * 10);
    GlobalFree(read);
}

TEST_F(PageStore, DamagedPageFileIsNotRead) {
    HGLOBAL block = GlobalDib(testdib::MakeDib(batchtest::OneBitPage(64, 70)));
    ASSERT_EQ(store_.WritePage(block, Name(1).c_str(), 0), 1);
    GlobalFree(block);
    ASSERT_EQ(truncate(Name(1).c_str(), 200), 0);
    EXPECT_EQ(store_.ReadPage(Name(1).c_str(), 0), nullptr);
    EXPECT_EQ(store_.ReadThumbnail(Name(1).c_str(), 0), nullptr);
    EXPECT_EQ(store_.ReadPage(Name(2).c_str(), 1), nullptr);
}

TEST_F(PageStore, ThumbnailSizes) {
    const struct {
        int width, height, thumbWidth, thumbHeight;
    } cases[] = {{64, 2000, 64, 2000}, {1600, 2000, 100, 125}, {65, 65, 4, 4}, {2000, 64, 2000, 64}};
    int n = 1;
    for (const auto& c : cases) {
        HGLOBAL block = GlobalDib(testdib::MakeDib(batchtest::OneBitPage(c.width, c.height)));
        ASSERT_EQ(store_.WritePage(block, Name(n).c_str(), n - 1), 1);
        GlobalFree(block);
        store_.GrowSlots();
        HGLOBAL thumb = store_.ReadThumbnail(Name(n).c_str(), n - 1);
        ASSERT_NE(thumb, nullptr);
        const auto bytes = batchtest::GlobalBytes(thumb);
        EXPECT_EQ(static_cast<int>(bytes[4] | bytes[5] << 8), c.thumbWidth) << c.width << "x" << c.height;
        EXPECT_EQ(static_cast<int>(bytes[8] | bytes[9] << 8), c.thumbHeight) << c.width << "x" << c.height;
        GlobalFree(thumb);
        ++n;
    }
}

TEST_F(PageStore, ThumbnailBitIsSetWhenMoreThanHalfOfSixteenAre) {
    // Source row r*16 decides thumbnail row r: 9 set bits of 16 give 1, 8 give 0.
    testdib::Page page;
    page.width = 128;
    page.height = 80;
    page.bits = 1;
    page.pixel = [](int x, int y) -> uint32_t {
        const int group = x / 16;
        const int within = x % 16;
        const int row = y / 16;  // rows stored bottom-up: file row r is image row 79 - r
        (void)row;
        return within < (group % 2 ? 9 : 8) ? 1u : 0u;
    };
    HGLOBAL block = GlobalDib(testdib::MakeDib(page));
    ASSERT_EQ(store_.WritePage(block, Name(1).c_str(), 0), 1);
    GlobalFree(block);
    HGLOBAL thumb = store_.ReadThumbnail(Name(1).c_str(), 0);
    ASSERT_NE(thumb, nullptr);
    const auto t = batchtest::GlobalBytes(thumb);
    EXPECT_EQ(t.size(), 40u + 8u + 5u * 4u);
    EXPECT_EQ(t[40], 0);  // black
    EXPECT_EQ(t[44], 255);
    EXPECT_EQ(t[45], 255);
    EXPECT_EQ(t[46], 255);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(t[48 + r * 4], 0x55) << "row " << r;
    GlobalFree(thumb);
}

TEST_F(PageStore, DeleteAllRemovesOnlyThisRunsFiles) {
    const std::string stray = folder_.write("Doc3.bmp", "not ours");
    for (int n = 1; n <= 2; ++n) {
        HGLOBAL block = GlobalDib(testdib::MakeDib(batchtest::OneBitPage(16, 16)));
        ASSERT_EQ(store_.WritePage(block, Name(n).c_str(), n - 1), 1);
        GlobalFree(block);
        store_.GrowSlots();
    }
    EXPECT_EQ(store_.SlotCount(), 3u);
    // A stray file of that name is never taken over.
    HGLOBAL block = GlobalDib(testdib::MakeDib(batchtest::OneBitPage(16, 16)));
    EXPECT_EQ(store_.WritePage(block, Name(3).c_str(), 2), 0);
    GlobalFree(block);

    EXPECT_EQ(store_.DeleteAll(folder_.path().c_str(), "Doc", 3), 1);
    EXPECT_FALSE(batchtest::Exists(Name(1)));
    EXPECT_FALSE(batchtest::Exists(Name(2)));
    EXPECT_TRUE(batchtest::Exists(stray));
    EXPECT_EQ(store_.SlotCount(), 1u);
    EXPECT_EQ(store_.size, 0u);
}

TEST(PageFileNames, SeparatorOnlyWhenMissing) {
    char name[64];
    ASSERT_EQ(CPageFiles::MakePageFileName(name, sizeof name, "/t", "Doc", 5), 1);
    EXPECT_STREQ(name, "/t/Doc5.bmp");
    ASSERT_EQ(CPageFiles::MakePageFileName(name, sizeof name, "/t/", "Doc", 12), 1);
    EXPECT_STREQ(name, "/t/Doc12.bmp");
    EXPECT_EQ(CPageFiles::MakePageFileName(name, 8, "/t/", "Doc", 12), 0);
    EXPECT_EQ(CPageFiles::FileExists("/no/such/file"), 0);
}

}  // namespace
