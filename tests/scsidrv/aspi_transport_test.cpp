// The driver's transport against the ASPI module and its emulated scanner:
// every command of the set, frames and residue, faults and time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "aspi/scanner_emulator.h"
#include "aspi/wnaspi32.h"
#include "aspi_transport.h"
#include "driver_errors.h"
#include "scsidrv_records.h"
#include "sense_translation.h"
#include "temp_folder.h"
#include "win32/clock.h"
#include "win32/sync.h"

namespace {

// Command blocks as the driver builds them.
ScsiCommandBlock Block(std::initializer_list<uint8_t> cdb, void* data = nullptr, uint32_t length = 0,
                       uint16_t direction = SCSI_DIR_IN) {
    ScsiCommandBlock b{};
    std::copy(cdb.begin(), cdb.end(), b.cdb);
    b.cdbLength = static_cast<uint16_t>(cdb.size());
    b.data = data;
    b.dataLength = length;
    b.direction = direction;
    return b;
}

ScsiCommandBlock ReadBlock(uint8_t type, void* data, uint32_t length) {
    return Block({0x28, 0, type, 0, 0, 0, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0}, data,
                 length);
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A window over a 200 x 200 frame at 100 dpi, as in the emulator's own tests.
std::vector<uint8_t> WindowData() {
    std::vector<uint8_t> d(52, 0);
    d[7] = 44;
    d[11] = 100;
    d[13] = 100;
    PutBe32(&d[14], 326);
    PutBe32(&d[18], 486);
    PutBe32(&d[22], 208);
    PutBe32(&d[26], 200);
    d[30] = 17;
    d[31] = 17;
    d[34] = 1;
    d[48] = 3;
    d[50] = 9;
    return d;
}
constexpr uint32_t kFrameBytes = 26 * 200;

qfemu::FilmFrame Frame() {
    qfemu::FilmFrame f;
    f.width = f.height = 200;
    f.dpi = 100;
    f.grey.assign(200 * 200, 255);
    return f;
}

class AspiTransport : public ::testing::Test {
protected:
    void SetUp() override {
        SetLastDriverError(DRV_ERR_NO_COMMUNICATION);
        scanner_ = QfAspiUseEmulator(Config());
        scanner_->SetFrames({Frame(), Frame()});
        ASSERT_EQ(InitAspiDevice(0, 1, 0), DRV_OK);
    }
    void TearDown() override {
        TermAspi();
        QfSetClockSpeed(1);
    }
    virtual qfemu::ScannerConfig Config() { return qfemu::ScannerConfig{}; }

    // The scan start sequence with the pages mode "until the film ends".
    void StartScan() {
        uint8_t units[12] = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0, 100, 0, 0};
        auto modeSelect = Block({0x15, 0x10, 0, 0, 12, 0}, units, 12, SCSI_DIR_OUT);
        ASSERT_EQ(ExecScsiCommand(&modeSelect), DRV_OK);
        auto window = WindowData();
        auto setWindow = Block({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, window.data(), 52, SCSI_DIR_OUT);
        ASSERT_EQ(ExecScsiCommand(&setWindow), DRV_OK);
        uint8_t page[20] = {0, 0, 0, 0, 0x33, 0x0E, 0, 0, 0, 0, 0x10, 0, 0x7F, 0xFF};
        auto modePage = Block({0xD6, 0x10, 0, 0, 20, 0}, page, 20, SCSI_DIR_OUT);
        ASSERT_EQ(ExecScsiCommand(&modePage), DRV_OK);
        uint8_t id = 0;
        auto scan = Block({0x1B, 0, 0, 0, 1, 0}, &id, 1, SCSI_DIR_OUT);
        ASSERT_EQ(ExecScsiCommand(&scan), DRV_OK);
    }

    // The image read of the driver: chunks of 7FFFh; the residue comes off at the end of the page.
    int ReadImage(std::vector<uint8_t>& buffer, uint32_t length, uint32_t* got) {
        buffer.assign(length, 0xEE);
        uint32_t sent = 0;
        int result = DRV_OK;
        while (sent < length && result == DRV_OK) {
            const uint32_t chunk = std::min<uint32_t>(0x7FFF, length - sent);
            auto read = ReadBlock(0x00, buffer.data() + sent, chunk);
            result = ExecScsiCommand(&read);
            sent += chunk;
        }
        if (result == DRV_ERR_END_OF_PAGE) sent -= SenseInformation();
        *got = sent;
        return result;
    }

    void AddFault(qfemu::CommandFault::Kind kind, int opcode, uint8_t key = 0, uint8_t asc = 0, uint8_t ascq = 0,
                  int count = 1) {
        qfemu::CommandFault fault;
        fault.kind = kind;
        fault.opcode = opcode;
        fault.count = count;
        fault.senseKey = key;
        fault.asc = asc;
        fault.ascq = ascq;
        scanner_->AddFault(fault);
    }

    std::shared_ptr<qfemu::ScannerEmulator> scanner_;
};

TEST_F(AspiTransport, EveryCommandOfTheSetOnBothModels) {
    for (auto model : {qfemu::ScannerModel::QF70, qfemu::ScannerModel::QF90}) {
        TermAspi();
        qfemu::ScannerConfig config;
        config.model = model;
        scanner_ = QfAspiUseEmulator(config);
        scanner_->SetFrames({Frame()});
        ASSERT_EQ(InitAspiDevice(0, 1, 0), DRV_OK);
        const char* name = model == qfemu::ScannerModel::QF70 ? "QF70" : "QF90";

        uint8_t inquiry[36] = {};
        auto search = Block({0x12, 0, 0, 0, 36, 0}, inquiry, 36);
        search.polled = 1;
        ASSERT_EQ(ExecScsiCommand(&search), DRV_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 16), 4), name);
        std::memset(inquiry, 0, sizeof inquiry);
        auto plain = Block({0x12, 0, 0, 0, 36, 0}, inquiry, 36);
        ASSERT_EQ(ExecScsiCommand(&plain), DRV_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 16), 4), name);

        auto tur = Block({0x00, 0, 0, 0, 0, 0});
        EXPECT_EQ(ExecScsiCommand(&tur), DRV_OK);
        auto reserve = Block({0x16, 0, 0, 0, 0, 0});
        EXPECT_EQ(ExecScsiCommand(&reserve), DRV_OK);
        EXPECT_TRUE(scanner_->Reserved());
        uint8_t vendorPage[30] = {0x06, 0xF0, 0x02, 0x00, 0x19};
        auto evpd = Block({0x12, 0x01, 0xF0, 0, 30, 0}, vendorPage, 30);
        EXPECT_EQ(ExecScsiCommand(&evpd), DRV_OK);
        EXPECT_EQ(vendorPage[1], 0xF0);

        ASSERT_NO_FATAL_FAILURE(StartScan());
        uint8_t windowBack[52] = {};
        auto getWindow = Block({0x25, 0x01, 0, 0, 0, 0, 0, 0, 52, 0}, windowBack, 52);
        EXPECT_EQ(ExecScsiCommand(&getWindow), DRV_OK);
        EXPECT_EQ(std::memcmp(windowBack + 8, WindowData().data() + 8, 44), 0);
        uint8_t status[20] = {};
        auto vendorStatus = Block({0xD5, 0, 0x20, 0, 20, 0}, status, 20);
        EXPECT_EQ(ExecScsiCommand(&vendorStatus), DRV_OK);
        EXPECT_EQ(status[10] & 0x80, 0x80);
        uint8_t pageStatus = 0;
        auto fs = ReadBlock(0x81, &pageStatus, 1);
        EXPECT_EQ(ExecScsiCommand(&fs), DRV_OK);
        EXPECT_EQ(pageStatus, 0x10);
        uint8_t size[16] = {};
        auto sizeRead = ReadBlock(0x80, size, 16);
        EXPECT_EQ(ExecScsiCommand(&sizeRead), DRV_OK);
        EXPECT_EQ(size[11], 200);

        uint8_t clip[52] = {};
        PutBe32(clip + 14, 326);
        PutBe32(clip + 18, 486);
        PutBe32(clip + 22, 208);
        PutBe32(clip + 26, 100);
        auto clipWindow = Block({0xE4, 0, 0, 0, 0, 0, 0, 0, 52, 0}, clip, 52, SCSI_DIR_OUT);
        EXPECT_EQ(ExecScsiCommand(&clipWindow), DRV_OK);
        std::vector<uint8_t> image;
        uint32_t got = 0;
        EXPECT_EQ(ReadImage(image, 1023, &got), DRV_OK);
        EXPECT_EQ(got, 1023u);

        auto stop = Block({0xD8, 0, 0, 0, 0, 0});
        EXPECT_EQ(ExecScsiCommand(&stop), DRV_OK);
        // The drain's read after the stop ends with sense key 5, 2Ch/00h.
        uint8_t scratch[1023];
        auto drain = ReadBlock(0x00, scratch, sizeof scratch);
        EXPECT_EQ(ExecScsiCommand(&drain), -70);
        auto unload = Block({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(ExecScsiCommand(&unload), DRV_OK);
        EXPECT_EQ(scanner_->CarrierPosition(), 0u);
        auto diagnostic = Block({0x1D, 0x04, 0, 0, 0, 0});
        diagnostic.veryLongTimeout = 1;
        EXPECT_EQ(ExecScsiCommand(&diagnostic), DRV_OK);
        auto release = Block({0x17, 0, 0, 0, 0, 0});
        EXPECT_EQ(ExecScsiCommand(&release), DRV_OK);
        EXPECT_FALSE(scanner_->Reserved());
        // The device saw the command blocks as sent.
        const auto log = scanner_->Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().cdb, (std::vector<uint8_t>{0x17, 0, 0, 0, 0, 0}));
    }
}

