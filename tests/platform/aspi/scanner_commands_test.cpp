// The emulated scanner's answers to each command of the set, as the driver
// sends it, and to malformed commands.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "scanner_commands.h"

using namespace qfemutest;

namespace {

// Checks single commands against a fresh emulated scanner: well-formed ones must succeed with the
// expected byte count, malformed ones must be refused with a given sense. Two tables drive most of
// this; each case names how far Prepare takes the scanner before its command is sent. The stages
// build on each other, since a window needs its units and a scan needs a window. The remaining
// tests follow state across several commands: identity data, buffer mismatches, reservation, scan
// progress, stored sense, and the reference rendering of a page compared with what the scanner
// delivered.
enum class Setup { Fresh, Windowed, Scanning };

// Returns void because the fatal assertions require it; a failed one leaves only this function,
// and the calling test carries on.
void Prepare(qfemu::ScannerEmulator& scanner, Setup setup) {
    if (setup == Setup::Fresh) return;
    // Units go first because the window's numbers are counted in them: 3408 at divisor 400 is 8.52
    // inches.
    ASSERT_EQ(Send(scanner, ModeSelect(), UnitsData(400)).status, 0);
    ASSERT_EQ(Send(scanner, SetWindow(), WindowData(WindowSpec{})).status, 0);
    if (setup == Setup::Scanning) {
        // The single data byte is the identifier of the window to scan, matching the length of 1
        // in the command block.
        ASSERT_EQ(Send(scanner, Scan(), {0}).status, 0);
    }
}

// A case fills either out or inLength, or neither when the command moves no data. The expected
// count covers data coming in, so the cases that send data expect 0.
struct CommandCase {
    const char* name;
    Setup setup;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> out;
    uint32_t inLength;
    uint32_t expectedBytes;
};

class ScannerCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ScannerCommandTest, AnswersTheDriversCommandBlock) {
    const CommandCase& c = GetParam();
    // Each case gets its own scanner, so no window, scan or reservation leaks from one case into
    // another.
    qfemu::ScannerEmulator scanner{qfemu::ScannerConfig{}};
    Prepare(scanner, c.setup);
    const Reply reply = Send(scanner, c.cdb, c.out, c.inLength);
    // The key is printed before std::hex takes effect, so only the additional sense code appears
    // in hexadecimal.
    EXPECT_EQ(reply.status, 0) << c.name << " sense " << int(reply.key) << "/" << std::hex << int(reply.asc);
    EXPECT_FALSE(reply.phaseError) << c.name;
    EXPECT_EQ(reply.transferred, c.expectedBytes) << c.name;
}

// The case using this runs on a fresh scanner without a MODE SELECT, so the area is counted in the
// scanner's initial units.
WindowSpec SmallWindow() {
    WindowSpec w;
    w.width = 800;
    w.length = 400;
    return w;
}

