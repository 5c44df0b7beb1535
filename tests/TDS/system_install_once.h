// The source installed once for a suite, as qfinstall --system places it,
// where the foreign manager looks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "win32/registry.h"

struct SystemInstall {
  qftest::TempFolder prefix;
  qftest::TempFolder registry;
  bool ok = false;

  SystemInstall() {
    const std::string command = "QF_REGISTRY_DIR='" + registry.path() + "' '" QF_STAGE_DIR
                                "/qfinstall' --system --prefix '" + prefix.path() + "' >/dev/null";
    ok = std::system(command.c_str()) == 0;
  }
  std::string folder() const { return prefix.path() + "/OrvaneLumivueQF"; }

  // Copies the installation's machine hive into the registry folder in use
  // (QF_REGISTRY_DIR at `into`) with its device taken for another model.
  bool CopyWithModel(const std::string& into, const char* model) const {
    std::filesystem::copy_file(registry.file("machine.reg"), into + "/machine.reg");
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF Devices\\OrvaneLumivueQF",
                      0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
      return false;
    const std::string id = model;
    const bool set = RegSetValueExA(key, "ProductId", 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                                    static_cast<DWORD>(id.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
  }
};

// A fixture whose suite makes the installation once, as `installed`.
template <class Base = ::testing::Test>
class SystemInstallSuite : public Base {
protected:
  static void SetUpTestSuite() { installed = new SystemInstall; }
  static void TearDownTestSuite() {
    delete installed;
    installed = nullptr;
  }
  static inline SystemInstall* installed = nullptr;
};
