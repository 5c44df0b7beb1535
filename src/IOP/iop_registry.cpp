#include "iop_registry.h"

#include <string>

#include "win32/registry.h"

namespace {

constexpr const char* kRootKey = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90";

HKEY OpenKey(HKEY root, const char* key2, const char* driverName) {
  std::string path = std::string(kRootKey) + "\\" + key2 + "\\" + (driverName ? driverName : "");
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

}  // namespace

bool IopReadInstallDirectory(const char* driverName, std::string* folder) {
  HKEY key = OpenKey(HKEY_LOCAL_MACHINE, "Lumivue QF", driverName);
  if (!key) return false;
  char buffer[MAX_PATH + 1] = {};
  DWORD type = 0;
  DWORD size = MAX_PATH;
  LONG rc = RegQueryValueExA(key, "InstallDirectory", nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  folder->clear();
  if (rc == ERROR_SUCCESS) folder->assign(buffer);
  return true;
}

bool IopUserDeviceValueExists(const char* driverName, const char* valueName) {
  HKEY key = OpenKey(HKEY_CURRENT_USER, "Lumivue QF Devices", driverName);
  if (!key) return false;
  DWORD type = 0;
  DWORD size = 0;
  LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA;
}
