// The source installed once for a suite, as qfinstall --system places it,
// where the foreign manager looks.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "temp_folder.h"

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
