// Request blocks through ASPI's entry points, against the emulated scanner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "aspi/scanner_emulator.h"
#include "aspi/wnaspi32.h"
#include "scanner_commands.h"
#include "win32/clock.h"
#include "win32/sync.h"

using namespace qfemutest;

namespace {

// The completion thread writes the status while a test polls it, so a plain read would be a data
// race. The acquire order makes results stored before a released status visible once that status
// is seen. The const_cast is there because atomic_ref is used on a non-const BYTE.
BYTE Status(const SRB_ExecSCSICmd& srb) {
    return std::atomic_ref<BYTE>(const_cast<BYTE&>(srb.SRB_Status)).load(std::memory_order_acquire);
}

// Gives each test a freshly installed emulator at target 1, so faults and frames queued by one
// test do not reach the next, and an event that requests signal on completion. Tests reach the
// scanner in two ways: through ASPI request blocks, which is what they check, and through Send on
// scanner_, which prepares the device without ASPI.
class AspiRequests : public ::testing::Test {
protected:
    void SetUp() override {
        qfemu::ScannerConfig config;
        config.target = 1;
        scanner_ = QfAspiUseEmulator(config);
        // Auto-reset and initially unsignalled, so each successful wait uses up one completion
        // notice.
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event_, nullptr);
    }
    void TearDown() override { CloseHandle(event_); }

    // An execute request that completes by event.
    SRB_ExecSCSICmd Request(const std::vector<uint8_t>& cdb, void* data, DWORD length, BYTE direction,
                            BYTE target = 1) {
        // The block is returned by value and must then stay where it is until it completes,
        // because completion writes to the address that was sent. The same holds for the data
        // buffer. The command bytes have to fit CDBByte, as the copy below does not check them.
        SRB_ExecSCSICmd srb{};
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_HaId = 0;
        srb.SRB_Flags = direction | SRB_EVENT_NOTIFY;
        srb.SRB_Target = target;
        srb.SRB_BufLen = length;
        srb.SRB_BufPointer = static_cast<BYTE*>(data);
        srb.SRB_SenseLen = SENSE_LEN;
        srb.SRB_CDBLen = static_cast<BYTE>(cdb.size());
        srb.SRB_PostProc = event_;
        std::memcpy(srb.CDBByte, cdb.data(), cdb.size());
        return srb;
    }

    // Waits up to ten seconds of real time, whatever the test clock's speed.
    BYTE SendAndWait(SRB_ExecSCSICmd& srb) {
        // The status decides when the loop ends and the event merely shortens the wait, so a
        // request that finishes at once can leave event_ signalled. If ten seconds pass, the
        // result is SS_PENDING and the caller's comparison fails.
        SendASPI32Command(&srb);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Status(srb) == SS_PENDING && std::chrono::steady_clock::now() < deadline) WaitForSingleObject(event_, 50);
        return Status(srb);
    }

    std::shared_ptr<qfemu::ScannerEmulator> scanner_;
    HANDLE event_ = nullptr;
};

TEST_F(AspiRequests, SupportInfoHostAdapterInquiryAndDeviceType) {
    // The high byte is the status, SS_COMP, and the low byte the number of host adapters, here
    // one.
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0101u);

    SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    EXPECT_EQ(SendASPI32Command(&inquiry), DWORD(SS_COMP));
    EXPECT_EQ(inquiry.HA_Count, 1);
    // The identifier is a fixed-size field, so the string is built from an explicit length instead
    // of relying on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry.HA_ManagerId), 14), "ASPI for WIN32");
    EXPECT_EQ(inquiry.HA_Unique[3], 8);
    // Adapter numbers start at 0, so with one adapter 1 is the first invalid number.
    inquiry.SRB_HaId = 1;
    EXPECT_EQ(SendASPI32Command(&inquiry), DWORD(SS_INVALID_HA));

    SRB_GDEVBlock type{};
    type.SRB_Cmd = SC_GET_DEV_TYPE;
    type.SRB_Target = 1;
    EXPECT_EQ(SendASPI32Command(&type), DWORD(SS_COMP));
    EXPECT_EQ(type.SRB_DeviceType, DTYPE_SCAN);
    type.SRB_Target = 2;
    EXPECT_EQ(SendASPI32Command(&type), DWORD(SS_NO_DEVICE));
}

