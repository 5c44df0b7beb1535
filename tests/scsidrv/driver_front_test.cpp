// The driver's front against the emulated scanner: the search and the
// identity checks, the states, device control, names and the last error.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>

#include "aspi_transport.h"
#include "device_sequences.h"
#include "driver_errors.h"
#include "driver_fixture.h"
#include "driver_front.h"
#include "win32/module.h"

namespace {

using drvtest::DriverFixture;
using qfemu::ScannerModel;

char kKey[] = "OrvaneLumivueQF";

class DriverFront : public DriverFixture {};

// ---- the search, with probes scripted per address ----

TEST(ScannerSearch, ProbeOutcomesPerAddress) {
    struct Case {
        const char* name;
        uint32_t registryAdapter;
        std::map<std::pair<int, int>, int> probes;  // (adapter, target) -> outcome; others not found
        uint16_t adapters;
        int result;
        uint32_t adapter, target;
    } cases[] = {
        {"at target 0 of the named adapter", 1, {{{1, 0}, PROBE_FOUND}}, 2, 0, 1, 0},
        {"at adapter 1 target 5", 1, {{{1, 5}, PROBE_FOUND}}, 2, 0, 1, 5},
        {"nothing anywhere", 0, {}, 2, DRV_ERR_NO_SUCH_DEVICE, 0, 9},
        // A failing device must not hide the scanner at a later address.
        {"a hung address before the scanner", 0, {{{0, 2}, DRV_ERR_TIMEOUT}, {{0, 4}, PROBE_FOUND}}, 1, 0, 0, 4},
        {"a failing first probe, the scanner later", 1, {{{1, 0}, -47}, {{1, 3}, PROBE_FOUND}}, 2, 0, 1, 3},
        {"another controller before the scanner", 0, {{{0, 1}, DRV_ERR_WRONG_CONTROLLER}, {{1, 6}, PROBE_FOUND}}, 2,
         0, 1, 6},
        {"a failing address and no scanner", 0, {{{0, 3}, -47}, {{0, 5}, DRV_ERR_TIMEOUT}}, 1, -47, 0, 9},
        {"the wrong controller and no other scanner", 0, {{{0, 1}, DRV_ERR_WRONG_CONTROLLER}}, 1,
         DRV_ERR_WRONG_CONTROLLER, 0, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, int>> probed;
        auto probe = [&](uint16_t adapter, uint16_t target) {
            probed.emplace_back(adapter, target);
            auto it = c.probes.find({adapter, target});
            return it == c.probes.end() ? int(PROBE_NOT_FOUND) : it->second;
        };
        uint32_t adapter = c.registryAdapter, target = 9;
        SetLastDriverError(0);
        EXPECT_EQ(FindScanner(&adapter, &target, c.adapters, probe), c.result);
        EXPECT_EQ(probed.front(), std::make_pair(int(c.registryAdapter), 0));
        if (c.result == 0) {
            EXPECT_EQ(adapter, c.adapter);
            EXPECT_EQ(target, c.target);
        } else {
            EXPECT_EQ(GetLastDriverError(), c.result);
            EXPECT_EQ(probed.size(), 1u + 8u * c.adapters);  // every address was tried
        }
    }
}

TEST(ScannerSearch, ModelNamesAreSearchedOnlyInsideTheGivenBytes) {
    struct Case {
        std::string bytes;
        size_t count;
        bool model, trn;
    } cases[] = {
        {"QF90            1.18", 20, true, false},
        {"QF70TRN         1.18", 20, true, true},
        {"SCANJET 4C      1.00", 20, false, false},
        {"XXXXXXXXXXXXXXXXXQF90", 20, false, false},  // just past the end
        {"QF9", 3, false, false},
    };
    for (const auto& c : cases) {
        bool trn = false;
        EXPECT_EQ(FindModelName(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.count, &trn), c.model) << c.bytes;
        EXPECT_EQ(trn, c.trn) << c.bytes;
    }
}

TEST(FirmwareCheck, RevisionNumbers) {
    EXPECT_DOUBLE_EQ(RevisionNumber("1.18"), 1.18);
    EXPECT_DOUBLE_EQ(RevisionNumber("1.2 "), 1.2);
    EXPECT_DOUBLE_EQ(RevisionNumber("1,17"), 1.17);
    EXPECT_DOUBLE_EQ(RevisionNumber(""), 0);
    EXPECT_GE(RevisionNumber("1.18"), 1.18);
    EXPECT_LT(RevisionNumber("1.17"), 1.18);
}

// ---- start, identity, open ----

// One driver serves one scanner for the life of the process: one model per case.
class DriverModels : public DriverFixture, public ::testing::WithParamInterface<ScannerModel> {};

TEST_P(DriverModels, StartOpenSelfTestAndClose) {
    {
        const ScannerModel model = GetParam();
        const char* name = model == ScannerModel::QF70 ? "QF70" : "QF90";
        StartOpen(model);
        int32_t code = 0;
        EXPECT_EQ(DeviceControl(DEVCTL_IDENTIFIED_CODE, nullptr, 0, &code, 4), 0);
        EXPECT_EQ(code, 7);
        char buffer[8] = {};
        int capacity = sizeof buffer;
        EXPECT_EQ(GetDeviceName(buffer, &capacity), 0);
        EXPECT_STREQ(buffer, name);
        EXPECT_TRUE(scanner_->Reserved());
        uint32_t* ids = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(GetCapabilityList(&ids, &count), 0);
        ASSERT_EQ(count, 48u);
        uint32_t flags = 0;
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(GetCapabilityFlags(ids[i], &flags), 0);
        drvtest::Notifications().clear();
        EXPECT_EQ(SetCapability(0x1118, 300), 0);
        EXPECT_EQ(SetCapability(0x1123, 40), DRV_ERR_OUT_OF_RANGE);
        EXPECT_EQ(SetCapability(0x806B, 2000), 0);
        EXPECT_EQ(drvtest::NotifiedIds(), (std::vector<uint32_t>{0x1118, 0x1111, 0x806B}));
        scanner_->ClearLog();
        EXPECT_EQ(DeviceControl(DEVCTL_SELF_TEST, nullptr, 0, nullptr, 0), 0);
        EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0x00, 0x1D}));
        EXPECT_EQ(Driver().state, DRV_STATE_OPEN);
        EXPECT_EQ(Close(), 0);
        EXPECT_EQ(Driver().state, DRV_STATE_CLOSED);
        EXPECT_FALSE(scanner_->Reserved());
        EXPECT_EQ(TheAspiDevice().adapterCount, 0);  // ASPI terminated
    }
}

