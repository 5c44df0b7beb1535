/*
 * Checks how stored pages come out as BMP, TIFF, multi-page TIFF and PDF files. A test first
 * stores pages through the fixture, then sets file type and numbering in the shared settings,
 * calls ExportPages and compares the returned value, the save folder's listing or the decoded
 * pictures with the pages it kept. A successful export returns the next document number, a failed
 * one an error code. Tests that damage or delete a page do so after storing it and close its slot
 * first; the last one swaps the page file for something else.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "image_readback.h"
#include "image_writer_binding.h"
#include "page_files.h"
#include "unusual_files.h"
#include "utility_fixture.h"

namespace {

using namespace batchscan;
using batchtest::Exists;
using batchtest::ListFolder;

// A path that cannot be opened gives an empty vector, not an error. Two absent files would
// therefore compare equal, which is why the numbering test checks the folder listing before it
// compares bytes.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Export : public ::testing::Test {
protected:
    void SetUp() override { SetImageWriterFolder(QF_UTILITY_STAGE); }

    // Stores pages as the scan callback does: page n in slot n-1.
    void Store(const std::vector<testdib::Page>& pages) {
        // Kept so that a test can later build the expected picture of each page from the same
        // description.
        pages_ = pages;
        for (size_t i = 0; i < pages.size(); ++i) {
            HGLOBAL block = batchtest::GlobalDib(testdib::MakeDib(pages[i]));
            const int n = static_cast<int>(i) + 1;
            // Page names count from 1 and slots from 0: the third page gets name 3 and slot 2. A
            // failed ASSERT in this helper ends only the helper, and the calling test goes on.
            ASSERT_EQ(store_.WritePage(block, s().TempPageName(n).c_str(), n - 1), 1);
            // The block still belongs to the caller after WritePage, so it is freed here.
            GlobalFree(block);
            store_.GrowSlots();
        }
    }

    void StoreOneBit(int count) {
        std::vector<testdib::Page> pages;
        // The arguments change with the index, so no two pages are alike: the first gets 120, 90,
        // 0 and the fifth 152, 94, 4. Swapped or repeated pages then show up as mismatches.
        for (int i = 0; i < count; ++i) pages.push_back(batchtest::OneBitPage(120 + 8 * i, 90 + i, i));
        Store(pages);
    }

    std::string Save(const std::string& name) const { return folders_.save.path() + "/" + name; }
    CUtilSettings& s() { return folders_.settings; }
    int Count() const { return static_cast<int>(pages_.size()); }

    batchtest::SettingsFolders folders_;
    CPageFiles store_;
    std::vector<testdib::Page> pages_;
};

TEST_F(Export, BmpCopiesWrapFrom9999To1) {
    StoreOneBit(3);
    s().fileType = FILETYPE_BMP;
    s().numbering = 9998;
    // Numbers run from 1 to 9999. Three pages starting at 9998 take 9998, 9999 and 1, so the next
    // number is 2.
    EXPECT_EQ(store_.ExportPages(&s(), 3), 2);
    // The expected list is in name order, not export order: Doc001 was written last but sorts
    // first. Numbers are padded to at least three digits.
    EXPECT_EQ(ListFolder(folders_.save.path()), (std::vector<std::string>{"Doc001.bmp", "Doc9998.bmp", "Doc9999.bmp"}));
    EXPECT_EQ(FileBytes(Save("Doc9998.bmp")), FileBytes(s().TempPageName(1)));
    EXPECT_EQ(FileBytes(Save("Doc001.bmp")), FileBytes(s().TempPageName(3)));
    EXPECT_EQ(s().pageCount, 3);
    // The page files are held again after the export.
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(store_.SlotHeld(p)) << p;
}

// Pairs a value of the compression setting with the compression tag that the written TIFF must
// carry.
struct TiffCase {
    const char* name;
    int compression;
    uint16_t tiffCompression;
};

class ExportTiff : public Export, public ::testing::WithParamInterface<TiffCase> {};

TEST_P(ExportTiff, SingleTiffsReadBackPixelForPixel) {
    StoreOneBit(3);
    s().fileType = FILETYPE_TIFF;
    s().compression = GetParam().compression;
    s().numbering = 7;
    // One number per page: 7, 8 and 9 are used and 10 comes back.
    EXPECT_EQ(store_.ExportPages(&s(), 3), 10);
    EXPECT_EQ(ListFolder(folders_.save.path()), (std::vector<std::string>{"Doc007.tif", "Doc008.tif", "Doc009.tif"}));
    for (int i = 0; i < 3; ++i) {
        // Putting a single digit after "Doc00" gives the right name because the numbers here stay
        // within 7 to 9.
        const auto read = readback::ReadTiff(Save("Doc00" + std::to_string(7 + i) + ".tif"));
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].compression, GetParam().tiffCompression);
        EXPECT_FLOAT_EQ(read[0].xres, 200.0f);
        EXPECT_EQ(readback::Mismatches(read[0].picture, readback::Expected(pages_[i])), 0) << i;
    }
}

TEST_P(ExportTiff, MultiPageTiffIsOneFileAndOneNumber) {
    StoreOneBit(5);
    s().fileType = FILETYPE_MULTI_TIFF;
    s().compression = GetParam().compression;
    s().numbering = 1234;
    // All five pages share one file, so the number moves on by one and not by five.
    EXPECT_EQ(store_.ExportPages(&s(), 5), 1235);
    EXPECT_EQ(ListFolder(folders_.save.path()), (std::vector<std::string>{"Doc1234.tif"}));
    const auto read = readback::ReadTiff(Save("Doc1234.tif"));
    ASSERT_EQ(read.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(read[i].compression, GetParam().tiffCompression);
        EXPECT_EQ(readback::Mismatches(read[i].picture, readback::Expected(pages_[i])), 0) << i;
    }
    // The pages have already been checked by the reader above; only the second opinion of tiffinfo
    // is left out when the tool is absent.
    if (!readback::HaveTool("tiffinfo")) GTEST_SKIP() << "libtiff-tools is not installed";
    const std::string info = readback::Run("tiffinfo '" + Save("Doc1234.tif") + "' 2>&1");
    EXPECT_EQ(readback::TiffinfoDirectories(info), 5) << info;
}

// The last case sets 7, a value with no compression of its own here, and expects an uncompressed
// file, not an error.
INSTANTIATE_TEST_SUITE_P(Compressions, ExportTiff,
                         ::testing::Values(TiffCase{"None", 0, COMPRESSION_NONE},
                                           TiffCase{"Group3", 1, COMPRESSION_CCITTFAX3},
                                           TiffCase{"Group4", 2, COMPRESSION_CCITTFAX4},
                                           TiffCase{"OutsideTheList", 7, COMPRESSION_NONE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Export, GreyAndColourPagesInTiffAndPdf) {
    testdib::Page grey{70, 40, 8, false, true, 300, false, testdib::GreyRamp};
    testdib::Page colour{50, 30, 24, false, true, 300, false, testdib::ColourRamp};
    // Two pages of different size and depth go into one document, so each page must keep its own
    // format instead of taking that of the first.
    Store({grey, colour});
    s().fileType = FILETYPE_MULTI_TIFF;
    ASSERT_EQ(store_.ExportPages(&s(), 2), 2);
    const auto read = readback::ReadTiff(Save("Doc001.tif"));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(readback::Mismatches(read[0].picture, readback::Expected(grey)), 0);
    EXPECT_EQ(readback::Mismatches(read[1].picture, readback::Expected(colour)), 0);

    if (!readback::HaveTool("pdfimages")) GTEST_SKIP() << "poppler-utils is not installed";
    s().fileType = FILETYPE_PDF;
    // The next number is entered by hand, which makes the PDF Doc002 while the TIFF stays Doc001.
    s().numbering = 2;
    ASSERT_EQ(store_.ExportPages(&s(), 2), 3);
    qftest::TempFolder extracted;
    const auto pictures = readback::ExtractPdfImages(Save("Doc002.pdf"), extracted.path());
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(readback::Mismatches(pictures[0], readback::Expected(grey)), 0);
    EXPECT_EQ(readback::Mismatches(pictures[1], readback::Expected(colour)), 0);
}

TEST_F(Export, PdfOfOneBitPagesReadsBack) {
    if (!readback::HaveTool("pdfimages") || !readback::HaveTool("pdfinfo")) {
        GTEST_SKIP() << "poppler-utils is not installed";
    }
    StoreOneBit(5);
    s().fileType = FILETYPE_PDF;
    s().compression = 3;
    s().numbering = 9999;
    // Document 9999 is the last before the wrap, so the next number is 1. The five pages use up
    // just this one number.
    EXPECT_EQ(store_.ExportPages(&s(), 5), 1);
    const std::string pdf = Save("Doc9999.pdf");
    EXPECT_EQ(readback::PdfPageCount(pdf), 5);
    const auto images = readback::ListPdfImages(pdf);
    ASSERT_EQ(images.size(), 5u);
    // One-bit pages must be stored in the PDF with fax compression, which pdfimages reports as
    // "ccitt".
    for (const auto& image : images) EXPECT_EQ(image.encoding, "ccitt");
    qftest::TempFolder extracted;
    const auto pictures = readback::ExtractPdfImages(pdf, extracted.path());
    ASSERT_EQ(pictures.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(readback::Mismatches(pictures[i], readback::Expected(pages_[i])), 0) << i;
}

TEST_F(Export, TemporaryFolderWithADotStillListsEveryPage) {
    if (!readback::HaveTool("pdfinfo")) GTEST_SKIP() << "poppler-utils is not installed";
    const std::string dotted = folders_.temp.path() + "/run.1/";
    ASSERT_EQ(mkdir(dotted.c_str(), 0700), 0);
    // This must come before StoreOneBit, because the page names are built from the temporary
    // folder. The path keeps its closing slash. The dot sits in the folder part, where it must not
    // be taken for the start of a file extension.
    std::snprintf(s().tempFolder, sizeof s().tempFolder, "%s", dotted.c_str());
    StoreOneBit(3);
    s().fileType = FILETYPE_PDF;
    ASSERT_EQ(store_.ExportPages(&s(), 3), 2);
    EXPECT_EQ(readback::PdfPageCount(Save("Doc001.pdf")), 3);
}

TEST_F(Export, FailedTiffExportRemovesExactlyWhatItWrote) {
    StoreOneBit(3);
    // Number 6 lies just below the range being exported, and dummy.tif is a name the export did
    // not create. Neither may be touched by the clean-up after the failure.
    const std::string existing = folders_.save.write("Doc006.tif", "kept");
    const std::string stray = folders_.save.write("dummy.tif", "stray");
    // Page 3 is damaged after it was written.
    store_.CloseSlot(2);
    // The page file still exists but has lost its end. That must count as a failed TIFF, unlike a
    // page file that is gone, which has its own code.
    ASSERT_EQ(truncate(s().TempPageName(3).c_str(), 100), 0);
    s().fileType = FILETYPE_TIFF;
    s().numbering = 7;
    EXPECT_EQ(store_.ExportPages(&s(), 3), EXPORT_TIFF_FAILED);
    // With numbering 7, pages 1 and 2 are intact and would be Doc007 and Doc008. No such file may
    // be left once page 3 has failed.
    EXPECT_EQ(ListFolder(folders_.save.path()), (std::vector<std::string>{"Doc006.tif", "dummy.tif"}));
    EXPECT_EQ(FileBytes(stray), (std::vector<uint8_t>{'s', 't', 'r', 'a', 'y'}));
    EXPECT_EQ(FileBytes(existing).size(), 4u);
}

TEST_F(Export, MultiPageTiffNeverAddsToAStrayDummy) {
    StoreOneBit(2);
    folders_.save.write("dummy.tif", "stray");
    s().fileType = FILETYPE_MULTI_TIFF;
    ASSERT_EQ(store_.ExportPages(&s(), 2), 2);
    // Exactly two pages: the content of the stray file was neither extended nor taken into the new
    // document.
    EXPECT_EQ(readback::ReadTiff(Save("Doc001.tif")).size(), 2u);
    EXPECT_EQ(FileBytes(Save("dummy.tif")).size(), 5u);

    store_.CloseSlot(1);
    ASSERT_EQ(truncate(s().TempPageName(2).c_str(), 60), 0);
    s().numbering = 2;
    EXPECT_EQ(store_.ExportPages(&s(), 2), EXPORT_TIFF_FAILED);
    // The failed second document leaves no Doc002.tif, while the finished Doc001.tif from the
    // first export survives.
    EXPECT_EQ(ListFolder(folders_.save.path()), (std::vector<std::string>{"Doc001.tif", "dummy.tif"}));
}

TEST_F(Export, ExistingOutputIsReplaced) {
    StoreOneBit(1);
    folders_.save.write("Doc001.bmp", "old");
    s().fileType = FILETYPE_BMP;
    ASSERT_EQ(store_.ExportPages(&s(), 1), 2);
    EXPECT_EQ(FileBytes(Save("Doc001.bmp")), FileBytes(s().TempPageName(1)));
}

TEST_F(Export, MissingSaveFolderIsMinus83ForEveryType) {
    StoreOneBit(2);
    // A subfolder that was never created. The export must report it, whatever the file type,
    // instead of making it.
    s().SetSaveFolder((folders_.save.path() + "/gone").c_str());
    for (int type : {FILETYPE_BMP, FILETYPE_MULTI_TIFF, FILETYPE_TIFF, FILETYPE_PDF}) {
        s().fileType = type;
        EXPECT_EQ(store_.ExportPages(&s(), 2), EXPORT_NO_FOLDER) << type;
        EXPECT_EQ(ExportResultMessage(EXPORT_NO_FOLDER), MSG_PATH_MISSING);
    }
}

TEST_F(Export, PdfResultCodes) {
    StoreOneBit(2);
    s().fileType = FILETYPE_PDF;
    // Held by another program: -80, and the file is left as it was.
    const std::string held = folders_.save.write("Doc001.pdf", "in use");
    const int fd = open(held.c_str(), O_RDONLY);
    // flock belongs to the open file description, not to the process. A lock taken through this
    // descriptor therefore conflicts with another open of the same file, and one process can play
    // both programs.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(store_.ExportPages(&s(), 2), EXPORT_PDF_IN_USE);
    // Closing the only descriptor drops the lock, so the next export gets past this file and meets
    // the missing page.
    close(fd);
    EXPECT_EQ(FileBytes(held).size(), 6u);
    // A page file gone: -82.
    store_.CloseSlot(1);
    ASSERT_EQ(unlink(s().TempPageName(2).c_str()), 0);
    EXPECT_EQ(store_.ExportPages(&s(), 2), EXPORT_PAGE_MISSING);
    EXPECT_EQ(ExportResultMessage(EXPORT_PAGE_MISSING), MSG_TEMP_PAGE_MISSING);
    EXPECT_EQ(ExportResultMessage(EXPORT_PDF_IN_USE), MSG_PDF_IN_USE);
    // This code is not provoked here; only its message is checked.
    EXPECT_EQ(ExportResultMessage(EXPORT_PDF_FAILED), MSG_DISK_FULL);
    EXPECT_EQ(store_.ExportPages(nullptr, 2), EXPORT_NO_SETTINGS);
}

TEST_F(Export, ReadOnlySaveFolder) {
    // Root may write in spite of the mode bits, so the exports below would succeed.
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    StoreOneBit(2);
    chmod(folders_.save.path().c_str(), 0500);
    s().fileType = FILETYPE_BMP;
    EXPECT_EQ(store_.ExportPages(&s(), 2), EXPORT_BMP_COPY_FAILED);
    s().fileType = FILETYPE_TIFF;
    EXPECT_EQ(store_.ExportPages(&s(), 2), EXPORT_TIFF_FAILED);
    // Write permission is given back so that the folder can be removed again. The checks before it
    // are EXPECTs, which do not end the test, so this line is reached even when one fails.
    chmod(folders_.save.path().c_str(), 0700);
    EXPECT_TRUE(ListFolder(folders_.save.path()).empty());
}

TEST(ImageWriterBinding, OrdinalFiftyIsTheTiffWriter) {
    EXPECT_STREQ(TiffWriterOrdinalName(kTiffWriterOrdinal), TIFF_WRITER_EXPORT_NAME);
    // An ordinal without an entry gives a null pointer, not a neighbouring name.
    EXPECT_EQ(TiffWriterOrdinalName(51), nullptr);
}

}  // namespace

namespace {

// A page file replaced by a FIFO, a link to /dev/zero or a folder: every
// export and every page read ends at once with the page missing, and what
// was put there stays as it is.
TEST_F(Export, APageThatIsNoRegularFileIsRefusedWithoutWaiting) {
    StoreOneBit(2);
    const std::string page = s().TempPageName(2);
    for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
        if (c.kind == qftest::UnusualFile::ZeroedBody || c.kind == qftest::UnusualFile::RandomBody) continue;
        SCOPED_TRACE(c.name);
        // The previous round may have left a folder, which a plain unlink cannot remove. A link is
        // removed itself and its target stays.
        std::filesystem::remove_all(page);
        ASSERT_TRUE(qftest::MakeUnusualFile(page, c.kind, ""));
        // lstat looks at the link and not at what it points to, so a replaced link would be
        // noticed.
        struct stat before {};
        ASSERT_EQ(lstat(page.c_str(), &before), 0);
        // Opening a FIFO can block for good, so the calls run in a child and report through one
        // string: four export codes, then a word for each block that was returned, then the result
        // of FileExists.
        const qftest::ChildOutcome outcome = qftest::RunInChild([&] {
            std::string answer;
            for (int type : {FILETYPE_BMP, FILETYPE_TIFF, FILETYPE_MULTI_TIFF, FILETYPE_PDF}) {
                s().fileType = type;
                answer += std::to_string(store_.ExportPages(&s(), 2)) + " ";
            }
            HGLOBAL read = store_.ReadPage(page.c_str(), 1);
            HGLOBAL thumb = store_.ReadThumbnail(page.c_str(), 1);
            answer += std::string(read ? "read " : "") + (thumb ? "thumbnail " : "");
            answer += std::to_string(CPageFiles::FileExists(page.c_str()));
            return answer;
        });
        ASSERT_TRUE(outcome.returned) << outcome.ended;
        const std::string missing = std::to_string(EXPORT_PAGE_MISSING) + " ";
        // With the page-missing code at -82 the string is "-82 -82 -82 -82 0". A page or thumbnail
        // that was read after all would put its word before the 0.
        EXPECT_EQ(outcome.answer, missing + missing + missing + missing + "0");
        struct stat after {};
        ASSERT_EQ(lstat(page.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        // Page 1 is intact, yet nothing of it may be left in the save folder.
        EXPECT_TRUE(ListFolder(folders_.save.path()).empty());
    }
}

}  // namespace