TEST_F(AspiRequests, InquiryStringsOfEachModel) {
    struct Case {
        qfemu::ScannerModel model;
        bool trn;
        const char* product;
    };
    for (const Case& c : {Case{qfemu::ScannerModel::QF70, false, "QF70"}, Case{qfemu::ScannerModel::QF90, false, "QF90"},
                          Case{qfemu::ScannerModel::QF90, true, "QF90TRN"}}) {
        // No target is set, so this relies on the default configuration sitting at target 1, where
        // Request sends its commands.
        qfemu::ScannerConfig config;
        config.model = c.model;
        config.trn = c.trn;
        QfAspiUseEmulator(config);
        uint8_t data[36] = {};
        SRB_ExecSCSICmd srb = Request(Inquiry(), data, sizeof data, SRB_DIR_IN);
        ASSERT_EQ(SendAndWait(srb), SS_COMP) << c.product;
        // Standard inquiry data keeps the product name at byte 16 and the revision at byte 32,
        // which is why 36 bytes are enough.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), std::strlen(c.product)), c.product);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 32), 4), "1.18");
    }
}

TEST_F(AspiRequests, AnAddressWithoutADeviceAnswersAtOnce) {
    uint8_t data[36] = {};
    SRB_ExecSCSICmd srb = Request(Inquiry(), data, sizeof data, SRB_DIR_IN, 3);
    // The answer is both returned and stored in the block before the call ends, so the event can
    // be checked with a zero wait.
    EXPECT_EQ(SendASPI32Command(&srb), DWORD(SS_NO_DEVICE));
    EXPECT_EQ(Status(srb), SS_NO_DEVICE);
    // The completion notice comes all the same, so a waiting caller wakes.
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
}

TEST_F(AspiRequests, SenseAfterAFaultFillsTheSenseAreaAndNothingBeyondItsLength) {
    qfemu::CommandFault fault;
    // Opcode 0x00 is TEST UNIT READY, so the fault strikes the command sent below.
    fault.opcode = 0x00;
    fault.senseKey = 3;
    fault.asc = 0x80;
    scanner_->AddFault(fault);
    SRB_ExecSCSICmd srb = Request(TestUnitReady(), nullptr, 0, SRB_DIR_IN);
    // The filler tells cleared bytes from untouched ones: the bytes past SENSE_LEN must come back
    // as 0, not as 0xCC.
    std::memset(srb.SenseArea, 0xCC, sizeof srb.SenseArea);
    ASSERT_EQ(SendAndWait(srb), SS_ERR);
    EXPECT_EQ(srb.SRB_TargStat, STATUS_CHKCOND);
    // Fixed-format sense data: byte 0 is the response code, the low bits of byte 2 the sense key
    // and byte 12 the additional sense code.
    EXPECT_EQ(srb.SenseArea[0], 0x70);
    EXPECT_EQ(srb.SenseArea[2], 3);
    EXPECT_EQ(srb.SenseArea[12], 0x80);
    for (size_t i = SENSE_LEN; i < sizeof srb.SenseArea; ++i) EXPECT_EQ(srb.SenseArea[i], 0) << i;
    // The fault applied once.
    SRB_ExecSCSICmd again = Request(TestUnitReady(), nullptr, 0, SRB_DIR_IN);
    EXPECT_EQ(SendAndWait(again), SS_COMP);
}

TEST_F(AspiRequests, BusyAndReservationConflictEndWithTheirTargetStatus) {
    for (auto kind : {qfemu::CommandFault::Kind::Busy, qfemu::CommandFault::Kind::ReservationConflict}) {
        qfemu::CommandFault fault;
        fault.kind = kind;
        // 0x16 is RESERVE UNIT, the command sent below.
        fault.opcode = 0x16;
        scanner_->AddFault(fault);
        SRB_ExecSCSICmd srb = Request(ReserveUnit(), nullptr, 0, SRB_DIR_IN);
        ASSERT_EQ(SendAndWait(srb), SS_ERR);
        EXPECT_EQ(srb.SRB_TargStat, kind == qfemu::CommandFault::Kind::Busy ? STATUS_BUSY : STATUS_RESCONF);
        // These two outcomes are told by the target status alone. No check condition occurred, so
        // the sense key stays 0.
        EXPECT_EQ(srb.SenseArea[2], 0);
    }
}

