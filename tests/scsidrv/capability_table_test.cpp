// The capability table: its rows, the set rules, the couplings and the order
// of their notifications, the reads and the last error.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "aspi/wnaspi32.h"
#include "aspi_transport.h"
#include "capability_table.h"
#include "driver_errors.h"
#include "driver_fixture.h"

namespace {

using drvtest::DriverFixture;
using drvtest::Notifications;
using drvtest::NotifiedIds;

// A driver started without a device: deviceCode stays unidentified, the
// notifications go to the recorder.
class CapabilityTable : public DriverFixture {
protected:
    // Each test therefore starts with RecordNotification installed as the notification procedure.
    // A test that needs a scanner starts the driver a second time.
    void SetUp() override {
        DriverFixture::SetUp();
        char key[] = "NoDevice";
        StartDriver(key, drvtest::RecordNotification);
    }
};

// The list already has its full length of 48 before a device is open, but its entries are zero. A
// caller can't tell from the count alone whether the ids are usable.
TEST_F(CapabilityTable, ListIsZeroUntilAStartOpensTheDevice) {
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(GetCapabilityList(nullptr, &count), DRV_ERR_NULL_POINTER);
    EXPECT_EQ(GetCapabilityList(&ids, nullptr), DRV_ERR_NULL_POINTER);
    // ASSERT rather than EXPECT, because the loop below reads through ids and must not run on a
    // null or short list.
    ASSERT_EQ(GetCapabilityList(&ids, &count), 0);
    ASSERT_EQ(count, 48u);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(ids[i], 0u);

    StartOpen();
    ASSERT_EQ(GetCapabilityList(&ids, &count), 0);
    // Zeros or repeated ids would collapse in the set, so a size of 48 proves that every entry is
    // distinct. The first and last ids then pin both ends of the order.
    std::set<uint32_t> unique(ids, ids + count);
    EXPECT_EQ(unique.size(), 48u);
    EXPECT_EQ(ids[0], 0x1007u);
    EXPECT_EQ(ids[47], 0x808Au);
}

TEST_F(CapabilityTable, UnitsFlagsAndContainers) {
    struct Row {
        uint32_t id;
        int units;
        uint32_t flags;
        int type;
    } rows[] = {
        {0x1007, 0, 3, DRV_CONTAINER_ENUMERATION}, {0x806B, 3, 0, DRV_CONTAINER_ONEVALUE},
        {0x1101, 0, 0, DRV_CONTAINER_RANGE},       {0x1114, 3, 0, DRV_CONTAINER_FRAME},
        {0x1118, 4, 2, DRV_CONTAINER_ENUMERATION}, {0x0101, 0, 2, DRV_CONTAINER_ENUMERATION},
        {0x8080, 3, 0, DRV_CONTAINER_FRAME},       {0x8084, 0, 2, DRV_CONTAINER_ONEVALUE},
    };
    // The outputs are preset to values no row expects (99, -1, null), so a call that returns 0
    // without writing its result still fails.
    for (const auto& r : rows) {
        EXPECT_EQ(GetCapabilityUnits(r.id), r.units) << std::hex << r.id;
        uint32_t flags = 99;
        EXPECT_EQ(GetCapabilityFlags(r.id, &flags), 0);
        EXPECT_EQ(flags, r.flags);
        int type = -1;
        void* container = nullptr;
        EXPECT_EQ(GetCapability(r.id, &type, &container), 0);
        EXPECT_EQ(type, r.type);
        EXPECT_NE(container, nullptr);
    }
    uint32_t flags = 7;
    // GetCapabilityUnits hands back the unit or the error code through the same return value,
    // while the flags call has a separate output that stays at 7 on failure.
    EXPECT_EQ(GetCapabilityUnits(0x9999), DRV_ERR_UNKNOWN_CAP);
    EXPECT_EQ(GetCapabilityFlags(0x9999, &flags), DRV_ERR_UNKNOWN_CAP);
    EXPECT_EQ(flags, 7u);

    // The physical sizes share one container with their writable mirrors.
    void* a = nullptr;
    void* b = nullptr;
    int type = 0;
    // Equal pointers mean there is one stored value behind both ids: a store through 0x806B is at
    // once what 0x1111 reads. The later size tests depend on this.
    GetCapability(0x1111, &type, &a);
    GetCapability(0x806B, &type, &b);
    EXPECT_EQ(a, b);
    GetCapability(0x1112, &type, &a);
    GetCapability(0x806C, &type, &b);
    EXPECT_EQ(a, b);

    // Initial values the client reads in place.
    GetCapability(0x1118, &type, &a);
    const auto* resolution = static_cast<DrvCapEnumeration*>(a);
    EXPECT_EQ(resolution->count, 3u);
    // current holds the value itself, not a position in items: it is 400 although there are only
    // three items.
    EXPECT_EQ(resolution->current, 400u);
    EXPECT_EQ(std::vector<uint32_t>(resolution->items, resolution->items + 3), (std::vector<uint32_t>{200, 300, 400}));
    GetCapability(0x1103, &type, &a);
    const auto* contrast = static_cast<DrvCapRange*>(a);
    EXPECT_EQ(contrast->minimum, 0u);
    EXPECT_EQ(contrast->maximum, 255u);
    EXPECT_EQ(contrast->defaultValue, 128u);
}

// The cases run in order on one driver, so each builds on what the earlier ones stored. 0x1123 set
// to 33 notifies the first time and is unchanged the second. Setting 0x1111 to its present 3408
// succeeds although the row is read-only, so an equal value is accepted before write access
// matters. Range errors are returned but not recorded as the last error, unlike enumeration,
// read-only and unknown-id errors.
TEST_F(CapabilityTable, SetRules) {
    struct Case {
        uint32_t id;
        uint32_t value;
        int result;
        bool notifies;
        bool recorded;  // becomes the last error
    } cases[] = {
        {0x1123, 128, DRV_ERR_OUT_OF_RANGE, false, false},  // threshold above 33
        {0x1123, 34, DRV_ERR_OUT_OF_RANGE, false, false},
        {0x1123, 33, 0, true, false},
        {0x1123, 33, 0, false, false},                      // unchanged: nothing sent
        {0x1118, 250, DRV_ERR_NOT_IN_ENUM, false, true},
        {0x1118, 300, 0, true, false},
        {0x1111, 3000, DRV_ERR_READ_ONLY, false, true},
        {0x1111, 3408, 0, false, false},                    // read-only but unchanged
        {0x100E, 1, 0, false, false},
        {0x100E, 0, DRV_ERR_READ_ONLY, false, true},
        {0x9999, 1, DRV_ERR_UNKNOWN_CAP, false, true},
        {0x1101, 0, 0, true, false},
        {0x8077, 12, 0, true, false},
        {0x8068, 9, DRV_ERR_NOT_IN_ENUM, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " := " << std::dec << c.value);
        Notifications().clear();
        // The marker -47 shows whether the call wrote the last error. It must also survive a
        // successful set, which does not reset the error.
        SetLastDriverError(-47);
        EXPECT_EQ(SetCapability(c.id, c.value), c.result);
        EXPECT_EQ(Notifications().size(), c.notifies ? 1u : 0u);
        if (c.notifies) {
            EXPECT_EQ(Notifications()[0].first, DRV_NOTIFY_VALUE_CHANGED);
            EXPECT_EQ(Notifications()[0].second, c.id);
        }
        EXPECT_EQ(GetLastDriverError(), c.recorded ? c.result : -47);
    }
}

TEST_F(CapabilityTable, RangeStepIsCheckedFromTheMinimum) {
    // A range with a step above 1 does not exist in the table; the step rule
    // is checked through the store on every range row.
    for (uint32_t id : {0x1101u, 0x1103u, 0x1123u, 0x8085u, 0x8086u}) {
        int type = 0;
        void* container = nullptr;
        ASSERT_EQ(GetCapability(id, &type, &container), 0);
        auto* range = static_cast<DrvCapRange*>(container);
        // The container is the driver's live row, so the limits edited below take effect at once.
        // The whole struct is saved because the accepted set of 5 changes the row as well.
        const DrvCapRange saved = *range;
        range->step = 2;
        range->minimum = 1;
        // With minimum 1 and step 2 the valid values are 1, 3, 5 and so on. 4 lies 3 above the
        // minimum and is refused, 5 lies 4 above it and passes; counting from zero would give the
        // opposite. 0 is off the step too, but the range error wins.
        EXPECT_EQ(SetCapability(id, 4), DRV_ERR_OFF_STEP) << std::hex << id;
        EXPECT_EQ(SetCapability(id, 0), DRV_ERR_OUT_OF_RANGE);
        EXPECT_EQ(SetCapability(id, 5), 0);
        *range = saved;
    }
}

TEST_F(CapabilityTable, ValueReads) {
    uint32_t value = 77;
    // A frame row gives the same error as an id that does not exist, and neither failure touches
    // value.
    EXPECT_EQ(GetCapabilityValue(0x1114, &value), DRV_ERR_UNKNOWN_CAP);  // a frame has no single value
    EXPECT_EQ(GetCapabilityValue(0x9999, &value), DRV_ERR_UNKNOWN_CAP);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(GetCapabilityValue(0x1101, &value), 0);
    EXPECT_EQ(value, 17u);
    EXPECT_EQ(GetCapabilityValue(0x808A, &value), 0);
    EXPECT_EQ(value, 1u);
    // CapCurrent has no separate error result, so its 0 for a frame can't be told from a stored 0.
    EXPECT_EQ(CapCurrent(0x1114), 0u);
    EXPECT_EQ(CapDefault(0x8086), 9u);
    DrvCapFrame frame{};
    EXPECT_EQ(CapFrameCopy(0x8080, &frame), 0);
    EXPECT_EQ(frame.width, 3408u);
    EXPECT_EQ(frame.height, 4400u);
    EXPECT_EQ(CapFrameCopy(0x9999, &frame), 1);
}

TEST_F(CapabilityTable, FramesStoreAllFourFields) {
    const uint32_t frame[4] = {10, 20, 300, 400};
    // For a frame row the value argument carries the address of four uint32_t in the order left,
    // top, width, height. The second call passes the same address, and the stored fields already
    // match, so it counts as unchanged.
    EXPECT_EQ(SetCapability(0x1114, reinterpret_cast<uintptr_t>(frame)), 0);
    EXPECT_EQ(NotifiedIds(), (std::vector<uint32_t>{0x1114}));
    EXPECT_EQ(SetCapability(0x1114, reinterpret_cast<uintptr_t>(frame)), 0);
    EXPECT_EQ(NotifiedIds().size(), 1u);  // the same four fields: nothing sent
    DrvCapFrame copy{};
    CapFrameCopy(0x1114, &copy);
    EXPECT_EQ(copy.left, 10u);
    EXPECT_EQ(copy.top, 20u);
    EXPECT_EQ(copy.width, 300u);
    EXPECT_EQ(copy.height, 400u);
}

// Once the scanner is identified, sizes outside its limits are refused and nothing is sent. 3000
// is stored first so that 3408 is a real change when its turn comes. The 0x1111 and 0x1112 rows
// are announced before the mirror that was written, and comparing whole vectors checks that order.
TEST_F(CapabilityTable, PhysicalSizeChecksOnAnIdentifiedScanner) {
    StartOpen();
    struct Case {
        uint32_t id, value;
        int result;
        std::vector<uint32_t> notified;
    } cases[] = {
        {0x806B, 3000, 0, {0x1111, 0x806B}},
        {0x806B, 99, DRV_ERR_GENERAL, {}},
        {0x806B, 3409, DRV_ERR_GENERAL, {}},
        {0x806B, 3408, 0, {0x1111, 0x806B}},
        {0x806C, 8000, 0, {0x1112, 0x806C}},
        {0x806C, 8401, DRV_ERR_GENERAL, {}},
        {0x806C, 100, 0, {0x1112, 0x806C}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " := " << std::dec << c.value);
        Notifications().clear();
        EXPECT_EQ(SetCapability(c.id, c.value), c.result);
        EXPECT_EQ(NotifiedIds(), c.notified);
    }
    uint32_t width = 0, mirror = 0;
    GetCapabilityValue(0x1111, &width);
    GetCapabilityValue(0x806B, &mirror);
    EXPECT_EQ(width, 3408u);
    EXPECT_EQ(mirror, 3408u);
}

TEST_F(CapabilityTable, PhysicalWidthWithoutAnIdentifiedScannerIsOnlyAnnounced) {
    // 99 is refused once a scanner is identified, but here there are no limits to hold it against,
    // so it is stored and both ids are announced.
    EXPECT_EQ(SetCapability(0x806B, 99), 0);
    EXPECT_EQ(NotifiedIds(), (std::vector<uint32_t>{0x1111, 0x806B}));
    uint32_t width = 0;
    GetCapabilityValue(0x1111, &width);
    EXPECT_EQ(width, 99u);
}

TEST_F(CapabilityTable, AutomaticPageSizeAndTrimmingCouplings) {
    const uint32_t frame[4] = {1, 2, 3, 4};
    // The frame is filled first so that emptying it is a change that can be seen and announced.
    ASSERT_EQ(SetCapability(0x1114, reinterpret_cast<uintptr_t>(frame)), 0);

    // Without undefined image size the automatic page size is refused, with a negative code.
    Notifications().clear();
    EXPECT_EQ(SetCapability(0x8071, 1), DRV_ERR_GENERAL);
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_GENERAL);
    EXPECT_TRUE(Notifications().empty());