INSTANTIATE_TEST_SUITE_P(Models, DriverModels, ::testing::Values(ScannerModel::QF70, ScannerModel::QF90),
                         [](const auto& info) { return info.param == ScannerModel::QF70 ? "QF70" : "QF90"; });

TEST_F(DriverFront, OpenSequenceOnTheWire) {
    Install(Model(ScannerModel::QF90), "QF90");
    ASSERT_EQ(StartDriver(kKey, drvtest::RecordNotification), 0);
    scanner_->ClearLog();
    ASSERT_EQ(Open(), 0);
    // The probe that finds it (empty targets answer from the bus), ready, reserve, vendor page.
    EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0x12, 0x00, 0x16, 0x12}));
    scanner_->ClearLog();
    ASSERT_EQ(Close(), 0);
    // No scan in progress: unload, then release.
    EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0xD5, 0x31, 0x17}));
}

TEST_F(DriverFront, StartWithoutTheDeviceKey) {
    Install(Model(ScannerModel::QF90), "QF90");
    char other[] = "NoSuchDevice";
    EXPECT_EQ(StartDriver(other, nullptr), 0);
    EXPECT_EQ(Open(), DRV_ERR_WRONG_SCANNER);
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    GetCapabilityList(&ids, &count);
    EXPECT_EQ(ids[5], 0u);
    int32_t code = 9;
    EXPECT_EQ(DeviceControl(DEVCTL_IDENTIFIED_CODE, nullptr, 0, &code, 4), DRV_ERR_GENERAL);  // closed
}

