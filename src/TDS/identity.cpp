/*
 * Derives a registry key from the name of the folder holding the module, loads it into a value
 * list and fills a TWAIN identity from that list. EnsureIdentityDefaults has to run before
 * FillIdentity, which only reads what the list holds by then. When the key is missing, built-in
 * texts and the module's own folder take its place.
 */
#include "identity.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "win32/registry.h"

namespace scands {

namespace {

// Indexed by StringId, so the order here must match that enum.
constexpr std::array<const char*, 5> kStringTable = {
    "Orvane Incorporation",  // kStrManufacturer
    "TWAIN Scanners",        // kStrProductFamily
    "QF90",                  // kStrProductName
    "1.00 Jan,2000",         // kStrVersionInfo
    "QF90",                  // kStrDeviceName
};

constexpr char kSeparator = '/';

// A text fits a TW_STR32 with its terminator.
constexpr size_t kMaxText = sizeof(TW_STR32) - 1;

// A longer text is cut, so that a long registry value still leaves the
// source visible to every source manager.
void CopyText(const std::string& text, TW_STR32& field) {
    // The field is cleared first, so a short text leaves zeros behind it and a cut one still ends
    // in a zero byte.
    const size_t length = std::min(text.size(), kMaxText);
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), length);
}

}  // namespace

const char* LoadModuleString(StringId id) { return kStringTable[id]; }

// "/opt/qf90/scands.ds" gives the folder "/opt/qf90" and the name "qf90".
bool SplitModuleFolder(const std::string& modulePath, std::string* folder, std::string* folderName) {
    const size_t fileCut = modulePath.rfind(kSeparator);
    // A file directly below the root is refused here; with fileCut at 0 the next search would
    // start from a wrapped position.
    if (fileCut == std::string::npos || fileCut == 0) return false;
    const size_t nameCut = modulePath.rfind(kSeparator, fileCut - 1);
    if (nameCut == std::string::npos) return false;
    *folder = modulePath.substr(0, fileCut);
    *folderName = modulePath.substr(nameCut + 1, fileCut - nameCut - 1);
    return true;
}

std::string IdentityKeyName(const std::string& modulePath) {
    std::string folder, folderName;
    // When the path cannot be split, folderName stays empty and the key text ends in a backslash.
    SplitModuleFolder(modulePath, &folder, &folderName);
    return std::string("HKEY_LOCAL_MACHINE\\Software\\") + kRootKey + "\\" + kIdentityKey + "\\" + folderName;
}

bool EnsureIdentityDefaults(CRegValueList& list, const std::string& modulePath) {
    std::string folder, folderName;
    if (!SplitModuleFolder(modulePath, &folder, &folderName)) return false;
    const bool found = list.Load(kRootKey, kIdentityKey, folderName.c_str(), HKEY_LOCAL_MACHINE) >= 0;
    if (!found) {
        list.Get("VersionInfo")->SetString(LoadModuleString(kStrVersionInfo), 2);
        list.Get("Manufacturer")->SetString(LoadModuleString(kStrManufacturer), 2);
        list.Get("ProductFamily")->SetString(LoadModuleString(kStrProductFamily), 2);
        list.Get("ProductName")->SetString(LoadModuleString(kStrProductName), 2);
        list.Get("DeviceName")->SetString(LoadModuleString(kStrDeviceName), 2);
        list.Get("InstallDirectory")->SetString(folder.c_str(), 2);
    }
    // A key that exists but has no InstallDirectory, or an empty one, gets the module's folder;
    // the result still says the key was found.
    if (list.GetLength("InstallDirectory") <= 0) list.Get("InstallDirectory")->SetString(folder.c_str(), 2);
    return found;
}

std::string ValueText(CRegValueList& list, const char* name) {
    // The store keeps a zero byte after every value's data.
    const auto* text = static_cast<const char*>(list.Get(name)->GetData());
    return text ? std::string(text) : std::string();
}

void FillIdentity(CRegValueList& list, TW_IDENTITY* identity) {
    identity->ProtocolMajor = 1;
    identity->ProtocolMinor = 6;
    identity->Version.MajorNum = 1;
    identity->Version.MinorNum = 0;
    identity->Version.Language = TWLG_USA;
    identity->Version.Country = TWCY_USA;
    // Assigned, not added to: a caller that wants further group flags must set them after this
    // call, as DS_Entry's module does.
    identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyText(ValueText(list, "VersionInfo"), identity->Version.Info);
    CopyText(ValueText(list, "Manufacturer"), identity->Manufacturer);
    CopyText(ValueText(list, "ProductFamily"), identity->ProductFamily);
    CopyText(ValueText(list, "ProductName"), identity->ProductName);
}

}  // namespace scands
