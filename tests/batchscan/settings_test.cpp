/*
 * Checks how the batch utility finds, reads, validates and writes its settings, using real files
 * in scratch folders. The fixture's tests let one CUtilSettings object save a record, often patch
 * some bytes of it, and load it into a fresh object, which plays the next run of the program. The
 * tests after them cover default folders, file names, accessor ranges and the temporary folder.
 * Locale, HOME, TMPDIR and the XDG variables steer the results and belong to the whole process, so
 * they are set through scoped objects, which must exist before the Load or PrepareTempFolder call
 * that depends on them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "save_checks.h"
#include "unusual_files.h"
#include "util_settings.h"
#include "utility_fixture.h"

namespace {

using batchscan::CUtilSettings;
namespace inf = batchscan::utilinf;

// A file that cannot be opened gives an empty vector, so the size is worth asserting before bytes
// are read at an offset.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncating matters when a shorter record replaces a longer one: no old tail may survive.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads four bytes, lowest first, whatever the byte order of the machine: 0F 27 00 00 gives 9999.
// The top byte is made unsigned before the shift, since a value of 128 or more would not fit an
// int. The caller must keep at + 3 inside the vector.
int32_t IntAt(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// The inverse of IntAt. Going through unsigned gives negative numbers their two's complement
// bytes, so -5 is stored as FB FF FF FF. The vector is not enlarged.
void PutInt(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

class SettingsFile : public ::testing::Test {
protected:
    // Load is given the program folder with its trailing separator.
    std::string Program() const { return program_.path() + "/"; }
    std::string File() const { return Program() + inf::kFileName; }

    // A valid record: what a run with these values writes.
    std::vector<uint8_t> ValidRecord() {
        CUtilSettings s;
        s.Load(Program());
        s.Save();
        CUtilSettings again;
        again.Load(Program());  // second run: folder-ready flag 1
        again.Save();
        // The record also stays on disk, so a later Load in the same test finds it unless the test
        // overwrites it.
        return ReadBytes(File());
    }

    qftest::TempFolder program_;
    // Pins a locale outside country code 1, so the default paper does not depend on the machine
    // that runs the tests.
    qftest::ScopedEnv locale_{"LC_ALL", "de_DE.UTF-8"};
};

TEST_F(SettingsFile, FirstRunHasDefaultsAndMakesTheDefaultFolder) {
    CUtilSettings s;
    s.Load(Program());
    EXPECT_EQ(std::string(s.saveFolder), Program() + "MyDocuments");
    // The first save must find it.
    struct stat st {};
    ASSERT_EQ(stat(s.saveFolder, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_STREQ(s.namePrefix, "Doc");
    EXPECT_EQ(s.resolutionIndex, 1);
    // Index 1, the default, stands for 400 dpi.
    EXPECT_FLOAT_EQ(s.xResolution, 400.0f);
    EXPECT_EQ(s.fileType, batchscan::FILETYPE_MULTI_TIFF);
    EXPECT_EQ(s.pageSize, 1);  // A4 outside country code 1
    EXPECT_EQ(s.usLocale, 0);
    EXPECT_EQ(s.areaWidth, 1640);
    EXPECT_EQ(s.areaHeight, 2260);
    EXPECT_EQ(s.numbering, 1);
    EXPECT_EQ(s.saveDialogEachSession, 1);
    EXPECT_EQ(s.pageCount, 1);
    EXPECT_EQ(s.currentPage, 1);
    EXPECT_EQ(s.SettingsPath(), File());
    ASSERT_TRUE(s.Save());
    const auto bytes = ReadBytes(File());
    ASSERT_EQ(bytes.size(), inf::kFileSize);
    EXPECT_EQ(IntAt(bytes, inf::kFolderReady), 1);
}

TEST_F(SettingsFile, CountryCodeOneGivesLetter) {
    // Replaces the fixture's German locale for this test. It has to come before Load, which picks
    // the default paper.
    qftest::ScopedEnv us("LC_ALL", "en_US.UTF-8");
    CUtilSettings s;
    s.Load(Program());
    EXPECT_EQ(s.pageSize, 3);
    EXPECT_EQ(s.usLocale, 1);
}

TEST_F(SettingsFile, FolderChosenInAnyRunIsKeptByTheNext) {
    {
        CUtilSettings first;
        first.Load(Program());
        first.SetSaveFolder("/elsewhere/first");
        first.Save();
    }
    CUtilSettings second;
    second.Load(Program());
    EXPECT_STREQ(second.saveFolder, "/elsewhere/first");
    // A file whose folder-ready flag is 0 still gives its folder.
    auto bytes = ReadBytes(File());
    // Only this integer changes; the folder text in the record stays as the first run wrote it.
    PutInt(bytes, inf::kFolderReady, 0);
    WriteBytes(File(), bytes);
    CUtilSettings third;
    third.Load(Program());
    EXPECT_STREQ(third.saveFolder, "/elsewhere/first");
    third.Save();
    // Saving puts the flag back to 1, so the patched 0 does not last beyond one run.
    EXPECT_EQ(IntAt(ReadBytes(File()), inf::kFolderReady), 1);
}

TEST_F(SettingsFile, RoundTripFieldByField) {
    ValidRecord();
    CUtilSettings s;
    s.Load(Program());
    s.SetSaveFolder("/data/scans");
    s.SetNamePrefix("Invoice_");
    // The values set here differ from the defaults, so a field lost on the way to the file would
    // come back as its default and be noticed.
    s.numbering = 9998;
    s.SetResolutionIndex(2);
    s.fileType = batchscan::FILETYPE_PDF;
    s.compression = 3;
    s.pageSize = 54;
    s.units = 1;
    s.autoSave = 1;
    s.landscape = 1;
    s.scanRange = 4;
    s.mode = 2;
    s.saveDialogEachSession = 0;
    s.areaLeft = 10;
    s.areaTop = 20;
    s.areaWidth = 1000;
    s.areaHeight = 1500;
    ASSERT_TRUE(s.Save());

    const auto b = ReadBytes(File());
    // The record is 256 bytes of folder, 68 of prefix and 17 integers of 4 bytes: 256 + 68 + 68 =
    // 392.
    ASSERT_EQ(b.size(), 392u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data()), "/data/scans");
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 0x100), "Invoice_");
    // Padding after the texts is zero, not what memory held.
    for (size_t i = std::strlen("/data/scans"); i < 256; ++i) ASSERT_EQ(b[i], 0) << i;
    // "Invoice_" takes 8 bytes from 0x100, and the prefix field runs up to the first integer at
    // 0x144.
    for (size_t i = 0x100 + 8; i < 0x144; ++i) ASSERT_EQ(b[i], 0) << i;
    // Offsets are written out as numbers here, not taken from the named constants, so a constant
    // that moved would be caught although Save and Load still agreed with each other.
    const std::pair<size_t, int32_t> fields[] = {
        {0x144, 9998}, {0x148, 2}, {0x14C, 3},  {0x150, 3},  {0x154, 54},   {0x158, 1},    {0x15C, 1},
        {0x160, 1},    {0x164, 4}, {0x168, 2},  {0x16C, 0},  {0x170, 10},   {0x174, 20},   {0x178, 1000},
        {0x17C, 1500}, {0x180, 1}, {0x184, 0}};
    for (const auto& [offset, value] : fields) EXPECT_EQ(IntAt(b, offset), value) << "offset " << offset;

    // A second object is needed: reading from the one that saved would only show what it held in
    // memory.
    CUtilSettings back;
    back.Load(Program());
    EXPECT_STREQ(back.saveFolder, "/data/scans");
    EXPECT_STREQ(back.namePrefix, "Invoice_");
    EXPECT_EQ(back.numbering, 9998);
    EXPECT_EQ(back.resolutionIndex, 2);
    EXPECT_FLOAT_EQ(back.yResolution, 300.0f);
    EXPECT_EQ(back.fileType, 3);
    EXPECT_EQ(back.compression, 3);
    EXPECT_EQ(back.pageSize, 54);
    EXPECT_EQ(back.units, 1);
    EXPECT_EQ(back.autoSave, 1);
    EXPECT_EQ(back.landscape, 1);
    EXPECT_EQ(back.scanRange, 4);
    EXPECT_EQ(back.mode, 2);
    EXPECT_EQ(back.saveDialogEachSession, 0);
    EXPECT_EQ(back.areaLeft, 10);
    EXPECT_EQ(back.areaHeight, 1500);
    EXPECT_EQ(back.pageCount, 1);
    // Written in one step: no scratch file stays beside it.
    EXPECT_EQ(batchtest::ListFolder(program_.path()), (std::vector<std::string>{"MyDocuments", inf::kFileName}));
}

TEST_F(SettingsFile, FileOfAnotherLengthIsIgnoredWhole) {
    auto record = ValidRecord();
    // A number that is valid but not the default, so it would show if a file of the wrong length
    // were used after all.
    PutInt(record, inf::kNumbering, 77);
    for (size_t length : {size_t{0}, size_t{391}, size_t{393}}) {
        auto bytes = record;
        // 391 loses the last byte and 393 gains a zero, so the files one byte either side of the
        // right length are covered along with the empty one.
        bytes.resize(length, 0);
        WriteBytes(File(), bytes);
        CUtilSettings s;
        s.Load(Program());
        EXPECT_EQ(s.numbering, 1) << length;
        EXPECT_EQ(std::string(s.saveFolder), Program() + "MyDocuments") << length;
    }
}

struct BadField {
    const char* name;
    size_t offset;
    int32_t value;
    // A pointer to the member lets one loop check a different field for each case.
    int CUtilSettings::*field;
    int fallback;
};

TEST_F(SettingsFile, EachBadFieldTakesItsDefault) {
    const auto record = ValidRecord();
    // Numbering runs from 1 to 9999, so 0 and 10000 are the nearest values outside it. The other
    // rows give each field a value it must refuse, together with the default expected in its
    // place.
    const BadField cases[] = {
        {"numbering zero", inf::kNumbering, 0, &CUtilSettings::numbering, 1},
        {"numbering past 9999", inf::kNumbering, 10000, &CUtilSettings::numbering, 1},
        {"resolution", inf::kResolutionIndex, 3, &CUtilSettings::resolutionIndex, 1},
        {"file type", inf::kFileType, -1, &CUtilSettings::fileType, 1},
        {"compression", inf::kCompression, 9, &CUtilSettings::compression, 0},
        {"page size", inf::kPageSize, 8, &CUtilSettings::pageSize, 1},
        {"units", inf::kUnits, 2, &CUtilSettings::units, 0},
        {"auto save", inf::kAutoSave, 5, &CUtilSettings::autoSave, 0},
        {"landscape", inf::kLandscape, -3, &CUtilSettings::landscape, 0},
        {"scan range", inf::kScanRange, 5, &CUtilSettings::scanRange, 0},
        {"mode", inf::kMode, 3, &CUtilSettings::mode, 0},
        {"save dialog", inf::kSaveDialogEachSession, 7, &CUtilSettings::saveDialogEachSession, 1},
        {"area width", inf::kAreaWidth, -5, &CUtilSettings::areaWidth, 1640},
        {"area left", inf::kAreaLeft, -1, &CUtilSettings::areaLeft, 0},
    };
    for (const BadField& c : cases) {
        auto bytes = record;
        PutInt(bytes, inf::kNumbering, 42);
        if (c.offset != inf::kNumbering) PutInt(bytes, inf::kMode, 1);
        // Written last so that it wins over the values just placed when the case is about
        // numbering or mode. For "numbering past 9999" the record first gets 42, then 10000, and
        // Load must answer 1.
        PutInt(bytes, c.offset, c.value);
        WriteBytes(File(), bytes);
        CUtilSettings s;
        s.Load(Program());
        EXPECT_EQ(s.*(c.field), c.fallback) << c.name;
        // The other fields still come from the file.
        if (c.offset != inf::kNumbering) {
            EXPECT_EQ(s.numbering, 42) << c.name;
        }
    }
}

TEST_F(SettingsFile, UnterminatedOrUnsafeTextsAreNotTaken) {
    auto record = ValidRecord();
    // Fills the whole field, so a reader that looked for the end of the text would run on into the
    // prefix.
    std::memset(record.data(), 'A', 256);  // folder without its NUL
    std::memset(record.data() + 0x100, 0, 68);
    // The 11 bytes are followed by zeros from the line above, so this text is properly ended and
    // is refused for its path parts alone.
    std::memcpy(record.data() + 0x100, "../../etc/x", 11);
    WriteBytes(File(), record);
    CUtilSettings s;
    s.Load(Program());
    EXPECT_EQ(std::string(s.saveFolder), Program() + "MyDocuments");
    EXPECT_STREQ(s.namePrefix, "Doc");

    // All 68 bytes are filled, so no end of text is left before the integers begin.
    std::memset(record.data() + 0x100, 'B', 68);  // prefix without its NUL
    WriteBytes(File(), record);
    CUtilSettings t;
    t.Load(Program());
    EXPECT_STREQ(t.namePrefix, "Doc");
}

TEST_F(SettingsFile, ReadOnlyProgramFolderKeepsSettingsInTheUsersFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    qftest::TempFolder config;
    qftest::ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
    // Without write permission no file can be created in the folder, which makes Load choose the
    // path under XDG_CONFIG_HOME.
    chmod(program_.path().c_str(), 0500);
    CUtilSettings s;
    s.Load(Program());
    EXPECT_EQ(s.SettingsPath(), config.path() + "/lumivueqf/" + inf::kFileName);
    EXPECT_TRUE(s.Save());
    // Given back before the test ends so the scratch folder can be removed; the settings path was
    // settled by Load and does not change with it.
    chmod(program_.path().c_str(), 0700);
    EXPECT_TRUE(batchtest::Exists(s.SettingsPath()));
}

TEST(UtilSettings, ReadOnlyProgramFolderSavesIntoTheUsersDocuments) {
    qftest::TempFolder home;
    qftest::ScopedEnv homeEnv("HOME", home.path());
    qftest::ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/.config");
    // Needed before the loop, which writes user-dirs.dirs into this folder.
    mkdir((home.path() + "/.config").c_str(), 0700);
    struct Case {
        std::string userDirs;  // user-dirs.dirs, "": none
        std::string environment;
        std::string expected;
    };
    const std::string scans = home.path() + "/scans";
    // Shows the order of precedence: an entry in user-dirs.dirs wins over the environment
    // variable, and the variable wins over Documents in the home folder. $HOME inside an entry is
    // expanded, and a relative path is passed over.
    const Case cases[] = {
        {"", "", home.path() + "/Documents"},
        {"", scans, scans},
        {"# xdg-user-dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", scans, home.path() + "/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"" + home.path() + "/Papers\"\n", "", home.path() + "/Papers"},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", "", home.path() + "/Documents"},
    };
    for (const Case& c : cases) {
        const std::string userDirs = home.path() + "/.config/user-dirs.dirs";
        // Removes the file of the case before, which would otherwise decide cases that are meant
        // to have none. In the first round there is nothing to remove.
        unlink(userDirs.c_str());
        if (!c.userDirs.empty()) WriteBytes(userDirs, std::vector<uint8_t>(c.userDirs.begin(), c.userDirs.end()));
        qftest::ScopedEnv documents("XDG_DOCUMENTS_DIR", c.environment);
        // Nobody, root included, makes files in /proc: an installation the user cannot write to.
        CUtilSettings s;
        s.Load("/proc/");
        EXPECT_EQ(std::string(s.saveFolder), c.expected) << c.userDirs << c.environment;
        // Load has to create the folder as well as name it, so that a first save finds it.
        EXPECT_TRUE(batchtest::Exists(c.expected)) << c.expected;
        EXPECT_EQ(s.SettingsPath(), home.path() + "/.config/lumivueqf/" + inf::kFileName);
    }
}

// A program installed a few folders deep gets a default Location that Save
// accepts: the user's documents once "MyDocuments" beside it would run past
// the 100 characters of a save folder.
TEST(UtilSettings, DeepProgramFolderSavesIntoTheUsersDocuments) {
    qftest::TempFolder home;
    qftest::ScopedEnv homeEnv("HOME", home.path());
    qftest::ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/.config");
    qftest::ScopedEnv documents("XDG_DOCUMENTS_DIR", "");
    qftest::TempFolder root;
    const std::string beside = "/MyDocuments";
    // 100 is the last length accepted and 101 the first refused; the others lie further off on
    // both sides.
    for (const size_t length : {size_t{99}, size_t{100}, size_t{101}, size_t{116}, size_t{200}}) {
        // A program folder whose "MyDocuments" runs to length characters.
        std::string program = root.path() + "/p" + std::to_string(length);
        // The lengths are unsigned, so the subtraction on the next line would wrap to a huge count
        // if the scratch path were already too long.
        ASSERT_LT(program.size() + beside.size() + 2, length);
        // program.size() is still the length before the append. If that is 30 and length is 100,
        // then 100 - 30 - 12 - 1 gives 57 letters, and 30 + 1 + 57 + 12 comes to 100 again.
        program += "/" + std::string(length - program.size() - beside.size() - 1, 'd');
        ASSERT_TRUE(std::filesystem::create_directories(program)) << program;
        ASSERT_EQ(program.size() + beside.size(), length);
        CUtilSettings s;
        s.Load(program + "/");
        const std::string expected = length <= 100 ? program + beside : home.path() + "/Documents";
        EXPECT_EQ(std::string(s.saveFolder), expected) << length;
        EXPECT_EQ(batchscan::CanWriteFolder(s.saveFolder), 1) << s.saveFolder;
        // A default stored by an earlier run that Save refuses is not taken back.
        ASSERT_TRUE(s.SetSaveFolder((program + beside).c_str()));
        ASSERT_TRUE(s.Save());
        CUtilSettings again;
        again.Load(program + "/");
        EXPECT_EQ(std::string(again.saveFolder), expected) << length;
    }
}

TEST(UtilSettings, NamesOfPagesAndOutputFiles) {
    CUtilSettings s;
    // The page name is appended directly, so the temporary folder must end with a separator.
    std::snprintf(s.tempFolder, sizeof s.tempFolder, "/tmp/run.x/");
    s.SetSaveFolder("/data/out//");
    s.SetNamePrefix("Doc");
    EXPECT_EQ(s.TempPageName(12), "/tmp/run.x/Doc12.bmp");
    char small[8];
    // "/tmp/run.x/Doc1.bmp" has 19 characters and cannot fit in 8, so the answer is 0. A null
    // buffer and a negative page number give the same answer.
    EXPECT_EQ(s.MakeTempPageName(small, sizeof small, 1), 0);
    EXPECT_EQ(s.MakeTempPageName(nullptr, 10, 1), 0);
    EXPECT_EQ(s.MakeTempPageName(small, sizeof small, -1), 0);

    // Numbers are padded to at least three digits and never cut: 7 becomes 007 and 1234 stays
    // whole. File types 1 and 2 share the extension tif.
    const struct {
        int fileType;
        int n;
        const char* name;
    } names[] = {{0, 7, "/data/out/Doc007.bmp"},   {1, 7, "/data/out/Doc007.tif"}, {2, 1234, "/data/out/Doc1234.tif"},
                 {3, 999, "/data/out/Doc999.pdf"}, {3, 1000, "/data/out/Doc1000.pdf"}};
    for (const auto& c : names) {
        s.fileType = c.fileType;
        EXPECT_EQ(s.OutputName(c.n), c.name);
    }
    EXPECT_STREQ(s.saveFolder, "/data/out");  // the stored folder loses its trailing separators
    char buffer[64];
    EXPECT_EQ(s.MakeOutputName(buffer, sizeof buffer, -1), 0);
    EXPECT_EQ(s.MakeOutputName(nullptr, 64, 1), 0);
}

TEST(UtilSettings, AccessorsKeepTheirRanges) {
    CUtilSettings s;
    // A count below 1 is raised to 1.
    s.SetPageCount(0);
    EXPECT_EQ(s.pageCount, 1);
    s.SetPageCount(3);
    // From page 1 the three calls give 2, 3 and 3: the last page is a stop, not a wrap.
    s.NextPage();
    s.NextPage();
    s.NextPage();
    EXPECT_EQ(s.currentPage, 3);
    s.PrevPage();
    EXPECT_EQ(s.currentPage, 2);
    // 9 is cut to the last page, 3, while 0 below is ignored: raised to the nearest page it would
    // have given 1.
    s.SetCurrentPage(9);
    EXPECT_EQ(s.currentPage, 3);
    s.SetCurrentPage(0);
    EXPECT_EQ(s.currentPage, 3);
    // The longest prefix accepted has 50 characters and the longest folder 255, which with its NUL
    // fills the 256 bytes of the record.
    EXPECT_FALSE(s.SetNamePrefix(std::string(51, 'x').c_str()));
    EXPECT_TRUE(s.SetNamePrefix(std::string(50, 'x').c_str()));
    EXPECT_FALSE(s.SetSaveFolder(std::string(256, 'f').c_str()));
    EXPECT_TRUE(s.SetSaveFolder(std::string(255, 'f').c_str()));
    for (auto [index, dpi] : {std::pair{0, 200.0f}, {1, 400.0f}, {2, 300.0f}}) {
        s.SetResolutionIndex(index);
        EXPECT_FLOAT_EQ(s.GetResolution(), dpi);
    }
    // Numbers go round in a cycle of 9999 with no zero in it, so 10000 gives 1 and 10001 gives 2.
    EXPECT_EQ(batchscan::WrapFileNumber(10000), 1);
    EXPECT_EQ(batchscan::WrapFileNumber(10001), 2);
    EXPECT_EQ(batchscan::WrapFileNumber(9999), 9999);
}

TEST(UtilSettings, TemporaryFolderIsPrivateToTheRun) {
    qftest::TempFolder temp;
    qftest::ScopedEnv tmpdir("TMPDIR", temp.path());
    batchtest::MessageRecorder messages;
    // Two objects in one process, so a folder name built from the process number alone would
    // collide here.
    CUtilSettings a, b;
    ASSERT_EQ(a.PrepareTempFolder(), 1);
    ASSERT_EQ(b.PrepareTempFolder(), 1);
    const std::string folder = a.tempFolder;
    // rfind with position 0 matches only at the very start, so this asks whether the path begins
    // with the TMPDIR folder.
    EXPECT_EQ(folder.rfind(temp.path() + "/", 0), 0u) << folder;
    EXPECT_EQ(folder.back(), '/');
    EXPECT_NE(folder, std::string(b.tempFolder));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Only the owner may enter, list or write the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    a.RemoveTempFolder();
    b.RemoveTempFolder();
    EXPECT_FALSE(batchtest::Exists(folder));
    EXPECT_TRUE(messages.shown.empty());
}

TEST(UtilSettings, TemporaryPathInsideTheCurrentFolderMovesToTheWindowsFolder) {
    qftest::TempFolder windows;
    qftest::ScopedEnv windowsDir("QF_WINDOWS_DIR", windows.path());
    char current[4096];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    // The test never creates "scratch". Lying below the current folder is what sends the path
    // elsewhere; a missing TMPDIR outside it ends in a message, as the next test shows.
    qftest::ScopedEnv tmpdir("TMPDIR", std::string(current) + "/scratch");
    batchtest::MessageRecorder messages;
    CUtilSettings s;
    ASSERT_EQ(s.PrepareTempFolder(), 1);
    EXPECT_EQ(std::string(s.tempFolder).rfind(windows.path() + "/temp/batchscan-", 0), 0u) << s.tempFolder;
    s.RemoveTempFolder();
}

TEST(UtilSettings, NoTemporaryFolderShowsMessage4009) {
    qftest::TempFolder temp;
    // Names a folder that is never created, so no temporary folder can be made below it.
    qftest::ScopedEnv tmpdir("TMPDIR", temp.path() + "/missing");
    batchtest::MessageRecorder messages;
    CUtilSettings s;
    EXPECT_EQ(s.PrepareTempFolder(), 0);
    EXPECT_TRUE(messages.Showed(batchscan::MSG_NO_TEMP_FOLDER));
}

}  // namespace

namespace {

// The settings file and the user's user-dirs.dirs, damaged or no regular
// file: the utility starts at once with what it would take without them (in
// a child, so a read that waits for ever or crashes fails the case only).
TEST(UtilSettings, UnusualSettingsAndUserDirsFilesAreReadAtOnce) {
    qftest::TempFolder home, program, sounds;
    qftest::ScopedEnv homeEnv("HOME", home.path());
    qftest::ScopedEnv config("XDG_CONFIG_HOME", home.path() + "/.config");
    qftest::ScopedEnv documents("XDG_DOCUMENTS_DIR", "");
    mkdir((home.path() + "/.config").c_str(), 0700);
    std::string userDirs = "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    // The long comment line gives the damaging cases a body to spoil behind the entry that
    // matters.
    userDirs += std::string(4096, '#') + "\n";
    const std::string soundUserDirs = sounds.write("user-dirs.dirs", userDirs);
    std::string soundSettings;
    {
        // A record from a real Save serves as the undamaged sample. The inner block closes both
        // streams, so the copy is fully written before a case reads it.
        CUtilSettings s;
        s.Load(program.path() + "/");
        ASSERT_TRUE(s.Save());
        soundSettings = sounds.file("settings");
        std::ifstream in(s.SettingsPath(), std::ios::binary);
        std::ofstream out(soundSettings, std::ios::binary);
        out << in.rdbuf();
    }
    for (const qftest::UnusualFileCase& c : qftest::UnusualFiles()) {
        SCOPED_TRACE(c.name);
        // These two kinds are still ordinary files with a readable first line, so the Papers entry
        // counts; the other kinds fall back to Documents.
        const bool regular = c.kind == qftest::UnusualFile::ZeroedBody || c.kind == qftest::UnusualFile::RandomBody;
        const std::string settings = program.path() + "/" + inf::kFileName;
        const std::string dirs = home.path() + "/.config/user-dirs.dirs";
        // The case before may have left something other than a plain file under this name, and
        // remove_all clears a folder too.
        std::filesystem::remove_all(settings);
        std::filesystem::remove_all(dirs);
        ASSERT_TRUE(qftest::MakeUnusualFile(settings, c.kind, soundSettings));
        ASSERT_TRUE(qftest::MakeUnusualFile(dirs, c.kind, soundUserDirs));
        const qftest::ChildOutcome outcome = qftest::RunInChild([&program] {
            CUtilSettings fromProgram, fromDocuments;
            fromProgram.Load(program.path() + "/");
            // /proc takes no new files, so this object has to look up the user's documents and
            // thereby reads the user-dirs.dirs under test.
            fromDocuments.Load("/proc/");
            return std::string(fromProgram.saveFolder) + "\n" + fromDocuments.saveFolder;
        });
        // Checked before the answer, which means nothing if the child crashed or never came back.
        ASSERT_TRUE(outcome.returned) << outcome.ended;
        EXPECT_EQ(outcome.answer, program.path() + "/MyDocuments\n" + home.path() + (regular ? "/Papers" : "/Documents"));
    }
}

}  // namespace
