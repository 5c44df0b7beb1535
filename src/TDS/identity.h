// The source's identity: read from the installation's registry key through
// the settings store, with the module's built-in texts when the key is missing.
#pragma once

#include <string>

#include "settings.h"
#include "twain.h"

namespace scands {

// The data source's root key below "Software".
inline constexpr const char* kRootKey = "Orvane\\LumivueQF\\1.0\\Devices\\QF70/90";
inline constexpr const char* kIdentityKey = "Lumivue QF";

// The module's string table.
enum StringId { kStrManufacturer = 0, kStrProductFamily = 1, kStrProductName = 2, kStrVersionInfo = 3, kStrDeviceName = 4 };
const char* LoadModuleString(StringId id);

// The folder that holds a module file and that folder's own name, or false
// when the path has no folder component to name.
bool SplitModuleFolder(const std::string& modulePath, std::string* folder, std::string* folderName);

// Loads the identity key of the folder that holds the module file into the
// list and puts the built-in texts in place when the key is missing. False
// when the key could not be read.
bool EnsureIdentityDefaults(CRegValueList& list, const std::string& modulePath);
// "HKEY_LOCAL_MACHINE\Software\...\Lumivue QF\<folder name>" of a module file.
std::string IdentityKeyName(const std::string& modulePath);

// The text of a value of the list; "empty" (appended) when the value is missing.
std::string ValueText(CRegValueList& list, const char* name);

// Writes everything of an identity but its Id from the list; each text is cut
// to the 33 characters its field holds.
void FillIdentity(CRegValueList& list, TW_IDENTITY* identity);

}  // namespace scands