TEST_F(AspiRequests, PostingCallsBackOnTheCompletionThreadAfterTheStatus) {
    // Static, because a lambda that captures nothing is needed for the conversion to a plain
    // function pointer. They outlive a single run, hence the reset of the counter.
    static std::atomic<int> calls{0};
    static std::atomic<BYTE> seen{0};
    static std::thread::id thread;
    calls = 0;
    uint8_t data[36] = {};
    SRB_ExecSCSICmd srb = Request(Inquiry(), data, sizeof data, SRB_DIR_IN);
    // With SRB_POSTING the SRB_PostProc field holds a function to call; with SRB_EVENT_NOTIFY it
    // holds an event handle.
    srb.SRB_Flags = SRB_DIR_IN | SRB_POSTING;
    srb.SRB_PostProc = reinterpret_cast<void*>(+[](SRB_ExecSCSICmd* done) {
        seen = Status(*done);
        thread = std::this_thread::get_id();
        // Counted last: once the test thread sees the count, the status and thread id stored
        // before it are visible too.
        ++calls;
    });
    SendASPI32Command(&srb);
    for (int i = 0; i < 500 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, SS_COMP);
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 16), 4), "QF90");
}

TEST_F(AspiRequests, PolledRequestsCompleteWithoutANotice) {
    uint8_t data[36] = {};
    SRB_ExecSCSICmd srb = Request(Inquiry(), data, sizeof data, SRB_DIR_IN);
    // Neither notification flag is set, so the status byte is the only sign of completion and the
    // event must stay unsignalled.
    srb.SRB_Flags = SRB_DIR_IN;
    srb.SRB_PostProc = nullptr;
    SendASPI32Command(&srb);
    for (int i = 0; i < 5000 && Status(srb) == SS_PENDING; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Status(srb), SS_COMP);
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT);
}