// One passing answer of the device during the start: the start still opens
// it, identifies it and fills the capability list.
TEST_F(DriverFront, APassingAnswerDuringTheStartDoesNotDisableTheSession) {
    using K = qfemu::CommandFault::Kind;
    struct Case {
        const char* name;
        K kind;
        int opcode;
        uint8_t key, asc;
    } cases[] = {
        {"busy on the inquiry", K::Busy, 0x12, 0, 0},
        {"busy on the reservation", K::Busy, 0x16, 0, 0},
        {"reservation conflict on the inquiry", K::ReservationConflict, 0x12, 0, 0},
        {"reservation conflict on the reservation", K::ReservationConflict, 0x16, 0, 0},
        {"unit attention on the first command", K::Sense, -1, 0x6, 0x29},
        {"unit attention on the vendor page", K::Sense, 0x12, 0x6, 0x29},
    };
    QfSetClockSpeed(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDriverModule();
        Install(Model(ScannerModel::QF90), "QF90");
        qfemu::CommandFault fault;
        fault.kind = c.kind;
        fault.opcode = c.opcode;
        fault.senseKey = c.key;
        fault.asc = c.asc;
        // The vendor page is the second inquiry of the open.
        if (c.key == 0x6 && c.opcode == 0x12) fault.skip = 1;
        scanner_->AddFault(fault);
        EXPECT_EQ(StartDriver(kKey, nullptr), 0);
        uint32_t* ids = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(GetCapabilityList(&ids, &count), 0);
        EXPECT_EQ(ids[0], 0x1007u);
        EXPECT_EQ(ids[47], 0x808Au);
        int32_t identified = 0;
        ASSERT_EQ(Open(), 0);
        EXPECT_EQ(DeviceControl(DEVCTL_IDENTIFIED_CODE, nullptr, 0, &identified, 4), 0);
        EXPECT_EQ(identified, 7);
        EXPECT_EQ(Close(), 0);
    }
}

// A start whose open fails for good leaves the list to the first open that
// succeeds: no open driver has an empty capability list.
TEST_F(DriverFront, TheFirstOpenAfterAFailedStartFinishesTheStart) {
    QfSetClockSpeed(1000);
    Install(Model(ScannerModel::QF90), "QF90");
    qfemu::CommandFault busy;
    busy.kind = qfemu::CommandFault::Kind::Busy;
    busy.opcode = 0x16;
    busy.count = kTransientRetries + 1;  // the whole start's reservation
    scanner_->AddFault(busy);
    EXPECT_EQ(StartDriver(kKey, nullptr), 0);
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(GetCapabilityList(&ids, &count), 0);
    EXPECT_EQ(ids[0], 0u);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(ids[0], 0x1007u);
    EXPECT_EQ(ids[47], 0x808Au);
    int32_t identified = 0;
    EXPECT_EQ(DeviceControl(DEVCTL_IDENTIFIED_CODE, nullptr, 0, &identified, 4), 0);
    EXPECT_EQ(identified, 7);
    EXPECT_EQ(Close(), 0);

    // The same with a scanner the registry does not name: the open that
    // finishes the start finds it unidentified and refuses it.
    ResetDriverModule();
    Install(Model(ScannerModel::QF70), "QF90");
    scanner_->AddFault(busy);
    EXPECT_EQ(StartDriver(kKey, nullptr), 0);
    EXPECT_EQ(Open(), DRV_ERR_WRONG_SCANNER);
    EXPECT_EQ(Driver().state, DRV_STATE_CLOSED);
    EXPECT_FALSE(scanner_->Reserved());
    EXPECT_EQ(ids[0], 0x1007u);
    EXPECT_EQ(Open(), DRV_ERR_WRONG_SCANNER);
}

