// Scans through the driver's exports against the emulated scanner: every
// page must equal the emulator's own rendering of that frame for the window
// the driver set, read in one piece from a second device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>

#include "driver_errors.h"
#include "driver_fixture.h"
#include "driver_front.h"

namespace {

using drvtest::DriverFixture;
using qfemu::ScannerModel;

constexpr int kPageBuffer = 0x200000;

// A letter page at 200 dpi whose pattern depends on its index, so pages
// cannot be mistaken for one another and every column and line counts.
qfemu::FilmFrame Frame(uint32_t index) {
    qfemu::FilmFrame f;
    f.width = 1700;
    f.height = 2200;
    f.dpi = 200;
    f.grey.assign(size_t(f.width) * f.height, 255);
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            const bool stripe = ((x + 3 * y + 17 * index) / 5) % 7 == 0;
            const bool block = x > 100 + 300 * index && x < 400 + 300 * index && y > 200 && y < 700;
            const bool edge = x < 2 || y < 2 || x >= f.width - 2 || y >= f.height - 2;
            if (stripe || block || edge) f.grey[size_t(y) * f.width + x] = uint8_t(40 * (index % 3));
        }
    }
    return f;
}

// What the scanner sends for one frame and the window of the last SET WINDOW.
std::vector<uint8_t> ReferencePage(const qfemu::ScannerConfig& config, const qfemu::FilmFrame& frame,
                                   const std::vector<qfemu::LoggedCommand>& log) {
    std::vector<uint8_t> units, window;
    for (const auto& c : log) {
        if (c.cdb[0] == 0x15) units = c.dataOut;
        if (c.cdb[0] == 0x24) window = c.dataOut;
    }
    EXPECT_FALSE(units.empty());
    EXPECT_FALSE(window.empty());
    qfemu::ScannerEmulator device(config);
    device.SetFrames({frame});
    auto run = [&](std::vector<uint8_t> cdb, uint8_t* data, uint32_t length, qfemu::DataPhase phase) {
        qfemu::TargetRequest r;
        r.cdb = cdb.data();
        r.cdbLength = uint8_t(cdb.size());
        r.data = data;
        r.dataLength = length;
        r.phase = phase;
        device.Execute(r);
        return r;
    };
    run({0x15, 0x10, 0, 0, 12, 0}, units.data(), 12, qfemu::DataPhase::Out);
    run({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, window.data(), 52, qfemu::DataPhase::Out);
    uint8_t id = 0;
    EXPECT_EQ(run({0x1B, 0, 0, 0, 1, 0}, &id, 1, qfemu::DataPhase::Out).status, 0);
    std::vector<uint8_t> page(4u << 20);
    const uint32_t n = uint32_t(page.size());
    const auto read = run({0x28, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0}, page.data(), n,
                          qfemu::DataPhase::In);
    EXPECT_EQ(read.status, 2);  // the frame ends inside the read
    page.resize(read.transferred);
    return page;
}

uint32_t Be32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

class ScanTransfer : public DriverFixture {
protected:
    // An opened driver on this model with a film of `frames` pages; pages
    // mode "until the film ends", letter paper, the device frame a letter
    // page at the resolution.
    void Prepare(ScannerModel model, uint32_t frames, uint32_t dpi) {
        StartOpen(model);
        std::vector<qfemu::FilmFrame> film;
        for (uint32_t i = 0; i < frames; ++i) film.push_back(Frame(i));
        scanner_->SetFrames(film);
        config_ = scanner_->Config();
        ASSERT_EQ(SetCapability(0x1118, dpi), 0);
        ASSERT_EQ(SetCapability(0x1119, dpi), 0);
        ASSERT_EQ(SetCapability(0x807A, 3), 0);
        ASSERT_EQ(SetCapability(0x8078, 3), 0);
        const uint32_t frame[4] = {0, 0, dpi * 17 / 2, dpi * 11};
        ASSERT_EQ(SetCapability(0x8080, reinterpret_cast<uintptr_t>(frame)), 0);
    }

    // Reads one page the way the page thread does: one request of the page buffer.
    std::vector<uint8_t> ReadPage(int expected = DRV_ERR_END_OF_PAGE) {
        std::vector<uint8_t> page(kPageBuffer, 0xEE);
        uint32_t got = 0;
        EXPECT_EQ(GetDataImage(reinterpret_cast<char*>(page.data()), kPageBuffer, &got), expected);
        page.resize(got);
        return page;
    }

    qfemu::ScannerConfig config_;
};

struct Window {
    uint32_t left, top, width, length;
};

class ScanPages : public ScanTransfer,
                  public ::testing::WithParamInterface<std::tuple<ScannerModel, uint32_t>> {};

TEST_P(ScanPages, ThreeFramesEachEqualToTheScannersRendering) {
    const auto [model, dpi] = GetParam();
    Prepare(model, 3, dpi);
    const Window expected = dpi == 200 ? Window{2, 72, 1696, 2200}
                            : dpi == 300 ? Window{3, 108, 2544, 3300}
                                         : Window{0, 144, 3408, 4400};
    DrvScanInfo orig{};
    ASSERT_EQ(GetOriginalScanInfo(&orig), 0);
    EXPECT_EQ(orig.width, expected.width);
    EXPECT_EQ(orig.bytesPerLine, expected.width / 8);

    scanner_->ClearLog();
    ASSERT_EQ(StartScan(), 0);
    EXPECT_EQ(Driver().state, DRV_STATE_SCANNING);
    const auto log = scanner_->Log();
    std::vector<uint8_t> ops;
    for (const auto& c : log) ops.push_back(c.cdb[0]);
    EXPECT_EQ(ops, (std::vector<uint8_t>{0x15, 0x24, 0x25, 0xD6, 0xD5, 0x00, 0x1B}));
    const qfemu::ScanWindow window = scanner_->Window();
    EXPECT_EQ(scanner_->Divisor(), dpi);
    EXPECT_EQ(window.xres, dpi);
    EXPECT_EQ(window.left, expected.left);
    EXPECT_EQ(window.top, expected.top);
    EXPECT_EQ(window.width, expected.width);
    EXPECT_EQ(window.length, expected.length);

    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i);
        char status = 0;
        EXPECT_EQ(GetDataFS(&status), 0);
        EXPECT_EQ(uint8_t(status), 0x10);
        const auto page = ReadPage();
        ASSERT_EQ(page.size(), size_t(orig.bytesPerLine) * expected.length);
        const auto reference = ReferencePage(config_, Frame(i), log);
        ASSERT_EQ(page.size(), reference.size());
        EXPECT_TRUE(page == reference);
        EXPECT_EQ(Driver().state, DRV_STATE_SCANNING);
    }
    uint32_t got = 99;
    std::vector<char> buffer(kPageBuffer);
    EXPECT_EQ(GetDataImage(buffer.data(), kPageBuffer, &got), DRV_ERR_NO_PAPER);
    EXPECT_EQ(got, 0u);
    char status = 0;
    EXPECT_EQ(GetDataFS(&status), 0);
    EXPECT_EQ(uint8_t(status), 0x91);
    EXPECT_EQ(StopScan(), 0);
    EXPECT_EQ(Driver().state, DRV_STATE_OPEN);
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndResolutions, ScanPages,
    ::testing::Combine(::testing::Values(ScannerModel::QF70, ScannerModel::QF90), ::testing::Values(200u, 300u, 400u)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == ScannerModel::QF70 ? "QF70_" : "QF90_") +
               std::to_string(std::get<1>(info.param));
    });

