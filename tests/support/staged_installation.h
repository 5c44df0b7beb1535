// The machine values the installer writes for an installation folder, for
// the suites that drive the staged road (source manager, data source,
// protocol manager, driver) against the emulated QF90.
#pragma once

#include <string>

namespace qftest {

// Writes the data source's and the device's keys naming the folder; a key
// that cannot be made fails the test.
void WriteInstallation(const std::string& install);

}  // namespace qftest