TEST_F(AspiTransport, FramesInChunksWithTheResidueThenTheEndOfTheFilm) {
    ASSERT_NO_FATAL_FAILURE(StartScan());
    std::vector<uint8_t> page;
    uint32_t got = 0;
    // 100 000 bytes asked for: four chunks, the frame ends in the first.
    EXPECT_EQ(ReadImage(page, 100000, &got), DRV_ERR_END_OF_PAGE);
    EXPECT_EQ(got, kFrameBytes);
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_END_OF_PAGE);
    EXPECT_EQ(page[kFrameBytes], 0xEE);  // nothing past the frame was written
    // The next read starts the next frame.
    EXPECT_EQ(ReadImage(page, 100000, &got), DRV_ERR_END_OF_PAGE);
    EXPECT_EQ(got, kFrameBytes);
    EXPECT_EQ(ReadImage(page, 100000, &got), DRV_ERR_NO_PAPER);
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_NO_PAPER);
    char text[256];
    LoadErrorMessage(GetLastDriverError(), text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("All film in the film carrier is scanned.", 0), 0u);
}

TEST_F(AspiTransport, ALetterPageAt400DpiFromTheBuiltInFilm) {
    TermAspi();
    scanner_ = QfAspiUseEmulator(qfemu::ScannerConfig{});
    ASSERT_EQ(InitAspiDevice(0, 1, 0), DRV_OK);
    uint8_t units[12] = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0x01, 0x90, 0, 0};
    auto modeSelect = Block({0x15, 0x10, 0, 0, 12, 0}, units, 12, SCSI_DIR_OUT);
    ASSERT_EQ(ExecScsiCommand(&modeSelect), DRV_OK);
    // The default device frame: 3408 x 4400 pixels at 400 dpi, bi-level, threshold 17.
    std::vector<uint8_t> window(52, 0);
    window[7] = 44;
    window[10] = 0x01;
    window[11] = 0x90;
    window[12] = 0x01;
    window[13] = 0x90;
    PutBe32(&window[22], 3408);
    PutBe32(&window[26], 4400);
    window[30] = 17;
    window[31] = 17;
    window[34] = 1;
    auto setWindow = Block({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, window.data(), 52, SCSI_DIR_OUT);
    ASSERT_EQ(ExecScsiCommand(&setWindow), DRV_OK);
    uint8_t id = 0;
    auto scan = Block({0x1B, 0, 0, 0, 1, 0}, &id, 1, SCSI_DIR_OUT);
    ASSERT_EQ(ExecScsiCommand(&scan), DRV_OK);
    std::vector<uint8_t> page;
    uint32_t got = 0;
    EXPECT_EQ(ReadImage(page, 0x200000, &got), DRV_ERR_END_OF_PAGE);
    EXPECT_EQ(got, 426u * 4400u);
    size_t ink = 0;
    for (uint32_t i = 0; i < got; ++i) ink += __builtin_popcount(page[i]);
    EXPECT_GT(ink, got * 8 / 200);  // text on white paper
    EXPECT_LT(ink, got * 8 / 4);
}

