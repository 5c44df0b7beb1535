// Damaged and unusual files in the emulator's film folder: each is read at
// once (in a child, so a reader that waits for ever or crashes fails the
// case only); one that is no regular file is refused with the reason.
#include <gtest/gtest.h>

#include <string>

#include "emulator/image_files.h"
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

}  // namespace