TEST_F(ScanTransfer, AreaSmallerThanThePage) {
    Prepare(ScannerModel::QF90, 2, 300);
    ASSERT_EQ(SetCapability(0x8078, 16), 0);  // the user's paper: the frame's own origin
    const uint32_t frame[4] = {100, 200, 800, 601};
    ASSERT_EQ(SetCapability(0x8080, reinterpret_cast<uintptr_t>(frame)), 0);
    scanner_->ClearLog();
    ASSERT_EQ(StartScan(), 0);
    const auto log = scanner_->Log();
    const qfemu::ScanWindow window = scanner_->Window();
    EXPECT_EQ(window.left, 100u);
    EXPECT_EQ(window.top, 200u);
    EXPECT_EQ(window.width, 800u);
    EXPECT_EQ(window.length, 602u);  // odd heights are scanned one line longer
    for (uint32_t i = 0; i < 2; ++i) {
        const auto page = ReadPage();
        ASSERT_EQ(page.size(), 100u * 602u);
        EXPECT_TRUE(page == ReferencePage(config_, Frame(i), log)) << i;
    }
}

TEST_F(ScanTransfer, PagesReadInBandsAndAPageThatFillsTheBufferExactly) {
    Prepare(ScannerModel::QF70, 2, 200);
    ASSERT_EQ(SetCapability(0x8078, 16), 0);
    const uint32_t frame[4] = {0, 0, 160, 100};
    ASSERT_EQ(SetCapability(0x8080, reinterpret_cast<uintptr_t>(frame)), 0);
    scanner_->ClearLog();
    ASSERT_EQ(StartScan(), 0);
    const auto log = scanner_->Log();
    // First page in bands of 30 lines (20 bytes a line): 30, 30, 30, then the last 10 with the end of the page.
    std::vector<uint8_t> page;
    std::vector<char> band(600 + 19);
    for (int i = 0; i < 4; ++i) {
        uint32_t got = 0;
        const int result = GetDataImage(band.data(), int(band.size()), &got);
        EXPECT_EQ(result, i < 3 ? 0 : DRV_ERR_END_OF_PAGE) << i;
        EXPECT_EQ(got, i < 3 ? 600u : 200u);
        page.insert(page.end(), band.begin(), band.begin() + got);
    }
    EXPECT_TRUE(page == ReferencePage(config_, Frame(0), log));
    // Second page into a buffer of exactly its size: its end is reported with it, and nothing follows.
    std::vector<char> exact(2000);
    uint32_t got = 0;
    EXPECT_EQ(GetDataImage(exact.data(), 2000, &got), DRV_ERR_END_OF_PAGE);
    EXPECT_EQ(got, 2000u);
    EXPECT_TRUE(std::vector<uint8_t>(exact.begin(), exact.end()) == ReferencePage(config_, Frame(1), log));
    EXPECT_EQ(GetDataImage(exact.data(), 2000, &got), DRV_ERR_NO_PAPER);
    EXPECT_EQ(got, 0u);
}

