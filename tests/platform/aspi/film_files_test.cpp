// Damaged and unusual files in the emulator's film folder: each is read at
// once (in a child, so a reader that waits for ever or crashes fails the
// case only); one that is no regular file is refused with the reason. A
// frame whose image cannot be loaded fails its scan, never a blank page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/image_files.h"
#include "scanner_commands.h"
#include "temp_folder.h"
#include "unusual_files.h"

namespace {

TEST(FilmFiles, UnusualFilesAreReadAtOnceOrRefusedWithTheReason) {
    qftest::TempFolder film;
    // A sound grey frame of 100 by 100 pixels, longer than the 4 KB a damaged copy keeps.
    const std::string sound = film.write("sound.pgm", "P5 100 100 255\n" + std::string(100 * 100, '\x80'));
    for (const char* extension : {".pgm", ".tif"}) {
        for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
            SCOPED_TRACE(std::string(c.name) + extension);
            const std::string path = film.file(std::to_string(static_cast<int>(c.kind)) + extension);
            ASSERT_TRUE(qftest::MakeUnusualFile(path, c.kind, sound));
            const qftest::ChildOutcome outcome = qftest::RunInChild([&path] {
                qfemu::FilmFrame frame;
                std::string why;
                if (qfemu::LoadFrameImage(path, &frame, &why)) return std::string("read");
                return "not read: " + why;
            });
            ASSERT_TRUE(outcome.returned) << outcome.ended;
            const bool regular = c.kind == qftest::UnusualFile::ZeroedBody || c.kind == qftest::UnusualFile::RandomBody;
            if (!regular) {
                EXPECT_EQ(outcome.answer.rfind("not read: is a ", 0), 0u) << outcome.answer;
            }
        }
    }
}

// A damaged image, or what stands where one should be.
struct DamagedImage {
    const char* name;
    const char* file;   // its name, between 1.pgm and 3.pgm
    std::string bytes;  // its bytes, for the regular files
    const char* fault;  // what the line naming it says of it
    enum class Made { Bytes, Unusual, Dangling, Unreadable } made = Made::Bytes;
    qftest::UnusualFile unusual = qftest::UnusualFile::Folder;
};

std::vector<DamagedImage> DamagedImages() {
    std::string random(4096, '\0');
    std::mt19937 bytes(64);
    for (char& c : random) c = static_cast<char>(bytes());
    random[0] = 'x';  // the magic of no image
    using Made = DamagedImage::Made;
    return {
        {"pixel data cut short", "2.pgm", "P5 100 100 255\n" + std::string(5000, '\x80'),
         "has its pixel data cut short: 5000 of 10000 bytes"},
        {"plain pixels cut short", "2.pgm", "P2 10 10 255\n0 128 255\n", "has its pixel data cut short"},
        {"header cut short", "2.pgm", "P5 100", "has a header cut short or damaged"},
        {"a width of 4294967295", "2.pgm", "P5 4294967295 100 255\n" + std::string(100, '\0'),
         "is 4294967295 by 100 pixels, more than 20000 a side"},
        {"a width of 20 digits", "2.pgm", "P5 99999999999999999999 100 255\n" + std::string(100, '\0'),
         "is more than 4294967295 by 100 pixels"},
        {"40000 by 40000", "2.pgm", "P5 40000 40000 255\n" + std::string(100, '\0'),
         "is 40000 by 40000 pixels, more than 20000 a side"},
        {"a P2 of maximum grey 4294967295", "2.pgm", "P2 2 2 4294967295\n0 1 2 3\n",
         "has a maximum grey value of 4294967295, not 1 to 65535"},
        {"empty", "2.pgm", "", "is empty"},
        {"random bytes", "2.pgm", random, "is not a PBM or PGM image"},
        {"random bytes named as a TIFF", "2.tif", random, "is not a TIFF image"},
        {"an empty TIFF", "2.tif", "", "is empty"},
        {"a folder", "2.pgm", "", "is a folder", Made::Unusual, qftest::UnusualFile::Folder},
        {"a FIFO", "2.pgm", "", "is a FIFO", Made::Unusual, qftest::UnusualFile::Fifo},
        {"a link to a device", "2.pgm", "", "is a device", Made::Unusual, qftest::UnusualFile::LinkToDevZero},
        {"a link to nothing", "2.pgm", "", "cannot be read: No such file or directory", Made::Dangling},
        {"a file that may not be read", "2.pgm", "P5 1 1 255\n\x80", "cannot be read: Permission denied",
         Made::Unreadable},
    };
}

