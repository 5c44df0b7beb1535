// The bridge's test fixture: a fresh registry, and a folder of the test's
// own that holds the bridge copy and the modules the test puts beside it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge_copy.h"
#include "fake_probe.h"
#include "temp_folder.h"

namespace bridgetest {

using TextValues = std::vector<std::pair<std::string, std::string>>;

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest();

    // The bridge copy in this test's folder, loaded at first use.
    const BridgeModule& Module();
    // Copies a built module into the bridge's folder (or a sub folder) under a name.
    void Install(const char* builtPath, const std::string& relativeName) const;
    // Writes the device key's string values under HKEY_LOCAL_MACHINE.
    void WriteDeviceKey(const std::string& deviceKey, const TextValues& values) const;
    void WriteDeviceNumber(const std::string& deviceKey, const std::string& name, uint32_t value) const;

    // The probe of a module in the bridge's folder; null while it is not loaded.
    FakeDriverProbe* DriverProbe(const std::string& fileName) const;
    FakePanelProbe* PanelProbe(const std::string& fileName) const;
    // Loads a driver of the folder ahead of the bridge, to set its answers first.
    FakeDriverProbe* PreloadDriver(const std::string& fileName) const;
    static bool IsLoaded(const std::string& path);
    // Whether anyone else (the bridge) holds a load of the module through the platform's loader.
    static bool IsHeld(const std::string& path);

    qftest::TempFolder root_;
    qftest::TempRegistry registry_;
    std::string folder_;

private:
    std::unique_ptr<BridgeModule> module_;
};

// The calls named `name` among a probe's calls.
int CountCalls(const FakeDriverProbe& probe, const std::string& name);

}  // namespace bridgetest
