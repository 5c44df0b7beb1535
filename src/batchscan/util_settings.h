// The utility's settings (CUtilSettings) and their file "__utilInf.bin".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "run_folder.h"

namespace batchscan {

// The settings file: 392 bytes, little-endian 32-bit integers, NUL-ended texts.
namespace utilinf {
constexpr size_t kFileSize = 392;
constexpr size_t kSaveFolder = 0x000, kSaveFolderSize = 256;
constexpr size_t kNamePrefix = 0x100, kNamePrefixSize = 68;
constexpr size_t kNumbering = 0x144;
constexpr size_t kResolutionIndex = 0x148;
constexpr size_t kFileType = 0x14C;
constexpr size_t kCompression = 0x150;
constexpr size_t kPageSize = 0x154;
constexpr size_t kUnits = 0x158;
constexpr size_t kAutoSave = 0x15C;
constexpr size_t kLandscape = 0x160;
constexpr size_t kScanRange = 0x164;
constexpr size_t kMode = 0x168;
constexpr size_t kSaveDialogEachSession = 0x16C;
constexpr size_t kAreaLeft = 0x170;
constexpr size_t kAreaTop = 0x174;
constexpr size_t kAreaWidth = 0x178;
constexpr size_t kAreaHeight = 0x17C;
constexpr size_t kFolderReady = 0x180;
constexpr size_t kUsLocale = 0x184;
static_assert(kNamePrefix == kSaveFolder + kSaveFolderSize);
static_assert(kNumbering == kNamePrefix + kNamePrefixSize);
static_assert(kUsLocale + 4 == kFileSize);
constexpr const char* kFileName = "__utilInf.bin";
}  // namespace utilinf

// File types of the save settings.
enum UtilFileType : int { FILETYPE_BMP = 0, FILETYPE_MULTI_TIFF = 1, FILETYPE_TIFF = 2, FILETYPE_PDF = 3 };

constexpr int kSaveFolderChars = 256;
// The longest save folder the Save dialog and the save checks accept.
constexpr size_t kMaxSaveFolderLength = 100;
constexpr int kNamePrefixChars = 64;
constexpr int kMaxPrefixLength = 50;
constexpr int kTempFolderChars = 256;

// A file number above 9999 starts again at 1.
constexpr int WrapFileNumber(int n) { return n > 9999 ? n - 9999 : n; }

// True for a prefix that names a file inside the save folder: at most 50
// characters, no separator, no "..", not starting with a dot.
bool IsSafePrefix(const char* prefix);

// The output name of file number n: folder, '/', prefix, the number (three
// digits below 1000, four from 1000) and the extension of the file type.
std::string FormatOutputName(const std::string& folder, const std::string& prefix, int n, int fileType);

class CUtilSettings {
public:
    CUtilSettings();

    // Reads the settings file of the program's folder (or of programFolder
    // when given); defaults when it is missing, short or long. pageCount := 1.
    void Load(const std::string& programFolder = std::string());
    // Writes the settings file, replacing it in one step. False when it cannot be written.
    bool Save() const;

    // Chooses and makes the folder of the temporary page files; 1, or 0 after message 4009.
    int PrepareTempFolder();
    // Removes the temporary folder and its lock file when no page file is left in it (at the end of the program).
    void RemoveTempFolder();
    // tempFolder + "Doc" + n + ".bmp"; 0 for a null buffer, a negative n or a short buffer.
    int MakeTempPageName(char* buffer, size_t size, int n) const;
    std::string TempPageName(int n) const;
    // The save folder's output name of file number n for the file type; 0 as above.
    int MakeOutputName(char* buffer, size_t size, int n);
    std::string OutputName(int n);

    float GetResolution() const;
    void SetResolutionIndex(int index);
    bool SetSaveFolder(const char* folder);
    bool SetNamePrefix(const char* prefix);
    void NextPage();
    void PrevPage();
    void SetCurrentPage(int page);
    void SetPageCount(int count);

    const std::string& SettingsPath() const { return settingsPath_; }
    int FolderReady() const { return folderReady_; }

    char saveFolder[kSaveFolderChars];
    char namePrefix[kNamePrefixChars];
    int currentPage;
    int resolutionIndex;
    float xResolution, yResolution;
    int autoSave;
    int landscape;
    char tempFolder[kTempFolderChars];
    int usLocale;
    int showSourceUI;
    int scanSaved;
    int saveDialogEachSession;
    int mode;
    int twoSided;
    int fileType;
    int compression;
    int scanRange;
    int pagesToScan;
    int pageSize;
    int units;
    int areaLeft, areaTop, areaWidth, areaHeight;
    int numbering;
    int pageCount;

private:
    void SetDefaults(const std::string& programFolder);
    void ReadRecord(const uint8_t* record);

    std::string settingsPath_;
    // Shared by copies: the folder and its lock go with the last of them.
    std::shared_ptr<CRunFolder> runFolder_;
    int folderReady_ = 0;
};

// The user's country code as the telephone code of the user's region (1
// for the United States and Canada), from the locale variables.
int UserCountryCode();

// The folder where the settings file lives: the program's folder when the
// user can write there, else the user's configuration folder.
std::string SettingsFolder(const std::string& programFolder);

// The user's documents folder as xdg-user-dir reports it: XDG_DOCUMENTS_DIR of
// user-dirs.dirs, else of the environment, else ~/Documents; "" without a home.
std::string DocumentsFolder();

// The save folder a fresh installation starts with: the program's folder +
// "MyDocuments", or the user's documents folder when the program's folder
// cannot be written or that name is longer than a save folder may be.
std::string DefaultSaveFolder(const std::string& programFolder);

// The running program's folder, with its trailing '/'.
std::string ProgramFolder();

}  // namespace batchscan