struct FaultCase {
    const char* name;
    qfemu::CommandFault::Kind kind;
    int opcode;
    uint8_t key, asc, ascq;
    int32_t code;
    int count = 1;  // times the device answers so; -1 always
};

class TransportFaults : public AspiTransport, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TransportFaults, EachInjectedFaultReachesTheDriverAsItsCode) {
    const FaultCase c = GetParam();
    AddFault(c.kind, c.opcode, c.key, c.asc, c.ascq, c.count);
    QfSetClockSpeed(1000);  // the pauses before a busy device is asked again
    uint8_t id = 0;
    ScsiCommandBlock block = c.opcode == 0x1B ? Block({0x1B, 0, 0, 0, 1, 0}, &id, 1, SCSI_DIR_OUT)
                                              : Block({uint8_t(c.opcode), 0, 0, 0, 0, 0});
    if (c.opcode == 0x1B) {
        uint8_t units[12] = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0, 100, 0, 0};
        auto modeSelect = Block({0x15, 0x10, 0, 0, 12, 0}, units, 12, SCSI_DIR_OUT);
        ASSERT_EQ(ExecScsiCommand(&modeSelect), DRV_OK);
        auto window = WindowData();
        auto setWindow = Block({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, window.data(), 52, SCSI_DIR_OUT);
        ASSERT_EQ(ExecScsiCommand(&setWindow), DRV_OK);
    }
    SetLastDriverError(-3);
    EXPECT_EQ(ExecScsiCommand(&block), c.code) << c.name;
    EXPECT_EQ(GetLastDriverError(), c.code == 0 ? -3 : c.code) << c.name;
}

