// Damaged and unusual files where the writers read: the page a PDF is made
// from and the TIFF file a page is added to. Each call ends at once (in a
// child, so one that waits for ever or crashes fails the case only); a file
// that is no regular file is refused and left as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "image_writers.h"
#include "temp_folder.h"
#include "test_dib.h"
#include "unusual_files.h"

namespace {

mode_t TypeOf(const std::string& path) {
    struct stat status{};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

TEST(ImageWriterFiles, UnusualFilesEndTheCallAtOnce) {
    qftest::TempFolder folder;
    testdib::Page page{256, 256, 8, false, true, 200, false, testdib::GreyRamp};
    const std::string soundBmp = folder.file("sound.bmp");
    ASSERT_TRUE(testdib::WriteFile(soundBmp, testdib::MakeBmp(page)));
    const std::vector<uint8_t> dib = testdib::MakeDib(page);
    const std::string soundTiff = folder.file("sound.tif");
    ASSERT_NE(TiffWriteDib(soundTiff.c_str(), dib.data(), TIFFW_NONE, 0), 0);

    for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
        SCOPED_TRACE(c.name);
        const bool regular = c.kind == qftest::UnusualFile::ZeroedBody || c.kind == qftest::UnusualFile::RandomBody;
        const std::string kind = std::to_string(static_cast<int>(c.kind));
        const std::string bmp = folder.file(kind + ".bmp"), tiff = folder.file(kind + ".tif");
        ASSERT_TRUE(qftest::MakeUnusualFile(bmp, c.kind, soundBmp));
        ASSERT_TRUE(qftest::MakeUnusualFile(tiff, c.kind, soundTiff));
        const mode_t bmpType = TypeOf(bmp), tiffType = TypeOf(tiff);
        const std::string output = folder.file(kind + ".pdf");
        const qftest::ChildOutcome outcome = qftest::RunInChild([&] {
            std::string list = bmp;
            list += '\0';
            list += '\0';
            const int pdf = Bmps2Pdf(output.c_str(), list.data(), 0, 0);
            const int added = TiffWriteDib(tiff.c_str(), dib.data(), TIFFW_NONE, 0);
            return std::to_string(pdf) + " " + std::to_string(added);
        });
        ASSERT_TRUE(outcome.returned) << outcome.ended;
        if (!regular) {
            EXPECT_EQ(outcome.answer, std::to_string(BMPS2PDF_SOURCE_MISSING) + " 0");
            EXPECT_EQ(TypeOf(bmp), bmpType);
            EXPECT_EQ(TypeOf(tiff), tiffType);
        }
    }
}

}  // namespace