    ASSERT_EQ(SetCapability(0x112D, 1), 0);
    Notifications().clear();
    EXPECT_EQ(SetCapability(0x8071, 1), 0);
    // Side effects come first and the requested id last: the frame is emptied, trimming (0x8084)
    // goes on, then 0x8071 itself is announced.
    EXPECT_EQ(NotifiedIds(), (std::vector<uint32_t>{0x1114, 0x8084, 0x8071}));
    DrvCapFrame copy{1, 1, 1, 1};
    CapFrameCopy(0x1114, &copy);
    EXPECT_EQ(copy.width, 0u);
    EXPECT_EQ(copy.height, 0u);

    Notifications().clear();
    EXPECT_EQ(SetCapability(0x8071, 0), 0);
    // Switching off takes trimming down with it. The frame stays empty, so 0x1114 is not announced
    // again.
    EXPECT_EQ(NotifiedIds(), (std::vector<uint32_t>{0x8084, 0x8071}));
    EXPECT_EQ(CapCurrent(0x8084), 0u);

    // Trimming alone empties the frames and is announced after them.
    Notifications().clear();
    EXPECT_EQ(SetCapability(0x8084, 1), 0);
    EXPECT_EQ(NotifiedIds(), (std::vector<uint32_t>{0x8084}));  // frames already empty
    // Trimming has to go off first, as setting 1 over 1 would be unchanged and send nothing. The
    // frame is refilled because the earlier coupling emptied it.
    ASSERT_EQ(SetCapability(0x8084, 0), 0);
    ASSERT_EQ(SetCapability(0x1114, reinterpret_cast<uintptr_t>(frame)), 0);
    Notifications().clear();
    EXPECT_EQ(SetCapability(0x8084, 1), 0);
    EXPECT_EQ(NotifiedIds(), (std::vector<uint32_t>{0x1114, 0x8084}));
}

