/*
 * Stages an installed scanner in the registry under HKEY_LOCAL_MACHINE: WriteInstallation hands
 * WriteKey the data source's values and then the device's, and WriteKey creates each key and fills
 * in its texts and numbers.
 */
#include "staged_installation.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "win32/registry.h"

namespace qftest {

namespace {

// Must return void, as ASSERT_EQ leaves by a plain return. A failed create ends only this call, so
// WriteInstallation still goes on to its next key.
void WriteKey(const std::string& sub, const std::vector<std::pair<std::string, std::string>>& texts,
              const std::vector<std::pair<std::string, DWORD>>& numbers) {
  const std::string path = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\" + sub;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size counts the terminating null that belongs to REG_SZ data, so "QF90" goes in as 5
  // bytes.
  for (const auto& [name, text] : texts)
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
  for (const auto& [name, number] : numbers) {
    // REG_DWORD data is little-endian, so the low byte goes first: 1 becomes 01 00 00 00.
    BYTE bytes[4] = {BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24)};
    RegSetValueExA(key, name.c_str(), 0, REG_DWORD, bytes, 4);
  }
  RegCloseKey(key);
}

}  // namespace

void WriteInstallation(const std::string& install, const std::string& productId) {
  WriteKey("Lumivue QF\\OrvaneLumivueQF",
           {{"InstallDirectory", install},
            {"VersionInfo", "1.00 Jan,2000"},
            {"Manufacturer", "Orvane Incorporation"},
            {"ProductFamily", "TWAIN Scanners"},
            {"ProductName", "Orvane QF-70/90"},
            {"DeviceName", "OrvaneLumivueQF"}},
           {{"LangID", 0}});
  WriteKey("Lumivue QF Devices\\OrvaneLumivueQF",
           {{"ProductId", productId},
            {"DeviceDriver", "scsidrv.dll"},
            {"DriverUI", "devpanel.dll"},
            {"TabNames", "QF-70/90"},
            {"DataSourcePath", install + "/scands.ds"}},
           {{"SCSI Id", 1}, {"LUN Number", 0}, {"Host Adapter", 0}});
}

}  // namespace qftest
