/*
 * Holds the scan and save settings and keeps them on disk as a binary record of fixed size. Load
 * sets defaults, makes the default save folder, works out the settings path and then takes over
 * the stored fields that pass their checks. Save writes the record back and needs the path that
 * Load sets. PrepareTempFolder makes this run's folder for page images and has to succeed before
 * temporary page names are asked for. MakeOutputName builds the names of saved files from folder,
 * prefix, number and file type.
 */
#include "util_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "regular_file.h"
#include "utility_strings.h"
#include "win32/files.h"
#include "win32/locale.h"
#include "win32/module.h"
#include "win32/msgbox.h"

namespace batchscan {

namespace {

constexpr int kDefaultAreaWidth = 1640;
constexpr int kDefaultAreaHeight = 2260;
// The largest value ReadRecord takes for each of the four area numbers.
constexpr int kMaxArea = 100000;
// Paper-size codes of the Page Size list and the size table.
constexpr int kPageSizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 54};

// Reads four bytes with the lowest first, so the file means the same on any processor: 90 01 00 00
// in hex gives 400. The bytes are widened to unsigned before the shift, since shifting a high byte
// into the sign bit of an int is best avoided. The caller must keep offset + 4 within the record.
int32_t GetInt(const uint8_t* record, size_t offset) {
    const uint8_t* p = record + offset;
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The inverse of GetInt, with the same byte order; the two must change together.
void PutInt(uint8_t* record, size_t offset, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    uint8_t* p = record + offset;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// A field outside its range takes its default.
int Ranged(int32_t value, int low, int high, int fallback) { return value >= low && value <= high ? value : fallback; }

bool KnownPageSize(int code) {
    for (int known : kPageSizes)
        if (known == code) return true;
    return false;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Copies the whole text or nothing: a text that does not fit with its terminator leaves out
// unchanged. The rest of out is zeroed, so no old characters remain behind a shorter text. The
// text must not lie inside out, because out is cleared before the copy.
bool CopyText(char* out, size_t outSize, const char* text) {
    const size_t length = std::strlen(text);
    if (length >= outSize) return false;
    std::memset(out, 0, outSize);
    std::memcpy(out, text, length);
    return true;
}

// A file can be made in the folder: tried, since the permission bits alone
// do not tell (root passes them, a read-only mount or /proc does not).
bool FolderWritable(const std::string& folder) {
    std::string probe = folder;
    if (probe.empty()) return false;
    if (probe.back() != '/') probe += '/';
    probe += ".__w_XXXXXX";
    // mkstemp replaces the six X in place with a unique ending, so no existing file is touched and
    // probe then holds the name to unlink.
    const int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

// Creates each level in turn: "/a/b" first makes "/a/" and then "/a/b". The leading slash is
// skipped, and a trailing one does no harm. New levels get the given mode, less the umask.
bool MakeFolders(const std::string& path, mode_t mode = 0700) {
    std::string partial;
    for (size_t i = 0; i < path.size(); ++i) {
        partial += path[i];
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
            if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
    }
    // EEXIST is also reported when a plain file has the name, so the final stat decides whether
    // the path really is a folder. An empty path fails here too.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home == '/' ? std::string(home) : std::string();
}

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config; "" when
// neither is an absolute path.
std::string ConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return config;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

// XDG_DOCUMENTS_DIR of the user's user-dirs.dirs: "$HOME/..." or an absolute
// path in double quotes, as xdg-user-dirs writes it; "" when there is none.
std::string DocumentsFromUserDirs(const std::string& home) {
    const std::string config = ConfigHome();
    if (config.empty()) return std::string();
    std::string text, why;
    if (!qffile::ReadRegularFile(config + "/user-dirs.dirs", qffile::kProfileLimit, &text, &why))
        return std::string();
    std::istringstream in(text);
    std::string line, found;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        const size_t from = start + key.size();
        const size_t end = line.find('"', from);
        if (end == std::string::npos) continue;
        std::string value = line.substr(from, end - from);
        // The character after $HOME must be a slash or the end, so a variable such as $HOMEDIR is
        // not mistaken for it. With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs".
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            if (home.empty()) continue;
            value = home + value.substr(5);
        }
        // The last assignment counts, as when the shell reads the file.
        if (!value.empty() && value[0] == '/') found = value;
    }
    return found;
}

}  // namespace

// Tries the user-dirs file, then the environment variable, then Documents under the home folder.
// Trailing slashes are cut, but a lone "/" stays. The result is empty when none of the three gives
// a path, and the folder need not exist.
std::string DocumentsFolder() {
    const std::string home = HomeFolder();
    std::string folder = DocumentsFromUserDirs(home);
    if (folder.empty()) {
        const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
        if (documents && *documents == '/') folder = documents;
    }
    if (folder.empty() && !home.empty()) folder = home + "/Documents";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The name is appended directly, so programFolder must end with a separator. An empty one, as the
// constructor passes, gives the relative "MyDocuments" without touching the disk. The documents
// folder is used only if it meets the length limit itself; otherwise the folder beside the program
// is returned after all.
std::string DefaultSaveFolder(const std::string& programFolder) {
    const std::string beside = programFolder + "MyDocuments";
    // An installation the user cannot write to, or one so deep that Save would
    // refuse its folder, saves into the user's documents.
    if (!programFolder.empty() && (beside.size() > kMaxSaveFolderLength || !FolderWritable(programFolder))) {
        const std::string documents = DocumentsFolder();
        if (!documents.empty() && documents.size() <= kMaxSaveFolderLength) return documents;
    }
    return beside;
}

// Tests that the prefix stays a plain part of a file name: within the length limit, no leading
// dot, no "..", no separator of either kind. An empty prefix passes, null does not.
bool IsSafePrefix(const char* prefix) {
    if (!prefix) return false;
    const size_t length = std::strlen(prefix);
    if (length > static_cast<size_t>(kMaxPrefixLength)) return false;
    if (prefix[0] == '.') return false;
    if (std::strstr(prefix, "..")) return false;
    for (const char* p = prefix; *p; ++p) {
        if (IsSeparator(*p)) return false;
    }
    return true;
}

// The number has at least three digits: prefix "Doc" with 7 and FILETYPE_PDF gives "Doc007.pdf",
// while 1234 gives "Doc1234.pdf". Both TIFF types, and any unknown one, end in "tif". The folder's
// trailing separators are cut first so that one slash joins the parts.
std::string FormatOutputName(const std::string& folder, const std::string& prefix, int n, int fileType) {
    const char* extension = "tif";
    if (fileType == FILETYPE_BMP) extension = "bmp";
    if (fileType == FILETYPE_PDF) extension = "pdf";
    char number[32];
    std::snprintf(number, sizeof number, n < 1000 ? "%03d" : "%04d", n);
    std::string base = folder;
    while (base.size() > 1 && IsSeparator(base.back())) base.pop_back();
    return base + "/" + prefix + number + "." + extension;
}

int UserCountryCode() { return QfUserCountryCode(); }

std::string ProgramFolder() {
    char path[4096] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length that fills the buffer means the path was cut off, so it is dropped and the result
    // falls back to "./". The result ends with a separator in each case, which the callers that
    // append names rely on.
    std::string folder(path, length < sizeof path ? length : 0);
    const size_t slash = folder.find_last_of("/\\");
    return slash == std::string::npos ? std::string("./") : folder.substr(0, slash + 1);
}

// Settings stay beside the program when a file can be made there, else they go to the user's
// configuration folder. The result of MakeFolders is not checked: if it fails, opening or writing
// the settings file fails later. The returned path needs its trailing slash because Load appends
// the file name directly.
std::string SettingsFolder(const std::string& programFolder) {
    if (FolderWritable(programFolder)) return programFolder;
    const std::string base = ConfigHome();
    if (base.empty()) return programFolder;
    const std::string folder = base + "/lumivueqf/";
    MakeFolders(folder);
    return folder;
}

CUtilSettings::CUtilSettings() { SetDefaults(std::string()); }

void CUtilSettings::SetDefaults(const std::string& programFolder) {
    std::memset(saveFolder, 0, sizeof saveFolder);
    std::memset(namePrefix, 0, sizeof namePrefix);
    std::memset(tempFolder, 0, sizeof tempFolder);
    CopyText(saveFolder, sizeof saveFolder, DefaultSaveFolder(programFolder).c_str());
    CopyText(namePrefix, sizeof namePrefix, "Doc");
    currentPage = 1;
    resolutionIndex = 1;
    // Derived from resolutionIndex, so it has to follow that assignment; index 1 gives 400.
    xResolution = yResolution = GetResolution();
    autoSave = 0;
    landscape = 0;
    usLocale = UserCountryCode() == 1 ? 1 : 0;
    showSourceUI = 0;
    scanSaved = 1;
    saveDialogEachSession = 1;
    mode = 0;
    twoSided = 0;
    fileType = FILETYPE_MULTI_TIFF;
    compression = 0;
    scanRange = 0;
    pagesToScan = 1;
    // Depends on usLocale, which must be set before it.
    pageSize = usLocale ? 3 : 1;
    units = 0;
    areaLeft = 0;
    areaTop = 0;
    areaWidth = kDefaultAreaWidth;
    areaHeight = kDefaultAreaHeight;
    numbering = 1;
    pageCount = 1;
    folderReady_ = 0;
}

// Expects SetDefaults to have run, since a refused folder, prefix, page size or area leaves the
// member as it was. The other numbers take the fallback given to Ranged, for example a numbering
// of 0 or 10000 becomes 1.
void CUtilSettings::ReadRecord(const uint8_t* record) {
    using namespace utilinf;
    // Every field is checked on its own: a bad one keeps its default. The
    // stored folder counts whatever the folder-ready flag says, so a folder
    // chosen in the first run is not forgotten.
    const char* folder = reinterpret_cast<const char*>(record + kSaveFolder);
    const size_t length = strnlen(folder, kSaveFolderSize);
    // A folder Save refuses (a default of an older run) is not taken back.
    if (length > 0 && length <= kMaxSaveFolderLength) CopyText(saveFolder, sizeof saveFolder, folder);

    // The extra zero byte ends the copy even if the stored field has no terminator. Such a full
    // field is refused by the length test that follows.
    char prefix[kNamePrefixSize + 1] = {};
    std::memcpy(prefix, record + kNamePrefix, kNamePrefixSize);
    if (strnlen(reinterpret_cast<const char*>(record + kNamePrefix), kNamePrefixSize) < kNamePrefixSize &&
        IsSafePrefix(prefix)) {
        CopyText(namePrefix, sizeof namePrefix, prefix);
    }

    numbering = Ranged(GetInt(record, kNumbering), 1, 9999, 1);
    resolutionIndex = Ranged(GetInt(record, kResolutionIndex), 0, 2, 1);
    fileType = Ranged(GetInt(record, kFileType), 0, 3, FILETYPE_MULTI_TIFF);
    compression = Ranged(GetInt(record, kCompression), 0, 3, 0);
    const int size = GetInt(record, kPageSize);
    if (KnownPageSize(size)) pageSize = size;
    units = Ranged(GetInt(record, kUnits), 0, 1, 0);
    autoSave = Ranged(GetInt(record, kAutoSave), 0, 1, 0);
    landscape = Ranged(GetInt(record, kLandscape), 0, 1, 0);
    scanRange = Ranged(GetInt(record, kScanRange), 0, 4, 0);
    mode = Ranged(GetInt(record, kMode), 0, 2, 0);
    saveDialogEachSession = Ranged(GetInt(record, kSaveDialogEachSession), 0, 1, 1);
    const int left = GetInt(record, kAreaLeft), top = GetInt(record, kAreaTop);
    const int width = GetInt(record, kAreaWidth), height = GetInt(record, kAreaHeight);
    // The four numbers count as one rectangle: if one is out of range, none is taken. A width of
    // 1640 with a height of 0 therefore leaves the whole default area.
    if (left >= 0 && top >= 0 && width > 0 && height > 0 && left <= kMaxArea && top <= kMaxArea &&
        width <= kMaxArea && height <= kMaxArea) {
        areaLeft = left;
        areaTop = top;
        areaWidth = width;
        areaHeight = height;
    }
    // The resolutions are not stored; they are worked out again from the index just read.
    xResolution = yResolution = GetResolution();
}

// The defaults are set and settingsPath_ is known before the file is opened, so after any early
// return the object is usable and Save can write a first file. A symbolic link at the path is not
// followed.
void CUtilSettings::Load(const std::string& programFolderIn) {
    const std::string programFolder = programFolderIn.empty() ? ProgramFolder() : programFolderIn;
    SetDefaults(programFolder);
    // The default folder exists before the first save, whatever the file holds.
    folderReady_ = MakeFolders(saveFolder, 0755) ? 1 : 0;
    settingsPath_ = SettingsFolder(programFolder) + utilinf::kFileName;

    uint8_t record[utilinf::kFileSize + 1] = {};
    // The open never waits (a FIFO); only a regular file holds settings.
    const int fd = open(settingsPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat status{};
    // O_NONBLOCK was needed only for the open. It is cleared once the file is known to be a
    // regular one, so the reads below behave normally.
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return;
    }
    size_t got = 0;
    // One byte more than the record shows a file that is too long.
    while (got < sizeof record) {
        const ssize_t n = read(fd, record + got, sizeof record - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Only a record of exactly the right size is used; a shorter or longer file leaves all
    // defaults in place.
    if (got != utilinf::kFileSize) return;
    ReadRecord(record);
    pageCount = 1;
}

// Writes the fields ReadRecord takes back, plus the folder-ready flag and the locale, which it
// does not read. Members without a slot, such as twoSided and pagesToScan, start from their
// defaults in each run.
bool CUtilSettings::Save() const {
    using namespace utilinf;
    if (settingsPath_.empty()) return false;
    uint8_t record[kFileSize] = {};
    // At most one byte less than the field is copied into the zeroed record, so the stored folder
    // keeps its terminator.
    std::memcpy(record + kSaveFolder, saveFolder, strnlen(saveFolder, kSaveFolderSize - 1));
    std::memcpy(record + kNamePrefix, namePrefix, strnlen(namePrefix, kNamePrefixChars - 1));
    PutInt(record, kNumbering, numbering);
    PutInt(record, kResolutionIndex, resolutionIndex);
    PutInt(record, kFileType, fileType);
    PutInt(record, kCompression, compression);
    PutInt(record, kPageSize, pageSize);
    PutInt(record, kUnits, units);
    PutInt(record, kAutoSave, autoSave);
    PutInt(record, kLandscape, landscape);
    PutInt(record, kScanRange, scanRange);
    PutInt(record, kMode, mode);
    PutInt(record, kSaveDialogEachSession, saveDialogEachSession);
    PutInt(record, kAreaLeft, areaLeft);
    PutInt(record, kAreaTop, areaTop);
    PutInt(record, kAreaWidth, areaWidth);
    PutInt(record, kAreaHeight, areaHeight);
    PutInt(record, kFolderReady, folderReady_);
    PutInt(record, kUsLocale, usLocale);

    // A crash never leaves a torn settings file: a full copy replaces it.
    std::string temp = settingsPath_ + ".XXXXXX";
    // The temporary file is made next to the settings file because rename replaces a file in one
    // step only within the same file system.
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    size_t written = 0;
    while (written < kFileSize) {
        const ssize_t n = write(fd, record + written, kFileSize - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on an incomplete file. On failure the old settings stay and the copy is removed.
    const bool ok = written == kFileSize && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(temp.c_str(), settingsPath_.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Returns 1 with tempFolder set and ending in a slash, or 0 after a message with tempFolder empty.
// The system's temporary folder is used unless its path contains the current or the Windows
// folder, in which case "temp" under the Windows folder takes its place.
int CUtilSettings::PrepareTempFolder() {
    std::memset(tempFolder, 0, sizeof tempFolder);
    char current[kTempFolderChars] = {};
    char windows[kTempFolderChars] = {};
    if (!getcwd(current, sizeof current)) current[0] = 0;
    GetWindowsDirectoryA(windows, sizeof windows);
    char systemTemp[kTempFolderChars] = {};
    if (GetTempPathA(sizeof systemTemp, systemTemp) == 0 || !systemTemp[0]) {
        ShowUtilMessage(nullptr, MSG_NO_TEMP_FOLDER, MB_ICONEXCLAMATION);
        return 0;
    }
    std::string base = systemTemp;
    // A current folder of "/" is left out, since each absolute path contains it and the test would
    // then always succeed. The Windows folder is treated likewise.
    const bool insideCurrent = current[0] && std::strcmp(current, "/") != 0 && base.find(current) != std::string::npos;
    const bool insideWindows = windows[0] && std::strcmp(windows, "/") != 0 && base.find(windows) != std::string::npos;
    if (insideCurrent || insideWindows) {
        base = std::string(windows) + "/temp/";
        if (mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) {
            ShowUtilMessage(nullptr, MSG_NO_TEMP_FOLDER, MB_ICONEXCLAMATION);
            return 0;
        }
    }
    if (base.back() != '/') base += '/';
    // What runs that did not end in order left here goes first.
    RemoveDeadRunFolders(base);
    // A private folder of this run: nobody else can plant or read page files there.
    auto folder = std::make_shared<CRunFolder>();
    // The length is tested before the folder is made, so that a path too long for tempFolder
    // leaves nothing on the disk.
    if (base.size() + std::strlen(kRunFolderPrefix) + 8 >= sizeof tempFolder || !folder->Make(base)) {
        ShowUtilMessage(nullptr, MSG_NO_TEMP_FOLDER, MB_ICONEXCLAMATION);
        return 0;
    }
    runFolder_ = folder;
    CopyText(tempFolder, sizeof tempFolder, (folder->Path() + "/").c_str());
    return 1;
}

// Can be called repeatedly or without a prepared folder; once runFolder_ is reset, nothing more is
// removed.
void CUtilSettings::RemoveTempFolder() {
    if (runFolder_) runFolder_->Remove();
    runFolder_.reset();
}

// tempFolder already ends in a slash, so page 3 becomes "Doc3.bmp" inside it. The stem is fixed
// and does not follow the user's prefix. A name that does not fit returns 0, and the buffer then
// holds a cut-off text that must not be used.
int CUtilSettings::MakeTempPageName(char* buffer, size_t size, int n) const {
    if (!buffer || n < 0) return 0;
    const int length = std::snprintf(buffer, size, "%s%s%d.bmp", tempFolder, "Doc", n);
    return length > 0 && static_cast<size_t>(length) < size ? 1 : 0;
}

std::string CUtilSettings::TempPageName(int n) const {
    char buffer[kTempFolderChars + 32];
    return MakeTempPageName(buffer, sizeof buffer, n) ? std::string(buffer) : std::string();
}

// Not const, because it also shortens saveFolder. The buffer is written only when the name and its
// terminator fit, so on a return of 0 it is unchanged.
int CUtilSettings::MakeOutputName(char* buffer, size_t size, int n) {
    if (!buffer || n < 0) return 0;
    // The stored folder loses its trailing separator for good.
    size_t length = strnlen(saveFolder, sizeof saveFolder - 1);
    while (length > 1 && IsSeparator(saveFolder[length - 1])) saveFolder[--length] = 0;
    const std::string name = FormatOutputName(saveFolder, namePrefix, n, fileType);
    if (name.size() >= size) return 0;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 1;
}

std::string CUtilSettings::OutputName(int n) {
    char buffer[kSaveFolderChars + kNamePrefixChars + 32];
    return MakeOutputName(buffer, sizeof buffer, n) ? std::string(buffer) : std::string();
}

// The values do not rise with the index: 0 is 200, 1 is 400 and 2 is 300.
float CUtilSettings::GetResolution() const {
    if (resolutionIndex == 1) return 400.0f;
    if (resolutionIndex == 2) return 300.0f;
    return 200.0f;
}

// Keeps index and resolutions in step; setting resolutionIndex directly would leave the old
// resolutions. An index outside 0 to 2 is ignored.
void CUtilSettings::SetResolutionIndex(int index) {
    if (index < 0 || index > 2) return;
    resolutionIndex = index;
    xResolution = yResolution = GetResolution();
}

bool CUtilSettings::SetSaveFolder(const char* folder) {
    if (!folder || std::strlen(folder) >= sizeof saveFolder) return false;
    return CopyText(saveFolder, sizeof saveFolder, folder);
}

// Checks only the length. Forbidden characters are not looked for, so a caller with typed text has
// to test it beforehand.
bool CUtilSettings::SetNamePrefix(const char* prefix) {
    if (!prefix || std::strlen(prefix) > static_cast<size_t>(kMaxPrefixLength)) return false;
    return CopyText(namePrefix, sizeof namePrefix, prefix);
}

void CUtilSettings::NextPage() {
    if (currentPage < pageCount) ++currentPage;
}

void CUtilSettings::PrevPage() {
    if (currentPage > 1) --currentPage;
}

// A page outside the range selects the last one: with 5 pages, both 0 and 9 give 5.
void CUtilSettings::SetCurrentPage(int page) { currentPage = page >= 1 && page <= pageCount ? page : pageCount; }

// Counts below 1 are ignored, so the fallback of SetCurrentPage stays a valid page number.
// currentPage is not adjusted here.
void CUtilSettings::SetPageCount(int count) {
    if (count >= 1) pageCount = count;
}

}  // namespace batchscan
