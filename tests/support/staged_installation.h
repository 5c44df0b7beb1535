// The machine values the installer writes for an installation folder, for
// the suites that drive the staged road (source manager, data source,
// protocol manager, driver) against the emulated QF90.
#pragma once

#include <string>

namespace qftest {

// Writes the data source's and the device's keys naming the folder and the
// product the installer was told of; a key that cannot be made fails the test.
void WriteInstallation(const std::string& install, const std::string& productId = "QF90");

}  // namespace qftest