using K = qfemu::CommandFault::Kind;
INSTANTIATE_TEST_SUITE_P(
    Faults, TransportFaults,
    ::testing::Values(FaultCase{"film retriever not ready", K::Sense, 0x00, 0x2, 0x04, 0x03, -84},
                      FaultCase{"film jammed", K::Sense, 0x1B, 0x3, 0x80, 0x00, -21},
                      FaultCase{"no film", K::Sense, 0x1B, 0x3, 0x3A, 0x00, -82},
                      FaultCase{"hardware fault", K::Sense, 0x00, 0x4, 0x80, 0x02, -60},
                      FaultCase{"command sequence", K::Sense, 0x00, 0x5, 0x2C, 0x01, -71},
                      FaultCase{"power on reset that stays", K::Sense, 0x00, 0x6, 0x29, 0x00, -74, -1},
                      FaultCase{"parity error", K::Sense, 0x00, 0xB, 0x47, 0x00, -78},
                      FaultCase{"untranslated sense", K::Sense, 0x00, 0x9, 0x00, 0x00, -47},
                      FaultCase{"rounded parameter", K::Sense, 0x00, 0x1, 0x37, 0x00, -56},
                      FaultCase{"recovered error the table does not list", K::Sense, 0x00, 0x1, 0x17, 0x01, -47},
                      FaultCase{"busy that stays", K::Busy, 0x16, 0, 0, 0, -47, -1},
                      FaultCase{"reservation conflict that stays", K::ReservationConflict, 0x16, 0, 0, 0, -47, -1}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// BUSY, RESERVATION CONFLICT and a unit attention pass: the command goes
// again, up to four times more, and only then does the answer count.
struct PassingCase {
    const char* name;
    qfemu::CommandFault::Kind kind;
    uint8_t key, asc;
    int32_t code;  // when it does not pass
};

class PassingStates : public AspiTransport, public ::testing::WithParamInterface<PassingCase> {};

TEST_P(PassingStates, TheCommandGoesAgainABoundedNumberOfTimes) {
    const PassingCase c = GetParam();
    QfSetClockSpeed(1000);
    for (int times : {1, kTransientRetries, kTransientRetries + 1}) {
        SCOPED_TRACE(times);
        scanner_->ClearFaults();
        auto release = Block({0x17, 0, 0, 0, 0, 0});
        ASSERT_EQ(ExecScsiCommand(&release), DRV_OK);
        scanner_->ClearLog();
        AddFault(c.kind, 0x16, c.key, c.asc, 0, times);
        SetLastDriverError(-3);
        auto reserve = Block({0x16, 0, 0, 0, 0, 0});
        const bool passes = times <= kTransientRetries;
        EXPECT_EQ(ExecScsiCommand(&reserve), passes ? DRV_OK : c.code);
        EXPECT_EQ(GetLastDriverError(), passes ? -3 : c.code);
        EXPECT_EQ(scanner_->Log().size(), size_t(passes ? times + 1 : kTransientRetries + 1));
        EXPECT_EQ(scanner_->Reserved(), passes);
    }
}

INSTANTIATE_TEST_SUITE_P(Passing, PassingStates,
                         ::testing::Values(PassingCase{"busy", K::Busy, 0, 0, -47},
                                           PassingCase{"conflict", K::ReservationConflict, 0, 0, -47},
                                           PassingCase{"unit_attention", K::Sense, 0x6, 0x29, -74}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AspiTransport, NoCarrierRefusesTheScanAsNoFilm) {
    scanner_->SetCarrierLoaded(false);
    uint8_t units[12] = {0, 0, 0, 0, 0x03, 0x06, 0, 0, 0, 100, 0, 0};
    auto modeSelect = Block({0x15, 0x10, 0, 0, 12, 0}, units, 12, SCSI_DIR_OUT);
    ASSERT_EQ(ExecScsiCommand(&modeSelect), DRV_OK);
    auto window = WindowData();
    auto setWindow = Block({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, window.data(), 52, SCSI_DIR_OUT);
    ASSERT_EQ(ExecScsiCommand(&setWindow), DRV_OK);
    uint8_t id = 0;
    auto scan = Block({0x1B, 0, 0, 0, 1, 0}, &id, 1, SCSI_DIR_OUT);
    EXPECT_EQ(ExecScsiCommand(&scan), DRV_ERR_NO_PAPER);
}

TEST_F(AspiTransport, ATornReadFailsWithItsSenseAfterPartOfTheData) {
    ASSERT_NO_FATAL_FAILURE(StartScan());
    qfemu::CommandFault torn;
    torn.kind = K::TornRead;
    torn.opcode = 0x28;
    torn.tornBytes = 500;
    torn.senseKey = 0xB;
    torn.asc = 0x48;
    scanner_->AddFault(torn);
    std::vector<uint8_t> page;
    uint32_t got = 0;
    EXPECT_EQ(ReadImage(page, 4000, &got), -79);
    EXPECT_EQ(page[500], 0xEE);
    // The scan goes on: the rest of the frame follows.
    EXPECT_EQ(ReadImage(page, 100000, &got), DRV_ERR_END_OF_PAGE);
    EXPECT_EQ(got, kFrameBytes - 500);
}

TEST_F(AspiTransport, WarmUpAnswersNotReadyUntilItsTimeHasPassed) {
    const uint32_t start = GetTickCount();
    scanner_->SetNotReadyFor(5000);
    auto tur = Block({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(ExecScsiCommand(&tur), DRV_ERR_NO_COMMUNICATION);  // 2/04h/01h has no row
    QfSetClockSpeed(100);
    int result = -1;
    while (GetTickCount() - start < 60000 && (result = ExecScsiCommand(&tur)) != DRV_OK) Sleep(100);
    EXPECT_EQ(result, DRV_OK);
    EXPECT_GE(GetTickCount() - start, 4000u);
}

TEST_F(AspiTransport, AnAddressWithoutADeviceGivesNoSuchDevice) {
    uint8_t data[36];
    for (int polled : {1, 0}) {
        TheAspiDevice().target = 3;
        auto inquiry = Block({0x12, 0, 0, 0, 36, 0}, data, 36);
        inquiry.polled = polled;
        const uint32_t start = GetTickCount();
        EXPECT_EQ(ExecScsiCommand(&inquiry), DRV_ERR_NO_SUCH_DEVICE);
        EXPECT_LT(GetTickCount() - start, 5000u);  // at once, not at the time-out
    }
}

struct TimeoutCase {
    int polled;
    int longTimeout;
    int veryLongTimeout;
    uint32_t milliseconds;
    // A time-out the command must not reach: the next longer one, or twice
    // the longest.
    uint32_t below;
};

// The real time between a case's time-out and the one it must not reach,
// whatever their lengths: a late wake-up counts as many ticks as the clock
// is fast, and a thread of a machine with several busy loops per core gets
// a processor well within this (within a tenth of a second at a load of 64
// on 8 cores).
constexpr uint32_t kRealRoomMs = 6000;

class TransportTimeouts : public AspiTransport, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TransportTimeouts, AHungCommandTimesOutAndLeavesTheNextUndisturbed) {
    const TimeoutCase c = GetParam();
    AddFault(K::Hang, 0x28);
    ASSERT_NO_FATAL_FAILURE(StartScan());
    // As fast as leaves the room in real time before the time-out it must not reach.
    QfSetClockSpeed((c.below - c.milliseconds) / kRealRoomMs);
    std::vector<uint8_t> buffer(1000, 0xEE);
    auto read = ReadBlock(0x00, buffer.data(), 1000);
    read.polled = c.polled;
    read.longTimeout = c.longTimeout;
    read.veryLongTimeout = c.veryLongTimeout;
    const uint32_t start = GetTickCount();
    EXPECT_EQ(ExecScsiCommand(&read), DRV_ERR_TIMEOUT);
    const uint32_t elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, c.milliseconds);
    EXPECT_LT(elapsed, c.below);
    QfSetClockSpeed(1);
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_TIMEOUT);
    // The hung request was ended before the call returned: no late notice.
    if (!c.polled) {
        EXPECT_EQ(WaitForSingleObject(TheAspiDevice().event, 0), WAIT_TIMEOUT);
        Sleep(50);
        EXPECT_EQ(WaitForSingleObject(TheAspiDevice().event, 0), WAIT_TIMEOUT);
    }
    EXPECT_EQ(buffer[0], 0xEE);
    // The next command runs on its own completion.
    uint8_t status[20] = {};
    auto vendorStatus = Block({0xD5, 0, 0x20, 0, 20, 0}, status, 20);
    EXPECT_EQ(ExecScsiCommand(&vendorStatus), DRV_OK);
    EXPECT_EQ(status[0], 0x20);
    std::vector<uint8_t> page;
    uint32_t got = 0;
    EXPECT_EQ(ReadImage(page, 100000, &got), DRV_ERR_END_OF_PAGE);
    EXPECT_EQ(got, kFrameBytes);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, TransportTimeouts,
                         ::testing::Values(TimeoutCase{0, 0, 0, 30000, 60000}, TimeoutCase{0, 1, 0, 60000, 240000},
                                           TimeoutCase{0, 0, 1, 240000, 480000}, TimeoutCase{1, 0, 0, 30000, 60000},
                                           TimeoutCase{0, 1, 1, 240000, 480000}));

// A sped-up clock runs out the time-out of a device that answers only when
// the device is late on purpose; a device thread that a busy machine holds
// up still answers in time, polled or with a notice. How long the caller
// took is not checked: on a busy machine the caller itself may wait for a
// processor after the answer, while the fast clock runs on.
TEST_F(AspiTransport, ADeviceHeldUpByABusyMachineIsNotTimedOutOnAFastClock) {
    QfSetClockSpeed(1000);  // the 30 s time-out is 30 ms of real time
    for (int polled : {0, 1}) {
        SCOPED_TRACE(polled);
        qfemu::CommandFault stall;
        stall.kind = K::Stall;
        stall.opcode = 0x12;
        stall.stallMs = 300;
        scanner_->AddFault(stall);
        uint8_t inquiry[36] = {};
        auto block = Block({0x12, 0, 0, 0, 36, 0}, inquiry, 36);
        block.polled = polled;
        EXPECT_EQ(ExecScsiCommand(&block), DRV_OK);
        EXPECT_EQ(inquiry[16], 'Q');
    }
}

// A caller that waits for a processor just before it hands the command over
// has sent nothing yet: that wait, longer than the time-out on a sped-up
// clock, is no part of the command's time. The device takes a moment, so
// the command is still pending when the caller first looks.
TEST_F(AspiTransport, ACallerHeldUpBeforeTheHandOverDoesNotTimeOutItsCommand) {
    QfSetClockSpeed(1000);  // the 30 s time-out is 30 ms of real time
    struct HeldUpEntry {
        HeldUpEntry() {
            AspiSetSendCommandForTest([](void* request) -> DWORD {
                if (static_cast<SRB_ExecSCSICmd*>(request)->SRB_Cmd == SC_EXEC_SCSI_CMD) Sleep(2 * kAspiTimeoutMs);
                return SendASPI32Command(request);
            });
        }
        ~HeldUpEntry() { AspiSetSendCommandForTest(nullptr); }
    } heldUp;
    for (int polled : {0, 1}) {
        SCOPED_TRACE(polled);
        qfemu::CommandFault stall;
        stall.kind = K::Stall;
        stall.opcode = 0x12;
        stall.stallMs = 300;
        scanner_->AddFault(stall);
        uint8_t inquiry[36] = {};
        auto block = Block({0x12, 0, 0, 0, 36, 0}, inquiry, 36);
        block.polled = polled;
        EXPECT_EQ(ExecScsiCommand(&block), DRV_OK);
        EXPECT_EQ(inquiry[16], 'Q');
    }
}

TEST_F(AspiTransport, AStaleNoticeDoesNotEndTheNextWait) {
    // A notice left from elsewhere: the command still waits for its own status.
    auto tur = Block({0x00, 0, 0, 0, 0, 0});
    ASSERT_EQ(ExecScsiCommand(&tur), DRV_OK);
    SetEvent(TheAspiDevice().event);
    uint8_t inquiry[36] = {};
    auto plain = Block({0x12, 0, 0, 0, 36, 0}, inquiry, 36);
    EXPECT_EQ(ExecScsiCommand(&plain), DRV_OK);
    EXPECT_EQ(inquiry[16], 'Q');
}

TEST_F(AspiTransport, CommandsFromTwoThreadsAreSerialised) {
    std::atomic<int> failures{0};
    auto work = [&] {
        for (int i = 0; i < 25; ++i) {
            uint8_t inquiry[36] = {};
            auto block = Block({0x12, 0, 0, 0, 36, 0}, inquiry, 36);
            if (ExecScsiCommand(&block) != DRV_OK || inquiry[16] != 'Q') ++failures;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
}

// The first commands of two threads after the start meet one mutex and one
// event: with a pair each, both would run at once on one notice, and one
// command would wait out its time-out for a notice the other took. The start
// is raced many times; on a clock ten times fast the time-out is 3 s of real
// time, far beyond two commands on a busy machine.
TEST_F(AspiTransport, TheFirstCommandsOfTwoThreadsNeverWaitOutTheTimeOut) {
    QfSetClockSpeed(10);
    for (int round = 0; round < 100; ++round) {
        TermAspi();
        ASSERT_EQ(InitAspiDevice(0, 1, 0), DRV_OK);
        std::atomic<int> ready{0};
        int results[2] = {};
        uint32_t took[2] = {};
        auto first = [&](int which) {
            for (++ready; ready < 2;) std::this_thread::yield();
            uint8_t inquiry[36] = {};
            auto block = Block({0x12, 0, 0, 0, 36, 0}, inquiry, 36);
            const uint32_t start = GetTickCount();
            results[which] = ExecScsiCommand(&block);
            took[which] = GetTickCount() - start;
            if (inquiry[16] != 'Q') results[which] = -1;
        };
        std::thread a(first, 0), b(first, 1);
        a.join();
        b.join();
        for (int which : {0, 1}) {
            ASSERT_EQ(results[which], DRV_OK) << "round " << round;
            ASSERT_LT(took[which], kAspiTimeoutMs) << "round " << round << ": a first command waited out the time-out";
        }
    }
}

TEST_F(AspiTransport, AfterTermAspiCommandsFindNoDevice) {
    EXPECT_EQ(TermAspi(), DRV_OK);
    EXPECT_EQ(TheAspiDevice().adapterCount, 0);
    EXPECT_EQ(TheAspiDevice().event, nullptr);
    EXPECT_EQ(TheAspiDevice().mutex, nullptr);
    auto tur = Block({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(ExecScsiCommand(&tur), DRV_ERR_ASPI_NOT_READY);
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_ASPI_NOT_READY);
    EXPECT_EQ(TermAspi(), DRV_OK);
    // ASPI comes back with the next initialisation.
    ASSERT_EQ(InitAspiDevice(0, 1, 0), DRV_OK);
    EXPECT_EQ(ExecScsiCommand(&tur), DRV_OK);
}

TEST(AspiTransportStart, WithoutTheAspiModuleTheOpenFailsWithItsCode) {
    qftest::TempFolder windows;
    qftest::ScopedEnv folder("QF_WINDOWS_DIR", windows.path());
    TermAspi();
    EXPECT_EQ(InitAspiDevice(0, 1, 0), DRV_ERR_NO_ASPI);
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_NO_ASPI);
    EXPECT_EQ(MessageIdForCode(GetLastDriverError()), 92);
}

TEST(AspiTransportStart, WithoutHostAdaptersTheStartFindsNone) {
    qftest::TempFolder devices;
    qftest::ScopedEnv scanner("QF_SCANNER", "sg");
    QfAspiSetSgDirectory(devices.path());
    TermAspi();
    EXPECT_EQ(InitAspiDevice(0, 1, 0), DRV_ERR_NO_HOST_ADAPTER);
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_NO_HOST_ADAPTER);
    QfAspiUseEmulator(qfemu::ScannerConfig{});
    EXPECT_EQ(InitAspiDevice(0, 1, 0), DRV_OK);
    EXPECT_EQ(TheAspiDevice().adapterCount, 1);
    EXPECT_EQ(TheAspiDevice().timeout, 30000u);
    EXPECT_EQ(TheAspiDevice().longTimeout, 60000u);
    EXPECT_EQ(TheAspiDevice().veryLongTimeout, 240000u);
    EXPECT_EQ(TheAspiDevice().targetsPerAdapter, 8);
    TermAspi();
}

}  // namespace