TEST_F(CapabilityTable, StoresWithoutNotifySkipChecksAndSendNothing) {
    // CapStore with false writes a row that SetCapability refuses as read-only, and the value
    // shows up under 0x806B through the shared container.
    EXPECT_EQ(CapStore(0x1111, 2000, false), 0);  // read-only, no callback, no notice
    EXPECT_TRUE(Notifications().empty());
    EXPECT_EQ(CapCurrent(0x806B), 2000u);
    EXPECT_EQ(CapStore(0x1118, 250, false), DRV_ERR_NOT_IN_ENUM);  // limits still hold
}

TEST_F(CapabilityTable, NoNotificationProcedureSendsNothing) {
    Install(Model(qfemu::ScannerModel::QF90), "QF90");
    char key[] = "OrvaneLumivueQF";
    ASSERT_EQ(StartDriver(key, nullptr), 0);
    // 3 differs from the initial 17, so this set would send a notice if a procedure were
    // installed. The second start with nullptr has replaced the recorder from SetUp.
    EXPECT_EQ(SetCapability(0x1101, 3), 0);
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(CapabilityTable, OnlineAndLoadedRefresh) {
    uint32_t value = 9;
    EXPECT_EQ(GetCapabilityValue(0x100F, &value), 0);
    EXPECT_EQ(value, 0u);  // closed: not online
    // The same set succeeds once the device is open, as the end of this test shows.
    EXPECT_EQ(SetCapability(0x100F, 1), DRV_ERR_GENERAL);
    EXPECT_EQ(GetCapabilityValue(0x1003, &value), 0);
    EXPECT_EQ(value, 1u);  // a film carrier always counts as loaded
    EXPECT_TRUE(Notifications().empty());

    StartOpen();
    EXPECT_EQ(GetCapabilityValue(0x100F, &value), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(SetCapability(0x100F, 1), 0);
}

// The clock at each hand-over of a TEST UNIT READY, recorded in front of ASPI.
std::vector<uint32_t>& ReadinessQuestions() {
    static std::vector<uint32_t> times;
    return times;
}

DWORD RecordReadinessQuestion(void* request) {
    auto* srb = static_cast<SRB_ExecSCSICmd*>(request);
    // SRB_Cmd is tested first because only an execute request has a CDB to look at. The time is
    // taken before forwarding, so it marks when the question was asked, not when the answer came.
    if (srb->SRB_Cmd == SC_EXEC_SCSI_CMD && srb->CDBByte[0] == 0x00) ReadinessQuestions().push_back(GetTickCount());
    return SendASPI32Command(request);
}

// A scanner that stays not ready: the read asks again until 10 s of the
// driver's own clock have passed, then reads "off". The driver decides on
// its clock after each answer, so the question before the last is asked
// within 10 s of the first; how late a busy machine woke the caller between
// questions is not measured.
TEST_F(CapabilityTable, OnlineReadOfAScannerThatDoesNotAnswerEndsAfterTenSeconds) {
    // The device is opened before the fault is added, so that opening itself is not held up by the
    // not-ready answers.
    StartOpen();
    QfSetClockSpeed(1000);
    qfemu::CommandFault fault;
    fault.kind = qfemu::CommandFault::Kind::Sense;
    fault.opcode = 0x00;
    fault.count = -1;
    fault.senseKey = 2;
    fault.asc = 0x04;
    fault.ascq = 0x01;
    scanner_->AddFault(fault);
    // The list is static and outlives a single test, so it is emptied before the hook goes in.
    ReadinessQuestions().clear();
    AspiSetSendCommandForTest(RecordReadinessQuestion);
    const uint32_t start = GetTickCount();
    uint32_t value = 9;
    EXPECT_EQ(GetCapabilityValue(0x100F, &value), 0);
    const uint32_t elapsed = GetTickCount() - start;
    // The hook is removed before the checks, since a failing ASSERT below leaves the test at once
    // and would otherwise keep it installed for later tests.
    AspiSetSendCommandForTest(nullptr);
    // Running out of time is not an error for the caller: the read returns 0 and reports the
    // scanner as off.
    EXPECT_EQ(value, 0u);
    EXPECT_GE(elapsed, 10000u);
    const auto& asked = ReadinessQuestions();
    // With fewer than two entries, size() - 2 would wrap around and index far outside the vector.
    ASSERT_GE(asked.size(), 2u);
    // For questions at 0, 9900 and 10400 ms this compares 9900 with 0. The last one is left out
    // because it may have been sent late.
    EXPECT_LE(asked[asked.size() - 2] - asked.front(), 10000u);
}

}  // namespace
