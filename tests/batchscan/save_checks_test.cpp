/*
 * Exercises the checks made before scanned pages are saved, using real folders, files and locks in
 * temporary places. The tests cover whether a folder can take files and which message explains a
 * refusal, whether a prefix names a file inside its folder, and whether existing or locked output
 * files may be replaced. Overwrite questions go to a scripted object and message boxes to a
 * recorder, so each test sets the reply first and then reads back what was asked.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "save_checks.h"
#include "utility_fixture.h"

namespace {

using namespace batchscan;
using batchtest::ListFolder;

TEST(CanWriteFolder, LengthSeparatorsAndProbe) {
    qftest::TempFolder folder;
    const std::string path = folder.path();
    EXPECT_EQ(CanWriteFolder(path.c_str()), 1);
    EXPECT_EQ(CanWriteFolder((path + "/").c_str()), 1);
    // A doubled separator is only taken at the very start.
    EXPECT_EQ(CanWriteFolder(("/" + path).c_str()), 1);
    // Doubles the last separator, so /tmp/x becomes /tmp//x. The system takes both as the same
    // folder, so the refusal must come from the text of the path.
    const std::string inside = path.substr(0, path.rfind('/')) + "//" + path.substr(path.rfind('/') + 1);
    EXPECT_EQ(CanWriteFolder(inside.c_str()), 0);
    EXPECT_EQ(CanWriteFolder(""), 0);
    EXPECT_EQ(CanWriteFolder(nullptr), 0);
    EXPECT_EQ(CanWriteFolder((path + "/missing").c_str()), 0);
    // 101 characters are refused before the disk is asked.
    std::string deep = path + "/";
    // Pads the whole path, not just its last name: a 20-character path plus the separator gets 80
    // more. The temporary path has to be shorter than 101 characters, or the unsigned subtraction
    // wraps.
    deep += std::string(101 - deep.size(), 'd');
    ASSERT_EQ(deep.size(), 101u);
    // The folder really exists, so only its length can be the reason for the refusal.
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    EXPECT_EQ(CanWriteFolder(deep.c_str()), 0);
    // One character less gives 100, the longest path accepted. This is a second folder beside the
    // first, hence the two entries counted below.
    deep.pop_back();
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    EXPECT_EQ(CanWriteFolder(deep.c_str()), 1);
    EXPECT_EQ(ListFolder(path).size(), 2u) << "the probes are removed";
}

TEST(CanWriteFolder, ReadOnlyFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    qftest::TempFolder folder;
    // 0500 leaves reading and entering allowed, so the folder is found and only making a file in
    // it fails.
    chmod(folder.path().c_str(), 0500);
    EXPECT_EQ(CanWriteFolder(folder.path().c_str()), 0);
    EXPECT_EQ(CanUsePrefix(folder.path().c_str(), "Doc"), 0);
    chmod(folder.path().c_str(), 0700);
}

TEST(CanWriteFolder, RefusalSaysWhatIsWrongWithTheFolder) {
    qftest::TempFolder folder;
    // Nobody, root included, makes files in /proc.
    const std::string readOnly = "/proc";
    const std::string plainFile = folder.file("file");
    std::ofstream(plainFile) << "x";
    // The second row is both too long and missing, and the length decides the message. A plain
    // file in place of a folder counts as a missing path.
    const struct {
        std::string folder;
        int message;
    } cases[] = {
        {"", MSG_INVALID_NAME},
        {folder.path() + "/" + std::string(100, 'd'), MSG_INVALID_NAME},
        {folder.path() + "/missing", MSG_PATH_MISSING},
        {folder.path() + "/missing/deeper", MSG_PATH_MISSING},
        {plainFile, MSG_PATH_MISSING},
        {readOnly, MSG_FOLDER_NOT_WRITABLE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanWriteFolder(c.folder.c_str()), 0) << c.folder;
        EXPECT_EQ(FolderRefusal(c.folder.c_str()), c.message) << c.folder;
    }
    batchtest::MessageRecorder messages;
    ShowFolderRefusal(nullptr, readOnly.c_str());
    EXPECT_TRUE(messages.Showed(MSG_FOLDER_NOT_WRITABLE, readOnly));
}

TEST(CanUsePrefix, RefusesNamesOutsideTheFolder) {
    qftest::TempFolder folder;
    // Two dots are refused anywhere, so "x..y" fails although it holds no separator. An empty
    // prefix is accepted.
    const struct {
        const char* prefix;
        int result;
    } cases[] = {{"Doc", 1},  {"", 1},     {"scan_", 1}, {".hidden", 0}, {"/abs", 0},
                 {"a\\b", 0}, {"a/b", 0},  {"..", 0},    {"x..y", 0},    {"../up", 0}};
    for (const auto& c : cases) EXPECT_EQ(CanUsePrefix(folder.path().c_str(), c.prefix), c.result) << c.prefix;
    EXPECT_EQ(CanUsePrefix(nullptr, "Doc"), 0);
    EXPECT_EQ(CanUsePrefix(folder.path().c_str(), nullptr), 0);
    EXPECT_EQ(CanUsePrefix((folder.path() + "/missing").c_str(), "Doc"), 0);
    EXPECT_TRUE(ListFolder(folder.path()).empty());
}

// Records every name it is asked about and gives the one reply set in answer. The list is what
// tells "no question" from "asked and agreed", since both end in OUTPUT_GO_ON.
class Answers : public OverwriteQuestion {
public:
    int AskOverwrite(const char* name) override {
        asked.push_back(name);
        return answer;
    }
    int answer = OUTPUT_GO_ON;
    std::vector<std::string> asked;
};

TEST(CheckOutputFiles, ExistingFileIsConfirmedOnce) {
    qftest::TempFolder folder;
    batchtest::MessageRecorder messages;
    Answers dialog;
    EXPECT_EQ(CheckOutputFiles(&dialog, folder.path().c_str(), "Doc", 7, FILETYPE_TIFF), OUTPUT_GO_ON);
    EXPECT_TRUE(dialog.asked.empty());

    folder.write("Doc007.tif", "x");
    folder.write("Doc008.tif", "x");
    // Three pages from 7 cover Doc007 to Doc009, and two of those exist. Agreeing to the first
    // settles the rest.
    EXPECT_EQ(CheckOutputFiles(&dialog, folder.path().c_str(), "Doc", 7, FILETYPE_TIFF, 3), OUTPUT_GO_ON);
    EXPECT_EQ(dialog.asked, (std::vector<std::string>{folder.path() + "/Doc007.tif"}));
    dialog.answer = OUTPUT_ABORTED;
    EXPECT_EQ(CheckOutputFiles(&dialog, (folder.path() + "/").c_str(), "Doc", 7, FILETYPE_MULTI_TIFF), OUTPUT_ABORTED);
    EXPECT_TRUE(messages.shown.empty());
}

TEST(CheckOutputFiles, EveryPageFileIsCheckedWithExportNames) {
    qftest::TempFolder folder;
    Answers dialog;
    dialog.answer = OUTPUT_ABORTED;
    // The third page of a BMP export from 9998 is number 1, written "001" and in lower case.
    folder.write("Doc001.bmp", "x");
    // Two pages use 9998 and 9999 only, so Doc001.bmp is not reached and nothing is asked.
    EXPECT_EQ(CheckOutputFiles(&dialog, folder.path().c_str(), "Doc", 9998, FILETYPE_BMP, 2), OUTPUT_GO_ON);
    EXPECT_EQ(CheckOutputFiles(&dialog, folder.path().c_str(), "Doc", 9998, FILETYPE_BMP, 3), OUTPUT_ABORTED);
    EXPECT_EQ(dialog.asked, (std::vector<std::string>{folder.path() + "/Doc001.bmp"}));
    folder.write("Doc1000.pdf", "x");
    EXPECT_EQ(CheckOutputFiles(&dialog, folder.path().c_str(), "Doc", 1000, FILETYPE_PDF, 5), OUTPUT_ABORTED);
}

TEST(CheckOutputFiles, PdfHeldElsewhereAsksAndNeverTruncates) {
    qftest::TempFolder folder;
    batchtest::MessageRecorder messages;
    Answers dialog;
    const std::string held = folder.write("Doc001.pdf", "somebody's document");
    // A flock lock belongs to the open file, not to the process, so this descriptor conflicts with
    // any other open of the file and can play another program.
    const int fd = open(held.c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // Yes tries again and finds the lock still held, which brings the second message; No then ends
    // the check as refused.
    messages.answers = {IDYES, IDNO};
    EXPECT_EQ(CheckOutputFiles(&dialog, folder.path().c_str(), "Doc", 1, FILETYPE_PDF), OUTPUT_REFUSED);
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_TRUE(messages.Showed(MSG_FILE_IN_USE, held));
    EXPECT_EQ(messages.shown[0].type & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
    // A BMP or TIFF name held elsewhere goes on without a question.
    const std::string tif = folder.write("Doc001.tif", "t");
    const int tfd = open(tif.c_str(), O_RDONLY);
    ASSERT_EQ(flock(tfd, LOCK_EX), 0);
    EXPECT_EQ(CheckOutputFiles(&dialog, folder.path().c_str(), "Doc", 1, FILETYPE_TIFF), OUTPUT_GO_ON);
    close(tfd);
    // Once released, the existing PDF goes through the overwrite question instead.
    close(fd);
    EXPECT_EQ(CheckOutputFiles(&dialog, folder.path().c_str(), "Doc", 1, FILETYPE_PDF), OUTPUT_GO_ON);
    // The single question is the one for the released PDF; neither file was asked about while it
    // was held.
    EXPECT_EQ(dialog.asked.size(), 1u);
    std::ifstream in(held);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "somebody's document");
}

TEST(CheckOutputFiles, LongFolderIsRefused) {
    Answers dialog;
    // With its slash the path has 193 characters. The result is the same OUTPUT_ABORTED that a
    // declined overwrite gives, not OUTPUT_REFUSED.
    const std::string folder = "/" + std::string(192, 'f');
    EXPECT_EQ(CheckOutputFiles(&dialog, folder.c_str(), "Doc", 1, FILETYPE_PDF), OUTPUT_ABORTED);
}

}  // namespace
