// The driver against the emulated scanner: a fresh registry with the
// installation's device values, an installation folder with paper.ini, and
// a recorder of the driver's notifications.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aspi/scanner_emulator.h"
#include "scsidrv_exports.h"
#include "temp_folder.h"
#include "win32/clock.h"
#include "win32/registry.h"

namespace drvtest {

// The static local of an inline function is one list for the whole test program, whichever source
// file calls it. It outlives a single test, so SetUp empties it.
inline std::vector<std::pair<int, uint32_t>>& Notifications() {
    static std::vector<std::pair<int, uint32_t>> list;
    return list;
}

// Handed to StartDriver as a plain function pointer with no context argument, which is why it
// appends to the shared list instead of to a fixture member.
inline int RecordNotification(int code, uint32_t id) {
    Notifications().emplace_back(code, id);
    return 0;
}

// Drops the codes but keeps order and repeats, so a test can compare a whole sequence such as
// 0x1118, 0x1111, 0x806B.
inline std::vector<uint32_t> NotifiedIds() {
    std::vector<uint32_t> ids;
    for (const auto& n : Notifications()) ids.push_back(n.second);
    return ids;
}

// Returns void because the ASSERT macros need it; a failed one leaves only this function, and the
// caller runs on. Missing key levels are created, and an existing value is overwritten.
inline void WriteMachineValue(const std::string& key2, const std::string& key3, const char* name, DWORD type,
                              const void* data, DWORD size) {
    const std::string path = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\" + key2 + "\\" + key3;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void WriteDeviceText(const char* name, const std::string& text, const std::string& key = "OrvaneLumivueQF") {
    // The size of a REG_SZ value counts the terminating zero: "QF90" is stored as 5 bytes.
    WriteMachineValue("Lumivue QF Devices", key, name, REG_SZ, text.c_str(), DWORD(text.size() + 1));
}

inline void WriteDeviceNumber(const char* name, DWORD value, const std::string& key = "OrvaneLumivueQF") {
    WriteMachineValue("Lumivue QF Devices", key, name, REG_DWORD, &value, 4);
}

// A value of the user hive under the product's device entry; "" when missing.
inline std::string UserDeviceValue(const char* name, const std::string& key = "OrvaneLumivueQF",
                                   DWORD* typeOut = nullptr) {
    const std::string path = "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF Devices\\" + key;
    HKEY hkey = nullptr;
    // A missing key and a missing value both give "", and so does a stored empty text; typeOut is
    // written only when a value was read.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS) return "";
    // Zeroed so that a shorter text stored without its terminator still ends. A value longer than
    // 256 bytes fails the query and reads as "".
    BYTE data[256] = {};
    DWORD size = sizeof data, type = 0;
    std::string text;
    if (RegQueryValueExA(hkey, name, nullptr, &type, data, &size) == ERROR_SUCCESS) {
        // Numbers come back in decimal, so a DWORD 5 and the text "5" look alike; typeOut tells
        // them apart.
        if (type == REG_DWORD) {
            uint32_t v;
            std::memcpy(&v, data, 4);
            text = std::to_string(v);
        } else {
            text = reinterpret_cast<const char*>(data);
        }
        if (typeOut) *typeOut = type;
    }
    RegCloseKey(hkey);
    return text;
}

// Plants a known revision, such as "x", so that a test can see whether a later probe replaced it.
inline void WriteUserRevision(const std::string& revision) {
    const std::string path =
        "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF Devices\\OrvaneLumivueQF";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "ProductRev", 0, REG_SZ, reinterpret_cast<const BYTE*>(revision.c_str()),
                   DWORD(revision.size() + 1));
    RegCloseKey(key);
}

// The installation: device key "OrvaneLumivueQF" naming the model, the
// installation folder with paper.ini.
class DriverFixture : public ::testing::Test {
protected:
    // Runs after the members are built, so the temporary registry and folder already exist when
    // the values are written.
    void SetUp() override {
        Notifications().clear();
        std::string folder = install_.path();
        WriteMachineValue("Lumivue QF", "OrvaneLumivueQF", "InstallDirectory", REG_SZ, folder.c_str(),
                          DWORD(folder.size() + 1));
        install_.write("paper.ini",
                       "[Paper1]\nPaperName=A4\nPaperWidth=8.27\nPaperHeight=11.69\n\n"
                       "[Paper3]\nPaperName=LETTER\nPaperWidth=8.50\nPaperHeight=11.00\n\n"
                       "[Custom1]\nPaperName=Mine\nPaperWidth=4.00\nPaperHeight=5.00\n\n"
                       "[Paper17]\nPaperName=Maximum\nPaperWidth=8.52\nPaperHeight=11.72\n");
    }
    void TearDown() override {
        // Comes before the members are destroyed, while the emulator and registry still exist; on
        // a driver already closed it returns 0.
        Close();
        // Tests speed the clock up to shorten waits; the next test must start at normal speed.
        QfSetClockSpeed(1);
    }

    // Registry values of an installation for this model, and the scanner.
    std::shared_ptr<qfemu::ScannerEmulator> Install(qfemu::ScannerConfig config, const std::string& productId,
                                                    DWORD target = 1, DWORD adapter = 0) {
        // These values say only where the registry places the scanner. The emulator answers at the
        // address in config, so a test can make them differ, for example registry target 1 and
        // scanner target 5.
        WriteDeviceText("ProductId", productId);
        WriteDeviceNumber("SCSI Id", target);
        WriteDeviceNumber("LUN Number", 0);
        WriteDeviceNumber("Host Adapter", adapter);
        scanner_ = QfAspiUseEmulator(config);
        return scanner_;
    }

    static qfemu::ScannerConfig Model(qfemu::ScannerModel model, bool trn = false) {
        qfemu::ScannerConfig config;
        config.model = model;
        config.trn = trn;
        return config;
    }

    // A started and opened driver on a QF90 (or the given model).
    void StartOpen(qfemu::ScannerModel model = qfemu::ScannerModel::QF90) {
        // The product identifier has to name the same model, or the open is refused as the wrong
        // scanner.
        Install(Model(model), model == qfemu::ScannerModel::QF70 ? "QF70" : "QF90");
        char key[] = "OrvaneLumivueQF";
        ASSERT_EQ(StartDriver(key, RecordNotification), 0);
        ASSERT_EQ(Open(), 0);
    }

    std::vector<uint8_t> Opcodes() const {
        std::vector<uint8_t> ops;
        // An empty command block is listed as 0xFF, so positions still match the log. Install must
        // have run first, since scanner_ is null until then.
        for (const auto& c : scanner_->Log()) ops.push_back(c.cdb.empty() ? 0xFF : c.cdb[0]);
        return ops;
    }

    qftest::TempRegistry registry_;
    qftest::TempFolder install_;
    std::shared_ptr<qfemu::ScannerEmulator> scanner_;
};

}  // namespace drvtest