// An open refused for want of an identified scanner is the last error, and
// its message names the cause: the installation's settings when the device
// key is missing, the wrong scanner when another model answers.
TEST_F(DriverFront, ARefusedOpenIsTheLastErrorWithItsCause) {
    struct Case {
        const char* what;
        const char* key;
        const char* productId;
        int message;
    } cases[] = {
        {"no device key", "NoSuchDevice", "QF70", 93},
        {"another model answers", "OrvaneLumivueQF", "QF90", 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetDriverModule();
        Install(Model(ScannerModel::QF70), c.productId);
        std::string key = c.key;
        EXPECT_EQ(StartDriver(key.data(), nullptr), 0);
        EXPECT_EQ(Open(), DRV_ERR_WRONG_SCANNER);
        DrvErrorInfo info{};
        EXPECT_EQ(GetLastErrorInfo(&info), DRV_ERR_WRONG_SCANNER);
        EXPECT_EQ(info.code, 26);
        EXPECT_STREQ(info.message, DriverString(c.message));
    }
}

// The module stays loaded between sessions: a start after the scanner was
// exchanged identifies the one that answers now.
TEST_F(DriverFront, AStartIdentifiesTheScannerThatAnswersNow) {
    StartOpen(ScannerModel::QF70);
    ASSERT_EQ(Close(), 0);
    StartOpen(ScannerModel::QF90);
    char name[8] = {};
    int capacity = sizeof name;
    EXPECT_EQ(GetDeviceName(name, &capacity), 0);
    EXPECT_STREQ(name, "QF90");
}

TEST_F(DriverFront, AProductIdWithoutTheModelLeavesTheScannerUnidentified) {
    Install(Model(ScannerModel::QF70), "QF90");
    EXPECT_EQ(StartDriver(kKey, nullptr), 0);
    EXPECT_EQ(Driver().deviceCode, -1);
    EXPECT_EQ(Open(), DRV_ERR_WRONG_SCANNER);
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    GetCapabilityList(&ids, &count);
    EXPECT_EQ(ids[0], 0x1007u);  // the start opened the device
}

TEST_F(DriverFront, VariantAgainstTheRegisteredProduct) {
    struct Case {
        bool scannerTrn;
        const char* productId;
        int open;
    } cases[] = {
        {true, "QF90TRN", 0},
        {false, "QF90", 0},
        {true, "QF90", DRV_ERR_WRONG_CONTROLLER},
        {false, "QF90TRN", DRV_ERR_WRONG_CONTROLLER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.productId);
        Install(Model(ScannerModel::QF90, c.scannerTrn), c.productId);
        EXPECT_EQ(StartDriver(kKey, nullptr), 0);
        EXPECT_EQ(Open(), c.open);
        if (c.open != 0) {
            DrvErrorInfo info{};
            EXPECT_EQ(GetLastErrorInfo(&info), DRV_ERR_WRONG_CONTROLLER);
            EXPECT_EQ(info.code, 86);
            EXPECT_EQ(std::string(info.message).rfind("The wrong controller", 0), 0u);
        }
        Close();
    }
}

TEST_F(DriverFront, ScannerFoundElsewhereWritesItsTargetForTheUser) {
    qfemu::ScannerConfig config = Model(ScannerModel::QF90);
    config.hostAdapter = 1;
    config.target = 5;
    Install(config, "QF90", 1, 1);
    EXPECT_EQ(StartDriver(kKey, nullptr), 0);
    EXPECT_EQ(drvtest::UserDeviceValue("SCSI Id"), "5");
    ASSERT_EQ(Open(), 0);
    int32_t target = 0;
    EXPECT_EQ(DeviceControl(DEVCTL_SCSI_TARGET, nullptr, 0, &target, 4), 0);
    EXPECT_EQ(target, 5);
}

TEST_F(DriverFront, ScannerWhereTheRegistrySaysWritesNoTarget) {
    qfemu::ScannerConfig config = Model(ScannerModel::QF90);
    config.hostAdapter = 1;
    config.target = 0;
    Install(config, "QF90", 0, 1);
    EXPECT_EQ(StartDriver(kKey, nullptr), 0);
    EXPECT_EQ(drvtest::UserDeviceValue("SCSI Id"), "");
    EXPECT_EQ(Open(), 0);
}

TEST_F(DriverFront, NoScanner) {
    qfemu::ScannerConfig config = Model(ScannerModel::QF90);
    config.target = 9;  // beyond the targets the search tries
    Install(config, "QF90");
    EXPECT_EQ(StartDriver(kKey, nullptr), 0);
    EXPECT_EQ(Open(), DRV_ERR_NO_SUCH_DEVICE);
    EXPECT_EQ(Driver().state, DRV_STATE_CLOSED);
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_NO_SUCH_DEVICE);
}