TEST_F(ScanTransfer, StopInTheMiddleOfAFrameAndScanAgain) {
    Prepare(ScannerModel::QF90, 3, 200);
    ASSERT_EQ(StartScan(), 0);
    std::vector<char> part(212 * 100);
    uint32_t got = 0;
    ASSERT_EQ(GetDataImage(part.data(), int(part.size()), &got), 0);
    EXPECT_EQ(got, part.size());
    EXPECT_EQ(StopScan(), 0);
    EXPECT_FALSE(scanner_->ScanInProgress());
    EXPECT_EQ(GetDataImage(part.data(), int(part.size()), &got), DRV_ERR_LIBRARY_MISSING);  // -2: no scan

    // The stopped frame counts as scanned: the next scan starts with the second.
    scanner_->ClearLog();
    ASSERT_EQ(StartScan(), 0);
    const auto log = scanner_->Log();
    EXPECT_TRUE(ReadPage() == ReferencePage(config_, Frame(1), log));

    // A second stop mid-frame drains what the scanner still holds.
    ASSERT_EQ(GetDataImage(part.data(), int(part.size()), &got), 0);
    scanner_->ClearLog();
    EXPECT_EQ(StopScan(), 0);
    std::vector<uint8_t> ops;
    for (const auto& c : scanner_->Log()) ops.push_back(c.cdb[0]);
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[0], 0xD5);
    EXPECT_EQ(ops[1], 0xD8);
    EXPECT_EQ(ops[2], 0x28);
}

TEST_F(ScanTransfer, FilmThatEndsAfterTheFirstFrame) {
    Prepare(ScannerModel::QF70, 1, 300);
    scanner_->ClearLog();
    ASSERT_EQ(StartScan(), 0);
    const auto log = scanner_->Log();
    EXPECT_TRUE(ReadPage() == ReferencePage(config_, Frame(0), log));
    std::vector<char> buffer(kPageBuffer);
    uint32_t got = 5;
    EXPECT_EQ(GetDataImage(buffer.data(), kPageBuffer, &got), DRV_ERR_NO_PAPER);
    EXPECT_EQ(got, 0u);
    DrvErrorInfo info{};
    GetLastErrorInfo(&info);
    EXPECT_EQ(info.code, 82);
    EXPECT_EQ(std::string(info.message).rfind("All film in the film carrier is scanned.", 0), 0u);
    EXPECT_EQ(StopScan(), 0);
    EXPECT_EQ(Driver().state, DRV_STATE_OPEN);
}

