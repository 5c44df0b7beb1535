/*
 * Turns generated test pages into BMP files, has Bmps2Pdf join them into a PDF and checks the
 * result from outside. Page counts, encodings and decoded pixels come from poppler's tools through
 * the readback helpers, while the filter names are read from the raw bytes of the PDF. The pixels
 * are compared with the pages the BMP files were made from, so an error in reading the BMP shows
 * up as well as one in writing the PDF. The last test covers the calls that must fail and what
 * they leave on disk.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_readback.h"
#include "image_writers.h"
#include "temp_folder.h"
#include "test_dib.h"

namespace {

using testdib::Page;

// Builds the list of source names that Bmps2Pdf takes: a zero byte after each name and one more at
// the end. The names a and b give a, 0, b, 0, 0.
std::string List(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& name : names) {
        list += name;
        // Added as a character. As a string literal it would count as empty and append nothing.
        list += '\0';
    }
    list += '\0';
    return list;
}

class PdfWriter : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so a machine without poppler reports
    // skipped tests and not failures.
    void SetUp() override {
        if (!readback::HaveTool("pdfimages") || !readback::HaveTool("pdfinfo")) {
            GTEST_SKIP() << "poppler-utils (pdfimages, pdfinfo) is not installed";
        }
    }

    std::string WriteBmp(const std::string& name, const Page& page) {
        const std::string path = folder_.file(name);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
        // compile in a function that returns a string.
        EXPECT_TRUE(testdib::WriteFile(path, testdib::MakeBmp(page)));
        return path;
    }

    qftest::TempFolder folder_;
};

TEST_F(PdfWriter, OnePagePerBmpWithItsImageAndEncoding) {
    std::vector<Page> pages(4);
    // The widths are chosen to meet the padding of BMP rows to four bytes: 133 pixels of 1 bit
    // take 17 bytes and are stored in 20, while 51 pixels of 24 bits take 153 and are stored in
    // 156. The 96-pixel page needs no padding.
    pages[0] = Page{133, 77, 1, false, true, 200, false, testdib::Diagonal};
    pages[1] = Page{96, 50, 1, true, true, 400, false, testdib::Checker};
    pages[2] = Page{70, 45, 8, false, true, 300, false, testdib::GreyRamp};
    pages[3] = Page{51, 33, 24, false, true, 300, false, testdib::ColourRamp};
    std::vector<std::string> names;
    for (size_t i = 0; i < pages.size(); ++i) names.push_back(WriteBmp("p" + std::to_string(i) + ".bmp", pages[i]));
    const std::string output = folder_.file("out.pdf");
    const std::string list = List(names);

    ASSERT_EQ(Bmps2Pdf(output.c_str(), list.data(), 4, 0), BMPS2PDF_OK);
    EXPECT_EQ(readback::PdfPageCount(output), 4);
    const auto images = readback::ListPdfImages(output);
    ASSERT_EQ(images.size(), 4u);
    // Code 4 applies CCITT to the two 1-bit pages. For the grey and the colour page pdfimages
    // prints the general word image.
    const char* encodings[] = {"ccitt", "ccitt", "image", "image"};
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].page, static_cast<int>(i) + 1);
        EXPECT_EQ(images[i].encoding, encodings[i]) << "image " << i;
    }
    // A folder of its own, since ExtractPdfImages counts upwards through the files it finds there.
    qftest::TempFolder extracted;
    const auto pictures = readback::ExtractPdfImages(output, extracted.path());
    ASSERT_EQ(pictures.size(), 4u);
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(readback::Mismatches(pictures[i], readback::Expected(pages[i])), 0) << "page " << i;
    }
    // The page is as large as the image at its resolution: 133 x 77 pixels at 200 dpi.
    const std::string info = readback::Run("pdfinfo -f 1 -l 1 '" + output + "'");
    // PDF units are 1/72 inch: 133 * 72 / 200 = 47.88 and 77 * 72 / 200 = 27.72.
    EXPECT_NE(info.find("47.88 x 27.72 pts"), std::string::npos) << info;
}

// The filter of each image of a PDF file in the order they were written:
// "" without one, else the filter's name, CCITT with its K (G3 0, G4 -1).
std::vector<std::string> ImageFilters(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> filters;
    for (size_t at = s.find("/Subtype /Image"); at != std::string::npos; at = s.find("/Subtype /Image", at + 1)) {
        // Goes back from the hit to the start of the object and forward to the word stream. The
        // search for filter names is thus limited to the dictionary, and compressed bytes that
        // happen to look like a name do not count.
        const size_t start = s.rfind(" obj", at);
        const std::string dict = s.substr(start, s.find("stream", at) - start);
        std::string filter;
        for (const char* name : {"FlateDecode", "RunLengthDecode", "CCITTFaxDecode"}) {
            if (dict.find(std::string("/") + name) != std::string::npos) filter = name;
        }
        if (filter == "CCITTFaxDecode") {
            // K tells the two CCITT forms apart, as both have the same filter name.
            if (dict.find("/K -1") != std::string::npos) filter += " G4";
            if (dict.find("/K 0") != std::string::npos) filter += " G3";
        }
        filters.push_back(filter);
    }
    return filters;
}

// Each compression the Save dialog offers for PDF gives its own filter, and
// every page reads back as it was scanned.
TEST_F(PdfWriter, EachCompressionCodeHasItsFilter) {
    std::vector<Page> pages(6);
    pages[0] = Page{133, 77, 1, false, true, 200, false, testdib::Diagonal};
    pages[1] = Page{96, 50, 1, true, true, 400, false, testdib::Checker};
    pages[2] = Page{70, 45, 8, false, true, 300, false, testdib::GreyRamp};
    pages[3] = Page{51, 33, 24, false, true, 300, false, testdib::ColourRamp};
    // Rows with runs longer than one run-length block, then changing bytes.
    pages[4] = Page{300, 20, 24, false, true, 300, false, [](int x, int y) -> uint32_t {
                        return x < 200 ? 0x336699u : static_cast<uint32_t>(x * 7 + y) & 0xFFFFFFu;
                    }};
    // The first 1100 pixels of a row are all 1, which makes 137 equal bytes, more than the 128 one
    // run-length block can repeat. After that a pixel is 0 where x + y divides by 3, as at x =
    // 1101 in row 0.
    pages[5] = Page{1203, 30, 1, false, true, 200, false,
                    [](int x, int y) -> uint32_t { return x < 1100 || (x + y) % 3 ? 1u : 0u; }};
    std::vector<std::string> names;
    for (size_t i = 0; i < pages.size(); ++i) names.push_back(WriteBmp("p" + std::to_string(i) + ".bmp", pages[i]));
    const std::string list = List(names);
    struct Case {
        int code;
        std::vector<std::string> filters;
    };
    const std::string flate = "FlateDecode", runs = "RunLengthDecode";
    const std::string g3 = "CCITTFaxDecode G3", g4 = "CCITTFaxDecode G4";
    // The filters stand in page order. Pages 0, 1 and 5 are the 1-bit ones; CCITT cannot hold the
    // others, which get Flate under codes 3, 4 and 1.
    const Case cases[] = {
        {0, {"", "", "", "", "", ""}},                // None
        {2, {runs, runs, runs, runs, runs, runs}},    // PackBits, in PDF's run-length form
        {3, {g3, g3, flate, flate, flate, g3}},       // CCITT Group 3, on the 1-bit pages
        {4, {g4, g4, flate, flate, flate, g4}},       // CCITT Group 4
        {1, {g4, g4, flate, flate, flate, g4}},       // a code the utility does not send
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string output = folder_.file("code" + std::to_string(c.code) + ".pdf");
        ASSERT_EQ(Bmps2Pdf(output.c_str(), list.data(), c.code, 0), BMPS2PDF_OK);
        EXPECT_EQ(ImageFilters(output), c.filters);
        // Made anew for each code, so pictures from the previous round cannot be taken for this
        // one's.
        qftest::TempFolder extracted;
        const auto pictures = readback::ExtractPdfImages(output, extracted.path());
        ASSERT_EQ(pictures.size(), pages.size());
        // The pixels must match under each code, as none of the filters loses anything.
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(readback::Mismatches(pictures[i], readback::Expected(pages[i])), 0) << "page " << i;
        }
    }
}

TEST_F(PdfWriter, ResultCodes) {
    Page page{32, 32, 1, false, true, 200, false, testdib::Checker};
    const std::string bmp = WriteBmp("a.bmp", page);
    const std::string output = folder_.file("out.pdf");

    // The temporary list lives until the end of the full expression, so the pointer from data()
    // stays valid during the call.
    EXPECT_EQ(Bmps2Pdf(folder_.file("no/such/out.pdf").c_str(), List({bmp}).data(), 0, 0),
              BMPS2PDF_OUTPUT_PATH_MISSING);
    // The first source is good and the second is missing, so the call fails with part of its work
    // possibly done. The check below makes sure that no partial file stays behind.
    EXPECT_EQ(Bmps2Pdf(output.c_str(), List({bmp, folder_.file("gone.bmp")}).data(), 0, 0),
              BMPS2PDF_SOURCE_MISSING);
    EXPECT_NE(access(output.c_str(), F_OK), 0) << "a failed call leaves no output";

    // The text begins with BM, the mark of a bitmap, so looking at the first two bytes is not
    // enough to refuse it.
    const std::string junk = folder_.write("junk.bmp", "BMnot a bitmap at all, just text");
    const int bad = Bmps2Pdf(output.c_str(), List({bmp, junk}).data(), 0, 0);
    // The exact code for a damaged bitmap is left open. It must only differ from success and from
    // the three results that have another meaning.
    EXPECT_NE(bad, BMPS2PDF_OK);
    EXPECT_NE(bad, BMPS2PDF_OUTPUT_IN_USE);
    EXPECT_NE(bad, BMPS2PDF_SOURCE_MISSING);
    EXPECT_NE(bad, BMPS2PDF_OUTPUT_PATH_MISSING);

    // Another holder of the file: 9, and the file is left as it was.
    const std::string held = folder_.write("held.pdf", "old contents");
    const int fd = open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file and not to the process, so it also stands against a
    // second open made by Bmps2Pdf in this same process.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(Bmps2Pdf(held.c_str(), List({bmp}).data(), 0, 0), BMPS2PDF_OUTPUT_IN_USE);
    // Closing the descriptor releases the lock before the contents are read back.
    close(fd);
    std::ifstream in(held);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "old contents");

    EXPECT_EQ(Bmps2Pdf(nullptr, List({bmp}).data(), 0, 0), BMPS2PDF_BAD_ARGUMENT);
    // The list starts with its closing zero byte, so it names no source at all.
    EXPECT_EQ(Bmps2Pdf(output.c_str(), "\0", 0, 0), BMPS2PDF_BAD_ARGUMENT);
}

}  // namespace