TEST_F(DriverFront, AHungAddressDoesNotEndTheSearch) {
    QfSetClockSpeed(2000);
    qfemu::ScannerConfig config = Model(ScannerModel::QF70);
    config.hostAdapter = 1;
    config.target = 0;
    Install(config, "QF70", 0, 1);
    qfemu::CommandFault hang;
    hang.kind = qfemu::CommandFault::Kind::Hang;
    hang.opcode = 0x12;
    hang.count = 1;
    scanner_->AddFault(hang);
    // The first probe (adapter 1, target 0) hangs; the search goes on and finds it there again.
    EXPECT_EQ(StartDriver(kKey, nullptr), 0);
    EXPECT_EQ(Driver().deviceCode, 7);
    EXPECT_EQ(Open(), 0);
}

TEST_F(DriverFront, MissingOrMistypedDeviceValuesFallBackToTheDefaults) {
    // A device key with a product identifier only: target 1, LUN 0, adapter 0.
    drvtest::WriteDeviceText("ProductId", "QF90");
    drvtest::WriteDeviceText("SCSI Id", "five");
    scanner_ = QfAspiUseEmulator(Model(ScannerModel::QF90));
    EXPECT_EQ(StartDriver(kKey, nullptr), 0);
    EXPECT_EQ(Driver().target, 1u);
    EXPECT_EQ(Driver().lun, 0u);
    EXPECT_EQ(Driver().hostAdapter, 0u);
    EXPECT_EQ(Driver().deviceCode, 7);
    EXPECT_EQ(Open(), 0);
}

// Each probe leaves the revision it read, nothing after a failed inquiry;
// the probe that finds the scanner is the last, so its revision stays.
TEST_F(DriverFront, EveryProbeWritesTheRevisionItRead) {
    QfSetClockSpeed(1000);
    qfemu::ScannerConfig config = Model(ScannerModel::QF90);
    config.revision = "1.20";
    Install(config, "QF90TRN");  // the scanner's variant is not the registered one
    ASSERT_EQ(StartDriver(kKey, nullptr), 0);
    drvtest::WriteUserRevision("x");
    ASSERT_EQ(Open(), DRV_ERR_WRONG_CONTROLLER);
    // The last probe of the search found an empty address.
    EXPECT_EQ(drvtest::UserDeviceValue("ProductRev"), "");

    Install(config, "QF90");
    ASSERT_EQ(StartDriver(kKey, nullptr), 0);
    EXPECT_EQ(drvtest::UserDeviceValue("ProductRev"), "1.20");
    drvtest::WriteUserRevision("x");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(drvtest::UserDeviceValue("ProductRev"), "1.20");

    struct Case {
        const char* what;
        uint16_t target;
        bool failInquiry;
        int result;
        const char* revision;
    } cases[] = {
        {"an empty address", 0, false, PROBE_NOT_FOUND, ""},
        {"the scanner", 1, false, PROBE_FOUND, "1.20"},
        {"a failed inquiry", 1, true, -1, ""},
        {"the scanner again", 1, false, PROBE_FOUND, "1.20"},  // last: the close goes to its address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drvtest::WriteUserRevision("x");
        if (c.failInquiry) {
            qfemu::CommandFault fault;
            fault.opcode = 0x12;
            fault.senseKey = 0x4;  // hardware error
            fault.asc = 0x44;
            scanner_->AddFault(fault);
        }
        const int result = ProbeTarget(0, c.target);
        if (c.result < 0)
            EXPECT_LT(result, 0);
        else
            EXPECT_EQ(result, c.result);
        EXPECT_EQ(drvtest::UserDeviceValue("ProductRev"), c.revision);
    }
}