// A case starts at Windowed or Scanning where its command depends on that state. The image read of
// 1023 bytes deliberately needs no whole lines: the default window has 3408 / 8 = 426 bytes a
// line, so it stops 171 bytes into the third.
INSTANTIATE_TEST_SUITE_P(
    CommandSet, ScannerCommandTest,
    ::testing::Values(CommandCase{"test unit ready", Setup::Fresh, TestUnitReady(), {}, 0, 0},
                      CommandCase{"inquiry", Setup::Fresh, Inquiry(), {}, 36, 36},
                      CommandCase{"inquiry vendor page", Setup::Fresh, InquiryVendorPage(), {}, 30, 30},
                      CommandCase{"mode select", Setup::Fresh, ModeSelect(), UnitsData(300), 0, 0},
                      CommandCase{"reserve unit", Setup::Fresh, ReserveUnit(), {}, 0, 0},
                      CommandCase{"release unit", Setup::Fresh, ReleaseUnit(), {}, 0, 0},
                      CommandCase{"set window", Setup::Fresh, SetWindow(), WindowData(SmallWindow()), 0, 0},
                      CommandCase{"get window", Setup::Windowed, GetWindow(), {}, 52, 52},
                      CommandCase{"scan", Setup::Windowed, Scan(), {0}, 0, 0},
                      CommandCase{"send diagnostic", Setup::Fresh, SendDiagnostic(), {}, 0, 0},
                      CommandCase{"read image", Setup::Scanning, ReadImage(1023), {}, 1023, 1023},
                      CommandCase{"read image size", Setup::Scanning, ReadImageSize(), {}, 16, 16},
                      CommandCase{"read page status", Setup::Fresh, ReadPageStatus(), {}, 1, 1},
                      CommandCase{"object position unload", Setup::Scanning, ObjectPositionUnload(), {}, 0, 0},
                      CommandCase{"vendor status", Setup::Fresh, VendorStatus(), {}, 20, 20},
                      CommandCase{"vendor mode page", Setup::Fresh, VendorModePage(), ModePageData(0x10, 0x7FFF), 0, 0},
                      CommandCase{"vendor stop", Setup::Scanning, VendorStop(), {}, 0, 0},
                      CommandCase{"vendor clip window", Setup::Scanning, ClipWindowCdb(), ClipData(0, 0, 400, 400), 0,
                                  0}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name. Only spaces
        // are replaced here, so a case name with other punctuation needs the wider filter used for
        // the malformed cases.
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// One refused command with the sense key and additional code it must leave. configure comes last
// with a null default, so cases that suit the standard scanner omit it.
struct MalformedCase {
    const char* name;
    Setup setup;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> out;
    uint32_t inLength;
    uint8_t key;
    uint8_t asc;
    std::function<void(qfemu::ScannerConfig&)> configure = nullptr;
};

class MalformedCommandTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedCommandTest, AnswersCheckConditionWithSense) {
    const MalformedCase& c = GetParam();
    qfemu::ScannerConfig config;
    // Runs before the scanner is constructed, because the emulator receives its configuration
    // there. The check is needed: calling an empty std::function throws.
    if (c.configure) c.configure(config);
    qfemu::ScannerEmulator scanner{config};
    Prepare(scanner, c.setup);
    const Reply reply = Send(scanner, c.cdb, c.out, c.inLength);
    EXPECT_EQ(reply.status, 0x02) << c.name;
    EXPECT_EQ(reply.key, c.key) << c.name;
    EXPECT_EQ(reply.asc, c.asc) << c.name;
    // A refusal must come before any data moves, even where the case offers a buffer to fill.
    EXPECT_EQ(reply.transferred, 0u) << c.name;
}

// Starts from a window the scanner accepts and lets the caller spoil one field, so a refusal can
// be traced to that field alone.
std::vector<uint8_t> WindowWith(const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> d = WindowData(WindowSpec{});
    change(d);
    return d;
}

// The expected key is 5, ILLEGAL REQUEST, throughout; the additional code tells what was wrong.
// 0x20 is an unknown operation code, 0x24 a bad field in the command block, 0x26 a bad field in
// the data sent with it, and 0x2C a command out of sequence. A new case must pick between 0x24 and
// 0x26 by where the bad byte sits.
INSTANTIATE_TEST_SUITE_P(
    CommandSet, MalformedCommandTest,
    ::testing::Values(
        MalformedCase{"six byte command sent as ten", Setup::Fresh, {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, 5, 0x24},
        MalformedCase{"unknown operation code", Setup::Fresh, {0x0A, 0, 0, 0, 0, 0}, {}, 0, 5, 0x20},
        MalformedCase{"linked command", Setup::Fresh, {0x00, 0, 0, 0, 0, 0x01}, {}, 0, 5, 0x24},
        MalformedCase{"inquiry of an unknown page", Setup::Fresh, {0x12, 0x01, 0x33, 0, 30, 0}, {}, 30, 5, 0x24},
        MalformedCase{"inquiry page without EVPD", Setup::Fresh, {0x12, 0x00, 0xF0, 0, 30, 0}, {}, 30, 5, 0x24},
        MalformedCase{"mode select without page format", Setup::Fresh, {0x15, 0, 0, 0, 12, 0}, UnitsData(400), 0, 5,
                      0x24},
        MalformedCase{"mode select with divisor 0", Setup::Fresh, ModeSelect(), UnitsData(0), 0, 5, 0x26},
        MalformedCase{"mode select of an unknown page", Setup::Fresh, ModeSelect(),
                      [] {
                          auto d = UnitsData(400);
                          // Byte 4 is the page code, 0x03 in valid data; the length and divisor
                          // stay valid.
                          d[4] = 0x05;
                          return d;
                      }(),
                      0, 5, 0x26},
        MalformedCase{"window of 8 bits per pixel", Setup::Fresh, SetWindow(),
                      WindowWith([](auto& d) { d[34] = 8; }), 0, 5, 0x26},
        MalformedCase{"window with an unknown composition", Setup::Fresh, SetWindow(),
                      WindowWith([](auto& d) { d[33] = 5; }), 0, 5, 0x26},
        MalformedCase{"window with resolution 0", Setup::Fresh, SetWindow(),
                      WindowWith([](auto& d) { d[10] = d[11] = 0; }), 0, 5, 0x26},
        MalformedCase{"window of width 0", Setup::Fresh, SetWindow(),
                      WindowWith([](auto& d) { PutBe32(&d[22], 0); }), 0, 5, 0x26},
        MalformedCase{"window left of the physical area", Setup::Fresh, SetWindow(),
                      WindowWith([](auto& d) { PutBe32(&d[14], 5000); }), 0, 5, 0x26},
        MalformedCase{"window with a bad reverse byte", Setup::Fresh, SetWindow(),
                      WindowWith([](auto& d) { d[37] = 0x40; }), 0, 5, 0x26},
        MalformedCase{"second window", Setup::Fresh, SetWindow(), WindowWith([](auto& d) { d[8] = 1; }), 0, 5, 0x26},
        MalformedCase{"film polarity 3", Setup::Fresh, SetWindow(), WindowWith([](auto& d) { d[49] = 3; }), 0, 5,
                      0x26},
        MalformedCase{"short window descriptor", Setup::Fresh, SetWindow(), WindowWith([](auto& d) { d[7] = 20; }),
                      0, 5, 0x26},
        MalformedCase{"scan without a window", Setup::Fresh, Scan(), {0}, 0, 5, 0x2C},
        MalformedCase{"scan of window 1", Setup::Windowed, Scan(), {1}, 0, 5, 0x26},
        MalformedCase{"read without a scan", Setup::Windowed, ReadImage(1023), {}, 1023, 5, 0x2C},
        MalformedCase{"read of an unknown data type", Setup::Scanning, {0x28, 0, 0x05, 0, 0, 0, 0, 0, 16, 0}, {}, 16,
                      5, 0x24},
        MalformedCase{"object position type 2", Setup::Fresh, {0x31, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, 5, 0x24},
        MalformedCase{"vendor status of another page", Setup::Fresh, {0xD5, 0, 0x21, 0, 20, 0}, {}, 20, 5, 0x24},
        MalformedCase{"vendor mode page with another code", Setup::Fresh, VendorModePage(),
                      [] {
                          auto d = ModePageData(0, 0);
                          // Only the page code changes, from 0x33 to 0x32.
                          d[4] = 0x32;
                          return d;
                      }(),
                      0, 5, 0x26},
        MalformedCase{"trimming on firmware 1.17", Setup::Fresh, VendorModePage(), ModePageData(0x40, 0), 0, 5, 0x26,
                      [](qfemu::ScannerConfig& c) { c.revision = "1.17"; }},
        MalformedCase{"clip window without a scan", Setup::Windowed, ClipWindowCdb(), ClipData(0, 0, 400, 400), 0, 5,
                      0x2C},
        MalformedCase{"send diagnostic without self-test", Setup::Fresh, {0x1D, 0, 0, 0, 0, 0}, {}, 0, 5, 0x24}),
    [](const auto& info) {
        std::string name = info.param.name;
        // These names contain dots and hyphens, as in "1.17" and "self-test", so every character
        // that is not alphanumeric is replaced. The cast matters because std::isalnum is undefined
        // for negative char values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ScannerIdentity, InquiryNamesTheModelVariantAndRevision) {
    // product carries its padding, since the field is 16 characters wide and is compared whole.
    struct Case {
        qfemu::ScannerModel model;
        bool trn;
        const char* revision;
        const char* product;
    };
    for (const Case& c : {Case{qfemu::ScannerModel::QF70, false, "1.18", "QF70            "},
                          Case{qfemu::ScannerModel::QF90, false, "1.20", "QF90            "},
                          Case{qfemu::ScannerModel::QF90, true, "1.18", "QF90TRN         "},
                          Case{qfemu::ScannerModel::QF70, true, "1.17", "QF70TRN         "}}) {
        qfemu::ScannerConfig config;
        config.model = c.model;
        config.trn = c.trn;
        config.revision = c.revision;
        qfemu::ScannerEmulator scanner{config};
        const Reply reply = Send(scanner, Inquiry(), {}, 36);
        // Fatal, because the iterator ranges below reach byte 36. The text fields are vendor in
        // bytes 8-15, product in 16-31 and revision in 32-35.
        ASSERT_EQ(reply.data.size(), 36u);
        EXPECT_EQ(reply.data[0], 0x06);  // scanner
        EXPECT_EQ(std::string(reply.data.begin() + 8, reply.data.begin() + 16), "ORVANE  ");
        EXPECT_EQ(std::string(reply.data.begin() + 16, reply.data.begin() + 32), c.product);
        EXPECT_EQ(std::string(reply.data.begin() + 32, reply.data.begin() + 36), c.revision);
    }
}

TEST(ScannerIdentity, VendorPageMatchesThePresetHeaderAndCarriesTheInformationValue) {
    qfemu::ScannerConfig config;
    config.deviceInfo = 1234;
    qfemu::ScannerEmulator scanner{config};
    const Reply reply = Send(scanner, InquiryVendorPage(), {}, 30);
    ASSERT_EQ(reply.data.size(), 30u);
    // The last header byte, 0x19, counts what follows it: 5 + 25 = 30 bytes.
    EXPECT_EQ(std::vector<uint8_t>(reply.data.begin(), reply.data.begin() + 5),
              (std::vector<uint8_t>{0x06, 0xF0, 0x02, 0x00, 0x19}));
    // The value is stored high byte first: 1234 is 04 D2, or 4 * 256 + 210.
    EXPECT_EQ(reply.data[5] << 8 | reply.data[6], 1234);
}

TEST(ScannerDataPhase, WrongDirectionOrShortBufferIsAPhaseError) {
    qfemu::ScannerEmulator scanner{qfemu::ScannerConfig{}};
    // Window data offered as data in.
    Reply reply = Send(scanner, SetWindow(), {}, 52);
    // The empty out made Send mark the request as data in, whereas SET WINDOW expects to receive
    // data.
    EXPECT_TRUE(reply.phaseError);
    // An inquiry of 36 bytes into a 10-byte buffer writes no more than 10.
    reply = Send(scanner, Inquiry(), {}, 10);
    EXPECT_TRUE(reply.phaseError);
    // The part that fits is still delivered and counted, alongside the phase error.
    EXPECT_EQ(reply.transferred, 10u);
}

TEST(ScannerState, ModeSelectSetsTheDivisorAndReserveReleaseTheUnit) {
    qfemu::ScannerEmulator scanner{qfemu::ScannerConfig{}};
    ASSERT_EQ(Send(scanner, ModeSelect(), UnitsData(300)).status, 0);
    EXPECT_EQ(scanner.Divisor(), 300);
    // MODE SENSE for page 3 reads the units back in the layout UnitsData writes, so the divisor is
    // again in bytes 8 and 9: 300 is 01 2C.
    const Reply sense = Send(scanner, {0x1A, 0, 0x03, 0, 12, 0}, {}, 12);
    ASSERT_EQ(sense.data.size(), 12u);
    EXPECT_EQ(sense.data[8] << 8 | sense.data[9], 300);
    ASSERT_EQ(Send(scanner, ReserveUnit()).status, 0);
    EXPECT_TRUE(scanner.Reserved());
    ASSERT_EQ(Send(scanner, ReleaseUnit()).status, 0);
    EXPECT_FALSE(scanner.Reserved());
}

TEST(ScannerState, VendorStatusTellsWhetherAScanIsInProgress) {
    qfemu::ScannerEmulator scanner{qfemu::ScannerConfig{}};
    Prepare(scanner, Setup::Windowed);
    // Bit 7 of byte 10 is the scan flag. It is checked before the scan, during it and after the
    // stop, so a bit stuck at either value fails.
    EXPECT_EQ(Send(scanner, VendorStatus(), {}, 20).data[10] & 0x80, 0);
    ASSERT_EQ(Send(scanner, Scan(), {0}).status, 0);
    EXPECT_EQ(Send(scanner, VendorStatus(), {}, 20).data[10] & 0x80, 0x80);
    ASSERT_EQ(Send(scanner, VendorStop()).status, 0);
    EXPECT_EQ(Send(scanner, VendorStatus(), {}, 20).data[10] & 0x80, 0);
}

TEST(ScannerState, RequestSenseReturnsTheLastCheckCondition) {
    qfemu::ScannerEmulator scanner{qfemu::ScannerConfig{}};
    // Fails on purpose: a fresh scanner has no window, which leaves sense for the next command to
    // fetch.
    ASSERT_EQ(Send(scanner, Scan(), {0}).status, 0x02);
    // Fourteen bytes are enough to include the additional code in byte 12 and its qualifier in
    // byte 13.
    const Reply sense = Send(scanner, {0x03, 0, 0, 0, 14, 0}, {}, 14);
    ASSERT_EQ(sense.data.size(), 14u);
    EXPECT_EQ(sense.data[2] & 0x0F, 5);
    EXPECT_EQ(sense.data[12], 0x2C);
    // Read once, the sense is gone.
    EXPECT_EQ(Send(scanner, {0x03, 0, 0, 0, 14, 0}, {}, 14).data[2], 0);
}

// The reference of a page is what a second scanner of the same kind sends:
// the faults and the warm-up of the scanner whose log it follows belong to
// that session, not to the reference.
TEST(ScannerReference, TheReferenceLeavesOutTheLoggedScannersFaultsAndWarmUp) {
    qfemu::ScannerConfig config;
    // Both the warm-up and the read fault are given in the configuration, so they exist from
    // construction. A reference that inherited them could not deliver the page.
    config.warmUpMs = 600000;
    qfemu::CommandFault jammed;
    jammed.opcode = 0x28;
    jammed.count = -1;
    jammed.senseKey = 0x3;
    jammed.asc = 0x80;
    config.faults = {jammed};
    qfemu::ScannerEmulator scanner(config);
    const qfemu::FilmFrame frame = SquareFrame();
    scanner.SetFrames({frame});
    // This session's scanner is ready and its faults are spent.
    scanner.SetNotReadyFor(0);
    // Must come before the read below, which has the faulted opcode 0x28.
    scanner.ClearFaults();
    WindowSpec window;
    window.xres = window.yres = 100;
    // At divisor 100 and 100 dpi a unit is one pixel: 848 pixels make 106 bytes a line, over 1100
    // lines.
    window.width = 848;
    window.length = 1100;
    ASSERT_EQ(Send(scanner, ModeSelect(), UnitsData(100)).status, 0);
    ASSERT_EQ(Send(scanner, SetWindow(), WindowData(window)).status, 0);
    ASSERT_EQ(Send(scanner, Scan(), {0}).status, 0);
    // Asks for 1048576 bytes where the page has only 116600, so one read fetches it whole. The
    // size is asserted instead of the status, because a read running past the frame's end reports
    // its residue as a CHECK CONDITION.
    const Reply page = Send(scanner, ReadImage(0x100000), {}, 0x100000);
    ASSERT_EQ(page.data.size(), 106u * 1100u);
    EXPECT_EQ(qfemu::RenderLikeLastScan(scanner, frame), page.data);
}

// A film with more frames than the log keeps commands: the window and units
// were set long before the last frame, and the reference still has them.
TEST(ScannerReference, TheReferenceOfALongFilmOutlivesTheLog) {
    qfemu::ScannerEmulator scanner{qfemu::ScannerConfig{}};
    constexpr uint32_t kFrames = 9000;  // one read each, past the 8192 commands the log keeps
    std::vector<qfemu::FilmFrame> film;
    for (uint32_t i = 0; i < kFrames; ++i) {
        qfemu::FilmFrame frame = SquareFrame(16, 16, 50);
        // The dot stays in rows 8-15, below the black square, so it always lands on white. Frame
        // 4500 gets row 8 + 281 % 8 = 9 and column 4. The pattern repeats every 128 frames, while
        // neighbours differ.
        frame.grey[(8 + i / 16 % 8) * 16 + i % 16] = 0;  // each frame its own dot on the paper
        film.push_back(std::move(frame));
    }
    scanner.SetFrames(film);
    WindowSpec window;
    window.xres = window.yres = 50;
    window.left = 410;  // the frame's 0.32 in, centred on the 8.52 x 11.72 in area at divisor 100
    window.top = 570;
    // 32 units at divisor 100 are 0.32 inch, which at 50 dpi is 16 pixels, or 2 bytes a line.
    window.width = 32;
    window.length = 32;
    ASSERT_EQ(Send(scanner, ModeSelect(), UnitsData(100)).status, 0);
    ASSERT_EQ(Send(scanner, SetWindow(), WindowData(window)).status, 0);
    // The count of 0x7FFF (32767) lets a single scan run through all 9000 frames, so units, window
    // and scan are each sent only once, at the start.
    ASSERT_EQ(Send(scanner, VendorModePage(), ModePageData(0x10, 0x7FFF)).status, 0);
    ASSERT_EQ(Send(scanner, Scan(), {0}).status, 0);
    std::vector<std::vector<uint8_t>> pages;
    // A frame has 32 bytes, so each 4096-byte read ends its frame and the next read starts the
    // following one.
    for (uint32_t i = 0; i < kFrames; ++i) pages.push_back(Send(scanner, ReadImage(4096), {}, 4096).data);
    // Shows that the log has dropped commands; without that, the comparisons below would not prove
    // that the reference outlives it.
    ASSERT_LT(scanner.Log().size(), kFrames);
    // Samples both ends and the middle, as rendering a reference for each of the 9000 frames is
    // not needed.
    for (const uint32_t i : {0u, 1u, 255u, 4500u, kFrames - 1}) {
        ASSERT_EQ(pages[i].size(), 2u * 16u) << "frame " << i;
        EXPECT_EQ(qfemu::RenderLikeLastScan(scanner, film[i]), pages[i]) << "frame " << i;
    }
    // Guards against a false match: if the dots did not reach the pages, all pages would be alike
    // and the comparisons above would pass for the wrong frame.
    EXPECT_NE(pages[0], pages[1]);
}

}  // namespace