TEST_F(AspiRequests, AHungRequestStaysPendingUntilAborted) {
    qfemu::CommandFault hang;
    hang.kind = qfemu::CommandFault::Kind::Hang;
    hang.opcode = 0x00;
    scanner_->AddFault(hang);
    SRB_ExecSCSICmd srb = Request(TestUnitReady(), nullptr, 0, SRB_DIR_IN);
    EXPECT_EQ(SendASPI32Command(&srb), DWORD(SS_PENDING));
    // A timeout here shows that the request is really held, not just slow to be picked up.
    EXPECT_EQ(WaitForSingleObject(event_, 100), WAIT_TIMEOUT);
    EXPECT_EQ(Status(srb), SS_PENDING);

    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    // The request to end is named by its address, so this must be the very block that was sent,
    // not a copy.
    abort.SRB_ToAbort = &srb;
    // Two results are involved: the abort's own SS_COMP, and SS_ABORTED in the request it ended,
    // which also signals that request's event.
    EXPECT_EQ(SendASPI32Command(&abort), DWORD(SS_COMP));
    EXPECT_EQ(WaitForSingleObject(event_, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(Status(srb), SS_ABORTED);

    // Nothing of it disturbs the next request, and a second abort finds nothing.
    EXPECT_EQ(SendASPI32Command(&abort), DWORD(SS_ABORT_FAIL));
    SRB_ExecSCSICmd next = Request(TestUnitReady(), nullptr, 0, SRB_DIR_IN);
    EXPECT_EQ(SendAndWait(next), SS_COMP);
}

TEST_F(AspiRequests, DeviceResetAbortsPendingRequestsAndReportsAUnitAttention) {
    qfemu::CommandFault hang;
    hang.kind = qfemu::CommandFault::Kind::Hang;
    hang.opcode = 0x00;
    scanner_->AddFault(hang);
    SRB_ExecSCSICmd srb = Request(TestUnitReady(), nullptr, 0, SRB_DIR_IN);
    SendASPI32Command(&srb);
    ASSERT_EQ(WaitForSingleObject(event_, 100), WAIT_TIMEOUT);  // the device holds it

    SRB_BusDeviceReset reset{};
    reset.SRB_Cmd = SC_RESET_DEV;
    reset.SRB_Target = 1;
    EXPECT_EQ(SendASPI32Command(&reset), DWORD(SS_COMP));
    EXPECT_EQ(WaitForSingleObject(event_, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(Status(srb), SS_ABORTED);

    SRB_ExecSCSICmd next = Request(TestUnitReady(), nullptr, 0, SRB_DIR_IN);
    ASSERT_EQ(SendAndWait(next), SS_ERR);
    // Sense key 6 with code 0x29 is the unit attention a SCSI device raises after a reset. It is
    // reported on the next command, which therefore fails though nothing is wrong with it.
    EXPECT_EQ(next.SenseArea[2], 6);
    EXPECT_EQ(next.SenseArea[12], 0x29);
}

TEST_F(AspiRequests, ResidualCountAndOversizedRequests) {
    std::vector<uint8_t> buffer(1 << 16);
    // The order matters: units first, then the window measured in them, then the scan that makes
    // image data available to read.
    ASSERT_EQ(Send(*scanner_, ModeSelect(), UnitsData(100)).status, 0);
    scanner_->SetFrames({SquareFrame()});
    WindowSpec w;
    w.xres = w.yres = 100;
    w.left = 326;
    w.top = 486;
    // At 100 units and 100 dots an inch the window is 208 by 200 pixels. One bit a pixel makes 26
    // bytes a line and 5200 bytes in all.
    w.width = 208;
    w.length = 200;
    ASSERT_EQ(Send(*scanner_, SetWindow(), WindowData(w)).status, 0);
    ASSERT_EQ(Send(*scanner_, Scan(), {0}).status, 0);
    SRB_ExecSCSICmd read = Request(ReadImage(6000), buffer.data(), 6000, SRB_DIR_IN);
    // With this flag SRB_BufLen is also an output: completion replaces the requested length with
    // the count not delivered, so it must be set again before the block is reused.
    read.SRB_Flags |= SRB_ENABLE_RESIDUAL_COUNT;
    ASSERT_EQ(SendAndWait(read), SS_ERR);
    EXPECT_EQ(read.SRB_BufLen, 800u);  // 5200 of 6000 delivered
    // 0x20 is the incorrect-length bit of the sense data, with a sense key of 0: a short read ends
    // as SS_ERR although the data arrived.
    EXPECT_EQ(read.SenseArea[2], 0x20);

    // The claimed length is 16 MiB and the buffer holds 64 KiB, so the request has to be refused
    // before any data moves.
    SRB_ExecSCSICmd big = Request(ReadImage(0xFFFF), buffer.data(), 0x01000000, SRB_DIR_IN);
    EXPECT_EQ(SendAndWait(big), SS_BUFFER_TO_BIG);
}

TEST_F(AspiRequests, MalformedRequestBlocksAreRefused) {
    // A transfer cannot run both ways. The block is rebuilt before each later case so that only
    // one field is wrong at a time.
    SRB_ExecSCSICmd srb = Request(TestUnitReady(), nullptr, 0, SRB_DIR_IN | SRB_DIR_OUT);
    EXPECT_EQ(SendASPI32Command(&srb), DWORD(SS_INVALID_SRB));
    srb = Request(TestUnitReady(), nullptr, 0, SRB_DIR_IN);
    // A command block holds at most 16 bytes.
    srb.SRB_CDBLen = 17;
    EXPECT_EQ(SendASPI32Command(&srb), DWORD(SS_INVALID_SRB));
    srb = Request(TestUnitReady(), nullptr, 0, SRB_DIR_IN);
    srb.SRB_HaId = 4;
    EXPECT_EQ(SendASPI32Command(&srb), DWORD(SS_INVALID_HA));
    // Only a header is passed, so an unknown command has to be turned down without reading past
    // it.
    SRB_Header unknown{};
    unknown.SRB_Cmd = 0x42;
    EXPECT_EQ(SendASPI32Command(&unknown), DWORD(SS_INVALID_CMD));
}

TEST_F(AspiRequests, RealTimingAndTheDataRateTakeTheirTime) {
    qfemu::ScannerConfig config;
    config.realTiming = true;
    config.bytesPerSecond = 10000;
    scanner_ = QfAspiUseEmulator(config);
    scanner_->SetFrames({SquareFrame()});
    ASSERT_EQ(Send(*scanner_, ModeSelect(), UnitsData(100)).status, 0);
    WindowSpec w;
    w.xres = w.yres = 100;
    w.left = 326;
    w.top = 486;
    w.width = 208;
    w.length = 200;
    ASSERT_EQ(Send(*scanner_, SetWindow(), WindowData(w)).status, 0);
    // Raised only after the setup. The times below are read with GetTickCount, so their limits are
    // in test-clock milliseconds, and the speed goes back to 1 at the end because it is not part
    // of the fixture.
    QfSetClockSpeed(100);
    uint8_t id = 0;
    SRB_ExecSCSICmd scan = Request(Scan(), &id, 1, SRB_DIR_OUT);
    uint32_t start = GetTickCount();
    ASSERT_EQ(SendAndWait(scan), SS_COMP);
    // Unsigned subtraction gives the right span even if the tick counter wraps in between.
    EXPECT_GE(GetTickCount() - start, 800u);  // the film moves to the frame
    // 5000 bytes is less than the 5200 of the image, so the read completes in full instead of
    // ending short.
    std::vector<uint8_t> data(5000);
    SRB_ExecSCSICmd read = Request(ReadImage(5000), data.data(), 5000, SRB_DIR_IN);
    start = GetTickCount();
    ASSERT_EQ(SendAndWait(read), SS_COMP);
    EXPECT_GE(GetTickCount() - start, 500u);  // 5000 bytes at 10 000 bytes a second
    QfSetClockSpeed(1);
}

TEST_F(AspiRequests, AnAbortEndsASlowReadThatIsRunning) {
    scanner_->SetBytesPerSecond(100);
    scanner_->SetFrames({SquareFrame()});
    ASSERT_EQ(Send(*scanner_, ModeSelect(), UnitsData(100)).status, 0);
    WindowSpec w;
    w.xres = w.yres = 100;
    w.left = 326;
    w.top = 486;
    w.width = 208;
    w.length = 200;
    ASSERT_EQ(Send(*scanner_, SetWindow(), WindowData(w)).status, 0);
    ASSERT_EQ(Send(*scanner_, Scan(), {0}).status, 0);
    std::vector<uint8_t> data(5000);
    SRB_ExecSCSICmd read = Request(ReadImage(5000), data.data(), 5000, SRB_DIR_IN);
    SendASPI32Command(&read);
    EXPECT_EQ(WaitForSingleObject(event_, 100), WAIT_TIMEOUT);  // 50 s of transfer ahead
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_ToAbort = &read;
    // At 100 bytes a second the 5000 bytes would need 50 seconds, so completing within the
    // five-second wait below shows that the transfer was cut off.
    EXPECT_EQ(SendASPI32Command(&abort), DWORD(SS_COMP));
    EXPECT_EQ(WaitForSingleObject(event_, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(Status(read), SS_ABORTED);
}

// Stands outside the fixture because it needs no event and installs its own emulator. A scanner on
// adapter 2 makes the count 3, for adapters 0 to 2.
TEST(AspiAdapters, EmptyBusesStandBeforeTheScannersAdapter) {
    qfemu::ScannerConfig config;
    config.hostAdapter = 2;
    config.target = 5;
    QfAspiUseEmulator(config);
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0103u);
    SRB_GDEVBlock type{};
    type.SRB_Cmd = SC_GET_DEV_TYPE;
    type.SRB_Target = 5;
    type.SRB_HaId = 0;
    // An empty adapter is still a valid one, so the answer is SS_NO_DEVICE and not SS_INVALID_HA.
    EXPECT_EQ(SendASPI32Command(&type), DWORD(SS_NO_DEVICE));
    type.SRB_HaId = 2;
    EXPECT_EQ(SendASPI32Command(&type), DWORD(SS_COMP));
}

}  // namespace