// The name read during the start fails once: the scanner is not called the
// wrong one. The open reports the failure, and the next open reads the name
// again and identifies the scanner; a name that does not match stays refused.
TEST_F(DriverFront, AFailedNameReadIsNotTheWrongScanner) {
    using K = qfemu::CommandFault::Kind;
    struct Case {
        const char* what;
        K kind;
        uint8_t key, asc;
    } cases[] = {
        {"not ready", K::Sense, 0x2, 0x04},
        {"no medium", K::Sense, 0x2, 0x3A},
        {"hardware error", K::Sense, 0x4, 0x44},
        {"illegal request", K::Sense, 0x5, 0x24},
        {"aborted command", K::Sense, 0xB, 0x47},
        {"no answer", K::Hang, 0, 0},
    };
    QfSetClockSpeed(2000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetDriverModule();
        Install(Model(ScannerModel::QF70), "QF70");
        // The open's inquiries: the probe, the vendor page, then the name.
        qfemu::CommandFault fault;
        fault.kind = c.kind;
        fault.opcode = 0x12;
        fault.skip = 2;
        fault.senseKey = c.key;
        fault.asc = c.asc;
        scanner_->AddFault(fault);
        EXPECT_EQ(StartDriver(kKey, nullptr), 0);
        const auto log = scanner_->Log();
        int inquiries = 0;
        bool nameFailed = false;
        for (const auto& command : log)
            if (!command.cdb.empty() && command.cdb[0] == 0x12 && ++inquiries == 3) nameFailed = command.status != 0;
        ASSERT_TRUE(nameFailed) << "the fault missed the name read";
        EXPECT_NE(Driver().deviceCode, -1);
        EXPECT_EQ(Driver().state, DRV_STATE_CLOSED);

        // Once more on the open: its own failure, not the refusal.
        scanner_->AddFault(fault);
        const int failed = Open();
        EXPECT_LT(failed, 0);
        EXPECT_NE(failed, DRV_ERR_WRONG_SCANNER);
        EXPECT_EQ(GetLastDriverError(), failed);
        EXPECT_EQ(Driver().state, DRV_STATE_CLOSED);
        EXPECT_FALSE(scanner_->Reserved());
        DrvErrorInfo info{};
        GetLastErrorInfo(&info);
        EXPECT_EQ(info.code, -failed);
        EXPECT_STRNE(info.message, DriverString(101));
        ASSERT_EQ(Close(), 0);

        // The next open reads the name and identifies the scanner.
        ASSERT_EQ(Open(), 0);
        int32_t identified = 0;
        EXPECT_EQ(DeviceControl(DEVCTL_IDENTIFIED_CODE, nullptr, 0, &identified, 4), 0);
        EXPECT_EQ(identified, 7);
        uint32_t* ids = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(GetCapabilityList(&ids, &count), 0);
        EXPECT_EQ(ids[0], 0x1007u);
        EXPECT_EQ(Close(), 0);
    }
    // A name that was read and does not match is refused as before.
    ResetDriverModule();
    Install(Model(ScannerModel::QF70), "QF90");
    EXPECT_EQ(StartDriver(kKey, nullptr), 0);
    EXPECT_EQ(Open(), DRV_ERR_WRONG_SCANNER);
}

// ---- states ----

