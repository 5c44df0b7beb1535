// The source installed once for a suite, as qfinstall --system places it,
// where the foreign manager looks.
#pragma once

#include <cstdlib>
#include <string>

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