// Frames the scanner ends before the window does. The end of the page comes
// with the read it ends inside, counting only the frame's bytes; a read that
// ends exactly where the frame does is whole, and the end follows with the
// next read, without bytes. Either way the next read starts the next frame.
TEST_F(ScanTransfer, FramesTheScannerEndsEarly) {
    Prepare(ScannerModel::QF90, 3, 200);
    const uint32_t line = 212;
    scanner_->SetShortFrameBytes(2 * line);
    scanner_->ClearLog();
    ASSERT_EQ(StartScan(), 0);
    const auto log = scanner_->Log();
    struct Read {
        uint32_t lines;  // asked for
        int result;
        uint32_t got;
        int frame;  // the frame the bytes belong to
    } reads[] = {
        {2, 0, 2 * line, 0},  {2, DRV_ERR_END_OF_PAGE, 0, 0},    // read exactly to its end
        {3, DRV_ERR_END_OF_PAGE, 2 * line, 1},                    // ends inside the read
        {1, 0, line, 2},      {2, DRV_ERR_END_OF_PAGE, line, 2},  // ends inside the second read
        {1, DRV_ERR_NO_PAPER, 0, 3},
    };
    std::vector<std::vector<uint8_t>> pages(3);
    for (const Read& r : reads) {
        SCOPED_TRACE(testing::Message() << "frame " << r.frame << ", " << r.lines << " lines");
        std::vector<char> buffer(r.lines * line);
        uint32_t got = 99;
        EXPECT_EQ(GetDataImage(buffer.data(), int(buffer.size()), &got), r.result);
        ASSERT_EQ(got, r.got);
        if (r.frame < 3) pages[r.frame].insert(pages[r.frame].end(), buffer.begin(), buffer.begin() + got);
        EXPECT_EQ(Driver().state, DRV_STATE_SCANNING);
    }
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> reference = ReferencePage(config_, Frame(uint32_t(i)), log);
        reference.resize(2 * line);
        EXPECT_TRUE(pages[i] == reference) << "frame " << i;
    }
}