TEST_F(DriverFront, CloseOnAClosedDriverAndAFailedClose) {
    EXPECT_EQ(Close(), 0);
    StartOpen();
    qfemu::CommandFault fault;
    fault.kind = qfemu::CommandFault::Kind::Sense;
    fault.opcode = 0xD5;
    fault.senseKey = 4;
    fault.asc = 0x80;
    fault.ascq = 0x01;
    scanner_->AddFault(fault);
    scanner_->ClearLog();
    EXPECT_EQ(Close(), -59);
    // The release still goes out, and the driver ends closed with ASPI terminated.
    EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0xD5, 0x17}));
    EXPECT_EQ(Driver().state, DRV_STATE_CLOSED);
    EXPECT_EQ(TheAspiDevice().adapterCount, 0);
    EXPECT_EQ(Open(), 0);
}

TEST_F(DriverFront, OpenOnAnOpenDriverClosesFirstAndResetReopens) {
    StartOpen();
    scanner_->ClearLog();
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(Opcodes().front(), 0xD5);  // the close's stop comes first
    EXPECT_EQ(Driver().state, DRV_STATE_OPEN);
    EXPECT_EQ(Reset(), 0);
    EXPECT_EQ(Driver().state, DRV_STATE_OPEN);
    EXPECT_TRUE(scanner_->Reserved());
}

TEST_F(DriverFront, ReopenFailsWhenTheScannerStaysNotReady) {
    StartOpen();
    QfSetClockSpeed(1000);
    qfemu::CommandFault fault;
    fault.kind = qfemu::CommandFault::Kind::Sense;
    fault.opcode = 0x00;
    fault.skip = 1;  // the open's own check passes
    fault.count = -1;
    fault.senseKey = 2;
    fault.asc = 0x04;
    fault.ascq = 0x01;
    scanner_->AddFault(fault);
    EXPECT_EQ(Reset(), DRV_ERR_NOT_READY);
}

// ---- device control ----

TEST_F(DriverFront, DeviceControlCodes) {
    uint8_t out[48];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(DeviceControl(101, nullptr, 0, out, 48), DRV_ERR_GENERAL);  // closed
    StartOpen();
    EXPECT_EQ(DeviceControl(101, nullptr, 0, out, 48), DRV_ERR_UNSUPPORTED_CONTROL);
    EXPECT_EQ(DeviceControl(104, nullptr, 0, out, 48), DRV_ERR_UNSUPPORTED_CONTROL);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(DeviceControl(DEVCTL_DEVICE_INFO, nullptr, 0, out, 43), DRV_ERR_OUTPUT_NOT_WRITABLE);
    EXPECT_EQ(DeviceControl(DEVCTL_DEVICE_INFO, nullptr, 0, nullptr, 44), DRV_ERR_OUTPUT_NOT_WRITABLE);
    EXPECT_EQ(DeviceControl(DEVCTL_SCSI_TARGET, nullptr, 0, out, 3), DRV_ERR_OUTPUT_NOT_WRITABLE);
    EXPECT_EQ(out[0], 0xEE);

    ASSERT_EQ(DeviceControl(DEVCTL_DEVICE_INFO, nullptr, 0, out, 44), 0);
    EXPECT_EQ(out[0], 0xEE);  // untouched
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[1])), "ORVANE  ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[10])), "QF90 ");
    EXPECT_EQ(out[16], 0xEE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[27])), "1.18");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[32])), "400");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[38])), "1");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[41])), "0");
    EXPECT_EQ(out[43], 0xEE);
    EXPECT_EQ(Driver().state, DRV_STATE_OPEN);
}