// Puts the damaged image into the folder; false when it cannot.
bool MakeDamaged(const qftest::TempFolder& folder, const DamagedImage& image) {
    const std::string path = folder.file(image.file);
    switch (image.made) {
        case DamagedImage::Made::Bytes: folder.write(image.file, image.bytes); return true;
        case DamagedImage::Made::Unusual: return qftest::MakeUnusualFile(path, image.unusual, "");
        case DamagedImage::Made::Dangling: return symlink(folder.file("gone.pgm").c_str(), path.c_str()) == 0;
        case DamagedImage::Made::Unreadable: folder.write(image.file, image.bytes); return chmod(path.c_str(), 0) == 0;
    }
    return false;
}

// The lines of the text that hold `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) lines.push_back(line);
    return lines;
}

// The second of three frames is damaged: the first scans, the read that
// comes to the second fails with a medium error (unrecovered read error)
// and ends the scan, and the file is named once with its fault, though the
// frame is loaded again when drawn ahead, asked for afresh and scanned again.
TEST(FilmFiles, ADamagedImageFailsItsFrameAndIsNamedOnce) {
    using namespace qfemutest;
    for (const DamagedImage& image : DamagedImages()) {
        SCOPED_TRACE(image.name);
        if (image.made == DamagedImage::Made::Unreadable && geteuid() == 0) continue;  // root reads any file
        qftest::TempFolder film;
        const std::string sound = "P5 100 100 255\n" + std::string(100 * 100, '\x80');
        film.write("1.pgm", sound);
        film.write("3.pgm", sound);
        ASSERT_TRUE(MakeDamaged(film, image));
        const std::string damaged = film.file(image.file);

        qfemu::ScannerEmulator scanner{qfemu::ScannerConfig{}};
        // The scans, in a call of their own, so the error output is taken back whatever fails.
        const auto scanTwice = [&] {
            scanner.SetFilmFolder(film.path());
            WindowSpec window;
            window.xres = window.yres = 100;
            window.width = 3408 / 4;
            window.length = 4688 / 4;
            EXPECT_EQ(Send(scanner, ModeSelect(), UnitsData(100)).status, 0);
            EXPECT_EQ(Send(scanner, SetWindow(), WindowData(window)).status, 0);
            EXPECT_EQ(Send(scanner, VendorModePage(), ModePageData(0x10, 0x7FFF)).status, 0);
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE("scan " + std::to_string(pass + 1));
                ASSERT_EQ(Send(scanner, Scan(), {0}).status, 0);
                // The first frame, whole: its reads end with the residue.
                Reply reply;
                for (int guard = 0; guard < 100 && reply.status == 0; ++guard)
                    reply = Send(scanner, ReadImage(0x7FFF), {}, 0x7FFF);
                EXPECT_EQ(reply.key, 0);
                EXPECT_TRUE(reply.ili);
                const Reply failed = Send(scanner, ReadImage(0x7FFF), {}, 0x7FFF);
                EXPECT_EQ(failed.status, 0x02);
                EXPECT_EQ(failed.transferred, 0u);
                EXPECT_EQ(failed.key, 3);
                EXPECT_EQ(failed.asc, 0x11);
                EXPECT_EQ(failed.ascq, 0);
                EXPECT_FALSE(scanner.ScanInProgress());
                EXPECT_EQ(scanner.CarrierPosition(), 1u);
                ASSERT_EQ(Send(scanner, ObjectPositionUnload()).status, 0);
            }
            EXPECT_THROW(scanner.FrameOnFilm(1), std::runtime_error);
            EXPECT_EQ(scanner.FrameOnFilm(2).width, 100u);
        };
        testing::internal::CaptureStderr();
        scanTwice();
        const std::string said = testing::internal::GetCapturedStderr();
        const std::vector<std::string> lines = LinesWith(said, damaged);
        ASSERT_EQ(lines.size(), 1u) << said;
        EXPECT_NE(lines[0].find(damaged + " " + image.fault), std::string::npos) << lines[0];
        EXPECT_EQ(LinesWith(said, "film:").size(), 1u) << said;
    }
}

}  // namespace
