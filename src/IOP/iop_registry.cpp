/*
 * Answers questions about a driver by loading its registry key into a list that lives for one
 * call, so nothing is cached between calls.
 */
#include "iop_registry.h"

#include "settings.h"

bool IopReadInstallDirectory(const char* driverName, std::string* folder) {
  CRegValueList list;
  if (list.Load(QF_DEVICE_ROOT_KEY, "Lumivue QF", driverName ? driverName : "",
                HKEY_LOCAL_MACHINE) != 0)
    return false;
  // Cleared only after the key has loaded, so a failed read leaves the caller's string as it was.
  folder->clear();
  // A key without the value names no folder, rather than a folder called "empty".
  if (CRegValue* value = list.Find("InstallDirectory")) {
    if (const char* text = static_cast<const char*>(value->GetData())) folder->assign(text);
  }
  return true;
}

bool IopUserDeviceValueExists(const char* driverName, const char* valueName) {
  CRegValueList list;
  if (list.Load(QF_DEVICE_ROOT_KEY, "Lumivue QF Devices", driverName ? driverName : "",
                HKEY_CURRENT_USER) != 0)
    return false;
  return list.Find(valueName) != nullptr;
}