TEST_F(DriverFront, NameBufferAndLastError) {
    // Before any start: the last error is the initial one; the open it tries
    // is refused, and the refusal is the result, not the error.
    DrvErrorInfo info{};
    EXPECT_EQ(GetLastErrorInfo(&info), DRV_ERR_WRONG_SCANNER);
    EXPECT_EQ(info.size, 296);
    EXPECT_EQ(info.code, 47);
    EXPECT_EQ(std::string(info.message), DriverString(91));
    EXPECT_STREQ(info.device, "");
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_NO_COMMUNICATION);

    StartOpen(ScannerModel::QF70);
    char name[8] = {};
    int capacity = 4;
    EXPECT_EQ(GetDeviceName(name, &capacity), DRV_ERR_NAME_BUFFER_SHORT);
    EXPECT_EQ(capacity, 5);
    EXPECT_EQ(GetDeviceName(name, &capacity), 0);
    EXPECT_STREQ(name, "QF70");

    EXPECT_EQ(SetCapability(0x1118, 250), DRV_ERR_NOT_IN_ENUM);
    EXPECT_EQ(GetLastErrorInfo(&info), 0);
    EXPECT_EQ(info.code, 5);
    EXPECT_STREQ(info.device, "QF70");
}

// Asked for the last error, a closed driver opens, as for its name. An open
// that fails is the error then; one that succeeds leaves the error asked
// about, even when the scanner first answered it was getting ready. The
// result is that of the name read.
TEST_F(DriverFront, ALastErrorAskedOfAClosedDriverOpensIt) {
    struct Case {
        const char* name;
        int notReady;  // TEST UNIT READY answers "becoming ready" this often; -1 always
    } cases[] = {{"a ready scanner", 0}, {"a scanner getting ready", 1}, {"a scanner never ready", -1}};
    // Only the open's own waits for the scanner are shortened.
    QfSetClockSpeed(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDriverModule();
        StartOpen(ScannerModel::QF70);
        ASSERT_EQ(SetCapability(0x1118, 250), DRV_ERR_NOT_IN_ENUM);
        ASSERT_EQ(Close(), 0);
        if (c.notReady != 0) {
            qfemu::CommandFault fault;
            fault.opcode = 0x00;
            fault.count = c.notReady;
            fault.senseKey = 0x2;
            fault.asc = 0x04;
            fault.ascq = 0x01;
            scanner_->AddFault(fault);
        }
        scanner_->ClearLog();
        DrvErrorInfo info{};
        const int result = GetLastErrorInfo(&info);
        const auto ops = Opcodes();
        EXPECT_NE(std::find(ops.begin(), ops.end(), 0x00), ops.end()) << "the driver opens";
        EXPECT_STREQ(info.device, "QF70");
        if (c.notReady >= 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(info.code, 5);
            EXPECT_EQ(Driver().state, DRV_STATE_OPEN);
        } else {
            EXPECT_LT(result, 0);
            EXPECT_EQ(info.code, -result) << "the open's own failure";
            EXPECT_NE(info.code, 5);
            EXPECT_STREQ(info.message, DriverString(MessageIdForCode(result)));
            EXPECT_EQ(Driver().state, DRV_STATE_CLOSED);
        }
        // Asking does not change the error.
        EXPECT_EQ(GetLastDriverError(), -info.code);
        Close();
    }
}

TEST_F(DriverFront, StubsAndTheModuleItsExports) {
    EXPECT_EQ(StopDriver(), 0);
    EXPECT_EQ(HasUserInterface(), 0);
    EXPECT_EQ(CreateUserInterface(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetDeviceTabNames(), nullptr);
    EXPECT_EQ(GetData(), 0);

    HMODULE module = LoadLibraryA(QF_INSTALL_STAGE "/scsidrv.so");
    ASSERT_NE(module, nullptr);
    for (const char* name :
         {"Open", "Close", "StartDriver", "StopDriver", "Reset", "GetCapabilityList", "GetCapabilityUnits",
          "GetCapabilityFlags", "GetCapability", "GetCapabilityValue", "SetCapability", "GetScanInfo",
          "GetOriginalScanInfo", "GetScanMode", "StartScan", "StopScan", "GetData", "GetDataFS", "GetDataSize",
          "GetDataImage", "ClipWindow", "GetDeviceName", "GetDeviceTabNames", "GetLastErrorInfo", "DeviceControl",
          "HasUserInterface", "CreateUserInterface"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(module, "OpenDriver"), nullptr);
    FreeLibrary(module);
}

}  // namespace