TEST_F(ScanTransfer, ImageSizeReadConvertsTheVerticalValues) {
    Prepare(ScannerModel::QF90, 1, 300);
    ASSERT_EQ(SetCapability(0x1119, 200), 0);
    ASSERT_EQ(StartScan(), 0);
    DrvSize size{};
    ASSERT_EQ(GetDataSize(&size), 0);
    // The same read straight from a device with the same window.
    const auto log = scanner_->Log();
    qfemu::ScannerEmulator device(config_);
    device.SetFrames({Frame(0)});
    std::vector<uint8_t> units, window;
    for (const auto& c : log) {
        if (c.cdb[0] == 0x15) units = c.dataOut;
        if (c.cdb[0] == 0x24) window = c.dataOut;
    }
    auto run = [&](std::vector<uint8_t> cdb, uint8_t* data, uint32_t length, qfemu::DataPhase phase) {
        qfemu::TargetRequest r;
        r.cdb = cdb.data();
        r.cdbLength = uint8_t(cdb.size());
        r.data = data;
        r.dataLength = length;
        r.phase = phase;
        device.Execute(r);
    };
    uint8_t id = 0;
    run({0x15, 0x10, 0, 0, 12, 0}, units.data(), 12, qfemu::DataPhase::Out);
    run({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, window.data(), 52, qfemu::DataPhase::Out);
    run({0x1B, 0, 0, 0, 1, 0}, &id, 1, qfemu::DataPhase::Out);
    std::vector<uint8_t> raw(16);
    run({0x28, 0, 0x80, 0, 0, 0, 0, 0, 16, 0}, raw.data(), 16, qfemu::DataPhase::In);
    ASSERT_GT(Be32(raw, 8), 0u);
    EXPECT_EQ(size.left, Be32(raw, 0));
    EXPECT_EQ(size.width, Be32(raw, 8));
    EXPECT_EQ(size.top, Be32(raw, 4) * 200 / 300);
    EXPECT_EQ(size.height, (Be32(raw, 12) * 200 + 299) / 300);
}

TEST_F(ScanTransfer, ReadsOutsideAScanAndShortBuffers) {
    Prepare(ScannerModel::QF90, 1, 200);
    std::vector<char> buffer(1000);
    uint32_t got = 0;
    EXPECT_EQ(GetDataImage(buffer.data(), 1000, &got), DRV_ERR_LIBRARY_MISSING);
    EXPECT_EQ(GetLastDriverError(), -2);
    ASSERT_EQ(StartScan(), 0);
    EXPECT_EQ(GetDataImage(buffer.data(), 211, &got), DRV_ERR_BUFFER_SHORT);
    EXPECT_EQ(GetLastDriverError(), -4);
    EXPECT_EQ(GetDataImage(buffer.data(), 212, &got), 0);
    EXPECT_EQ(got, 212u);
    // Device control that uses the scanner waits for the scan to end.
    EXPECT_EQ(DeviceControl(DEVCTL_SELF_TEST, nullptr, 0, nullptr, 0), -46);
    EXPECT_EQ(Driver().state, DRV_STATE_SCANNING);
    char name[8];
    int capacity = 8;
    EXPECT_EQ(GetDeviceName(name, &capacity), 0);
    EXPECT_STREQ(name, "QF90");
}

TEST_F(ScanTransfer, TrimmingNeedsFirmware118) {
    qfemu::ScannerConfig config = Model(ScannerModel::QF90);
    config.revision = "1.17";
    Install(config, "QF90");
    char key[] = "OrvaneLumivueQF";
    ASSERT_EQ(StartDriver(key, nullptr), 0);
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(SetCapability(0x8084, 1), 0);
    scanner_->ClearLog();
    EXPECT_EQ(StartScan(), DRV_ERR_TRIMMING_FIRMWARE);
    EXPECT_TRUE(scanner_->Log().empty());
    EXPECT_EQ(Driver().state, DRV_STATE_OPEN);
    DrvErrorInfo info{};
    GetLastErrorInfo(&info);
    EXPECT_STREQ(info.message, "Manual Trimming is not supported for this Firmware");

    drvtest::WriteUserRevision("1.18");
    scanner_->SetRevision("1.18");
    EXPECT_EQ(StartScan(), 0);
}

TEST_F(ScanTransfer, AFailedStartResetsTheDriver) {
    Prepare(ScannerModel::QF90, 1, 200);
    qfemu::CommandFault fault;
    fault.kind = qfemu::CommandFault::Kind::Sense;
    fault.opcode = 0x24;
    fault.senseKey = 5;
    fault.asc = 0x26;
    scanner_->AddFault(fault);
    EXPECT_EQ(StartScan(), -69);
    EXPECT_EQ(Driver().state, DRV_STATE_OPEN);
    EXPECT_EQ(GetLastDriverError(), -69);
    EXPECT_TRUE(scanner_->Reserved());
    EXPECT_EQ(StartScan(), 0);
}

// A scanner that answers SET WINDOW GOOD but keeps the window narrower:
// the window read back tells it, so the scan does not start (its lines
// would shear the page), the user is told that the window was not kept, and
// the next scan, on a window kept as sent, starts.
TEST_F(ScanTransfer, AWindowTheScannerKeepsNarrowerStartsNoScan) {
    Prepare(ScannerModel::QF90, 1, 200);
    for (const uint32_t units : {1u, 16u, 65535u}) {
        SCOPED_TRACE("narrow=" + std::to_string(units));
        qfemu::CommandFault narrow;
        narrow.kind = qfemu::CommandFault::Kind::NarrowWindow;
        narrow.narrowUnits = units;
        scanner_->AddFault(narrow);
        scanner_->ClearLog();
        EXPECT_EQ(StartScan(), DRV_ERR_WINDOW_NOT_KEPT);
        EXPECT_EQ(Driver().state, DRV_STATE_OPEN);
        EXPECT_EQ(GetLastDriverError(), DRV_ERR_WINDOW_NOT_KEPT);
        DrvErrorInfo info{};
        GetLastErrorInfo(&info);
        EXPECT_EQ(info.code, -DRV_ERR_WINDOW_NOT_KEPT);
        EXPECT_STREQ(info.message, DriverString(104));
        const auto ops = Opcodes();
        EXPECT_NE(std::find(ops.begin(), ops.end(), 0x25), ops.end()) << "the window is read back";
        EXPECT_EQ(std::find(ops.begin(), ops.end(), 0x1B), ops.end()) << "no SCAN is sent";
        ASSERT_EQ(StartScan(), 0);
        EXPECT_EQ(StopScan(), 0);
    }
}

}  // namespace

