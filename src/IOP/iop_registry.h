// The manager's reads of the data source's registry key.
#pragma once

#include <string>

// The installation folder (value InstallDirectory under the machine hive's
// "Lumivue QF" key of the driver); false when the key cannot be read.
bool IopReadInstallDirectory(const char* driverName, std::string* folder);

// Whether the user's device key of the driver loads and holds a value of
// that name.
bool IopUserDeviceValueExists(const char* driverName, const char* valueName);