namespace {

TEST_F(ScanTransfer, ATornReadCountsOnlyTheDeliveredBytes) {
    Prepare(ScannerModel::QF90, 1, 200);
    ASSERT_EQ(StartScan(), 0);
    qfemu::CommandFault torn;
    torn.kind = qfemu::CommandFault::Kind::TornRead;
    torn.opcode = 0x28;
    torn.skip = 1;  // the second chunk of the read tears
    torn.tornBytes = 1000;
    torn.senseKey = 3;
    torn.asc = 0x80;
    scanner_->AddFault(torn);
    std::vector<char> buffer(kPageBuffer);
    uint32_t got = 0;
    EXPECT_EQ(GetDataImage(buffer.data(), kPageBuffer, &got), DRV_ERR_FUNCTION_MISSING);  // -3
    EXPECT_EQ(got, 0x7FFFu + 1000u);
    EXPECT_EQ(GetLastDriverError(), DRV_ERR_FILM_JAMMED);
}

// A recovered error that brings no data (sense 1/37/00, "rounded") fails the
// read with its own code: the bytes counted are those the scanner sent,
// and they are the page's.
TEST_F(ScanTransfer, ARecoveredErrorOnAReadFailsThePageAndCountsOnlyWhatArrived) {
    Prepare(ScannerModel::QF90, 2, 200);
    scanner_->ClearLog();
    ASSERT_EQ(StartScan(), 0);
    const auto log = scanner_->Log();
    qfemu::CommandFault recovered;
    recovered.kind = qfemu::CommandFault::Kind::Sense;
    recovered.opcode = 0x28;
    recovered.skip = 1;  // the second chunk of the read
    recovered.senseKey = 1;
    recovered.asc = 0x37;
    scanner_->AddFault(recovered);
    std::vector<char> buffer(kPageBuffer, '\xEE');
    uint32_t got = 0;
    EXPECT_EQ(GetDataImage(buffer.data(), kPageBuffer, &got), DRV_ERR_FUNCTION_MISSING);  // -3
    EXPECT_EQ(got, 0x7FFFu);
    EXPECT_EQ(GetLastDriverError(), -56);
    const auto reference = ReferencePage(config_, Frame(0), log);
    ASSERT_GE(reference.size(), size_t(got));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, reference.begin(),
                           [](char a, uint8_t b) { return uint8_t(a) == b; }));
    DrvErrorInfo info{};
    GetLastErrorInfo(&info);
    EXPECT_EQ(info.code, 56);
    EXPECT_STREQ(info.message, DriverString(103)) << "the recovered error, not an unrecoverable one";
}

}  // namespace

namespace {

TEST_F(ScanTransfer, TheStopDrainEndsOnAnyFailure) {
    Prepare(ScannerModel::QF90, 3, 200);
    std::vector<char> part(212 * 10);
    uint32_t got = 0;
    // The first stop after loading does not drain; the second one does.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(StartScan(), 0);
        ASSERT_EQ(GetDataImage(part.data(), int(part.size()), &got), 0);
        qfemu::CommandFault fault;
        fault.kind = qfemu::CommandFault::Kind::Sense;
        fault.opcode = 0x28;
        fault.count = -1;
        fault.senseKey = 4;
        fault.asc = 0x80;
        fault.ascq = 0x02;
        if (round == 1) scanner_->AddFault(fault);
        scanner_->ClearLog();
        EXPECT_EQ(StopScan(), round == 0 ? 0 : -60);
        std::vector<uint8_t> ops;
        for (const auto& c : scanner_->Log()) ops.push_back(c.cdb[0]);
        const std::vector<uint8_t> expected =
            round == 0 ? std::vector<uint8_t>{0xD5, 0xD8} : std::vector<uint8_t>{0xD5, 0xD8, 0x28};
        EXPECT_EQ(ops, expected);
        scanner_->ClearFaults();
    }
}

TEST_F(ScanTransfer, ThePageThreadAndTheWindowThreadShareTheDriver) {
    Prepare(ScannerModel::QF70, 3, 200);
    ASSERT_EQ(StartScan(), 0);
    std::vector<size_t> sizes;
    std::thread pages([&] {
        std::vector<char> buffer(kPageBuffer);
        for (int i = 0; i < 3; ++i) {
            uint32_t got = 0;
            GetDataImage(buffer.data(), kPageBuffer, &got);
            sizes.push_back(got);
        }
    });
    for (int i = 0; i < 300; ++i) {
        DrvScanInfo info{};
        EXPECT_EQ(GetScanInfo(&info), 0);
        uint32_t value = 0;
        EXPECT_EQ(GetCapabilityValue(0x100F, &value), 0);
        char status = 0;
        GetDataFS(&status);
    }
    pages.join();
    EXPECT_EQ(sizes, (std::vector<size_t>{212u * 2200u, 212u * 2200u, 212u * 2200u}));
    EXPECT_EQ(StopScan(), 0);
}

}  // namespace
