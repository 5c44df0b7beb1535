// Scanning film with the emulated scanner: frames read in chunks, the residue
// at a frame's end, the end of the film, stop and unload, and the rendering
// of a frame for the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "scanner_commands.h"

using namespace qfemutest;

namespace {

// A window over the whole of a 200 x 200 frame at 100 dpi, centred on the
// physical area (8.52 x 11.72 in), scanned at 100 dpi with divisor 100.
WindowSpec FrameWindow() {
    WindowSpec w;
    w.xres = w.yres = 100;
    w.left = 326;   // (852 - 200) / 2
    w.top = 486;    // (1172 - 200) / 2
    w.width = 208;  // 26 bytes per line
    w.length = 200;
    w.vendorB = 0;  // negative film, scanned as negative
    return w;
}

constexpr uint32_t kFrameBytes = 26 * 200;

struct FilmScanner {
    explicit FilmScanner(uint32_t frames, uint8_t modeFlags = 0x10, uint16_t pages = 0x7FFF) : scanner(Config()) {
        std::vector<qfemu::FilmFrame> film;
        for (uint32_t i = 0; i < frames; ++i) film.push_back(SquareFrame());
        scanner.SetFrames(std::move(film));
        EXPECT_EQ(Send(scanner, ModeSelect(), UnitsData(100)).status, 0);
        EXPECT_EQ(Send(scanner, SetWindow(), WindowData(FrameWindow())).status, 0);
        EXPECT_EQ(Send(scanner, VendorModePage(), ModePageData(modeFlags, pages)).status, 0);
    }
    static qfemu::ScannerConfig Config() { return qfemu::ScannerConfig{}; }

    // Reads one frame in chunks until the frame's end; returns the bytes of the frame.
    std::vector<uint8_t> ReadFrame(uint32_t chunk, Reply* last = nullptr) {
        std::vector<uint8_t> frame;
        for (int guard = 0; guard < 10000; ++guard) {
            const Reply reply = Send(scanner, ReadImage(chunk), {}, chunk);
            frame.insert(frame.end(), reply.data.begin(), reply.data.end());
            if (reply.status != 0) {
                if (last) *last = reply;
                return frame;
            }
        }
        ADD_FAILURE() << "the frame never ended";
        return frame;
    }

    qfemu::ScannerEmulator scanner;
};

TEST(ScannerFilm, AFrameReadInChunksEndsWithTheResidueSense) {
    FilmScanner film(1);
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    Reply end;
    const std::vector<uint8_t> frame = film.ReadFrame(1000, &end);
    EXPECT_EQ(frame.size(), kFrameBytes);
    EXPECT_EQ(end.status, 0x02);
    EXPECT_EQ(end.key, 0);
    EXPECT_TRUE(end.ili);
    // 5200 bytes in reads of 1000: the sixth read delivers 200 and misses 800.
    EXPECT_EQ(end.transferred, 200u);
    EXPECT_EQ(end.information, 800u);
}

TEST(ScannerFilm, AFrameEndingExactlyOnAReadEndsWithAnEmptyRead) {
    FilmScanner film(1);
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    Reply reply = Send(film.scanner, ReadImage(kFrameBytes), {}, kFrameBytes);
    EXPECT_EQ(reply.status, 0);
    reply = Send(film.scanner, ReadImage(100), {}, 100);
    EXPECT_TRUE(reply.ili);
    EXPECT_EQ(reply.information, 100u);
    EXPECT_EQ(reply.transferred, 0u);
}

TEST(ScannerFilm, TwoFramesInARowThenTheEndOfTheFilm) {
    FilmScanner film(2);
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    const auto first = film.ReadFrame(0x7FFF);
    const auto second = film.ReadFrame(0x7FFF);
    EXPECT_EQ(first.size(), kFrameBytes);
    EXPECT_EQ(second.size(), kFrameBytes);
    EXPECT_EQ(first, second);
    const Reply end = Send(film.scanner, ReadImage(0x7FFF), {}, 0x7FFF);
    EXPECT_EQ(end.key, 3);
    EXPECT_EQ(end.asc, 0x3A);
    EXPECT_FALSE(film.scanner.ScanInProgress());
    EXPECT_EQ(Send(film.scanner, ReadPageStatus(), {}, 1).data.at(0), 0x91);
}

// A film drawn frame by frame: scanned again after an unload, each page is
// the same as the first time, though the scanner drew its frame again.
TEST(ScannerFilm, ADrawnFilmScannedAgainGivesTheSamePages) {
    constexpr uint32_t kFrames = 4;
    FilmScanner film(1);
    int draws = 0;
    film.scanner.SetFilm(kFrames, [&draws](uint32_t index) {
        ++draws;
        qfemu::FilmFrame f = SquareFrame();
        for (uint32_t x = 0; x < f.width; ++x) f.grey[size_t(150 + index * 10) * f.width + x] = 0;
        return f;
    });
    std::vector<std::vector<uint8_t>> pages[2];
    for (auto& pass : pages) {
        ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
        for (uint32_t i = 0; i < kFrames; ++i) pass.push_back(film.ReadFrame(0x7FFF));
        ASSERT_EQ(Send(film.scanner, ObjectPositionUnload()).status, 0);
    }
    EXPECT_NE(pages[0][0], pages[0][1]);
    EXPECT_EQ(pages[1], pages[0]);
    EXPECT_EQ(draws, int(2 * kFrames));
}

TEST(ScannerFilm, ASinglePageScanEndsWithItsFrameAndUnloadRewinds) {
    FilmScanner film(3, 0x00, 0);
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    film.ReadFrame(4096);
    EXPECT_FALSE(film.scanner.ScanInProgress());
    EXPECT_EQ(film.scanner.CarrierPosition(), 1u);
    EXPECT_EQ(Send(film.scanner, ReadImage(1023), {}, 1023).asc, 0x2C);
    ASSERT_EQ(Send(film.scanner, ObjectPositionUnload()).status, 0);
    EXPECT_EQ(film.scanner.CarrierPosition(), 0u);
}

TEST(ScannerFilm, ThePageCountLimitsTheFramesOfAScan) {
    FilmScanner film(4, 0x10, 2);
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    film.ReadFrame(0x7FFF);
    film.ReadFrame(0x7FFF);
    EXPECT_FALSE(film.scanner.ScanInProgress());
    EXPECT_EQ(film.scanner.CarrierPosition(), 2u);
}

TEST(ScannerFilm, ReadsAfterTheStopGetTheSenseThatEndsTheDrain) {
    FilmScanner film(2);
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    ASSERT_EQ(Send(film.scanner, ReadImage(1023), {}, 1023).status, 0);
    ASSERT_EQ(Send(film.scanner, VendorStop()).status, 0);
    const Reply drain = Send(film.scanner, ReadImage(1023), {}, 1023);
    EXPECT_EQ(drain.key, 5);
    EXPECT_EQ(drain.asc, 0x2C);
    EXPECT_EQ(drain.ascq, 0);
}

TEST(ScannerFilm, NoCarrierRefusesTheScanWithTheNoFilmSense) {
    FilmScanner film(2);
    film.scanner.SetCarrierLoaded(false);
    const Reply reply = Send(film.scanner, Scan(), {0});
    EXPECT_EQ(reply.key, 3);
    EXPECT_EQ(reply.asc, 0x3A);
    EXPECT_EQ(Send(film.scanner, ReadPageStatus(), {}, 1).data.at(0), 0x91);
    // The stop sequence still ends cleanly.
    EXPECT_EQ(Send(film.scanner, ObjectPositionUnload()).status, 0);
}

TEST(ScannerFilm, AShortFrameEndsEarlyWithItsResidue) {
    FilmScanner film(1);
    film.scanner.SetShortFrameBytes(3000);
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    Reply end;
    EXPECT_EQ(film.ReadFrame(2048, &end).size(), 3000u);
    EXPECT_EQ(end.information, 2048u - (3000u - 2048u));
}

TEST(ScannerFilm, ATornReadDeliversPartOfItsDataThenFails) {
    FilmScanner film(1);
    qfemu::CommandFault torn;
    torn.kind = qfemu::CommandFault::Kind::TornRead;
    torn.opcode = 0x28;
    torn.skip = 1;
    torn.tornBytes = 300;
    torn.senseKey = 0x0B;
    torn.asc = 0x47;
    film.scanner.AddFault(torn);
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    EXPECT_EQ(Send(film.scanner, ReadImage(1000), {}, 1000).status, 0);
    const Reply reply = Send(film.scanner, ReadImage(1000), {}, 1000);
    EXPECT_EQ(reply.transferred, 300u);
    EXPECT_EQ(reply.key, 0x0B);
    EXPECT_EQ(reply.asc, 0x47);
    EXPECT_EQ(reply.information, 700u);
    // The frame goes on where the torn read stopped.
    Reply end;
    EXPECT_EQ(film.ReadFrame(1000, &end).size(), kFrameBytes - 1300u);
}

// Faults that change what a frame delivers, not how its reads end: a byte
// turned over in one read, and a window the device keeps narrower than it
// was given. Each page is judged against the same frame scanned clean.
TEST(ScannerFilm, AFlippedByteOrANarrowedWindowChangesThePage) {
    std::vector<uint8_t> clean;
    {
        FilmScanner film(1);
        ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
        clean = film.ReadFrame(1000);
        ASSERT_EQ(clean.size(), kFrameBytes);
    }
    struct Case {
        const char* faults;
        uint32_t bytes;     // of the frame
        int turnedOver;     // the byte that differs from the clean frame, or -1
    };
    const Case cases[] = {
        {"flip=7@1", kFrameBytes, 1007},  // the second read's eighth byte
        {"narrow=16", 24 * 200, -1},     // 16 pixels at 100 dpi, units of 1/100 inch: two bytes a line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        FilmScanner film(1);
        std::vector<qfemu::CommandFault> faults;
        ASSERT_TRUE(qfemu::ParseFaultList(c.faults, &faults));
        for (const auto& fault : faults) film.scanner.AddFault(fault);
        ASSERT_EQ(Send(film.scanner, SetWindow(), WindowData(FrameWindow())).status, 0);
        // GET WINDOW answers the window the device keeps, not the one it was given.
        const Reply kept = Send(film.scanner, GetWindow(), {}, 52);
        ASSERT_EQ(kept.data.size(), 52u);
        std::vector<uint8_t> expected = WindowData(FrameWindow());
        if (c.turnedOver < 0) PutBe32(&expected[22], FrameWindow().width - 16);
        EXPECT_TRUE(std::equal(kept.data.begin() + 10, kept.data.begin() + 30, expected.begin() + 10))
            << "resolutions, area and width";
        ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
        const std::vector<uint8_t> page = film.ReadFrame(1000);
        ASSERT_EQ(page.size(), c.bytes);
        if (c.turnedOver < 0) {
            EXPECT_EQ(film.scanner.Window().width, FrameWindow().width - 16);
            for (uint32_t y = 0; y < 200; ++y)
                EXPECT_TRUE(std::equal(page.begin() + y * 24, page.begin() + y * 24 + 24, clean.begin() + y * 26))
                    << "line " << y;
            continue;
        }
        for (size_t i = 0; i < page.size(); ++i)
            EXPECT_EQ(page[i], int(i) == c.turnedOver ? uint8_t(~clean[i]) : clean[i]) << "byte " << i;
    }
}

// A drawn film: the first frame is drawn when the film is set and each next
// one while the frame before it is read, off the thread that sends the
// commands, each once.
TEST(ScannerFilm, EachNextFrameIsDrawnAheadOffTheCommandThread) {
    constexpr uint32_t kFrames = 4;
    FilmScanner film(1);
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::thread::id>> draws;
    film.scanner.SetFilm(kFrames, [&](uint32_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        draws.emplace_back(index, std::this_thread::get_id());
        return SquareFrame();
    });
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    for (uint32_t i = 0; i < kFrames; ++i) EXPECT_EQ(film.ReadFrame(0x7FFF).size(), kFrameBytes);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(draws.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(draws[i].first, i);
        EXPECT_NE(draws[i].second, std::this_thread::get_id()) << "frame " << i;
    }
}

// A frame the command itself has to wait for (a single-page scan draws none
// ahead) counts as the film's time, which a measurement leaves out.
TEST(ScannerFilm, TheTimeACommandWaitsForItsFrameIsTheFilms) {
    FilmScanner film(1, 0x00, 0);
    film.scanner.SetFilm(2, [](uint32_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return SquareFrame();
    });
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    EXPECT_EQ(film.ReadFrame(0x7FFF).size(), kFrameBytes);
    const double before = film.scanner.FilmSeconds();
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    EXPECT_EQ(film.ReadFrame(0x7FFF).size(), kFrameBytes);
    EXPECT_GE(film.scanner.FilmSeconds() - before, 0.05);
}

TEST(ScannerFilm, TheImageSizeIsThePageFoundInTheWindow) {
    FilmScanner film(1);
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    const Reply size = Send(film.scanner, ReadImageSize(), {}, 16);
    ASSERT_EQ(size.data.size(), 16u);
    auto be32 = [&](int at) {
        return uint32_t(size.data[at]) << 24 | uint32_t(size.data[at + 1]) << 16 | uint32_t(size.data[at + 2]) << 8 |
               size.data[at + 3];
    };
    EXPECT_EQ(be32(0), 0u);
    EXPECT_EQ(be32(4), 0u);
    EXPECT_EQ(be32(8), 200u);
    EXPECT_EQ(be32(12), 200u);
}

// The frame's top-left quarter is black: the first line's first 100 pixels.
struct Polarity {
    uint8_t vendorB;
    bool negativeFilm;
    uint8_t reverse;
    uint8_t firstByte;  // pixels 0-7 of line 0
    uint8_t lastByte;   // pixels 200-207 of line 199
};

class ScannerRendering : public ::testing::TestWithParam<Polarity> {};

TEST_P(ScannerRendering, FilmPolarityAndTheReverseByteTurnTheImage) {
    const Polarity p = GetParam();
    qfemu::ScannerConfig config;
    config.negativeFilm = p.negativeFilm;
    qfemu::ScannerEmulator scanner{config};
    scanner.SetFrames({SquareFrame()});
    WindowSpec w = FrameWindow();
    w.vendorB = p.vendorB;
    w.reverse = p.reverse;
    ASSERT_EQ(Send(scanner, ModeSelect(), UnitsData(100)).status, 0);
    ASSERT_EQ(Send(scanner, SetWindow(), WindowData(w)).status, 0);
    ASSERT_EQ(Send(scanner, Scan(), {0}).status, 0);
    const Reply reply = Send(scanner, ReadImage(kFrameBytes), {}, kFrameBytes);
    ASSERT_EQ(reply.data.size(), kFrameBytes);
    EXPECT_EQ(reply.data[0], p.firstByte);
    EXPECT_EQ(reply.data[kFrameBytes - 1], p.lastByte);
}

INSTANTIATE_TEST_SUITE_P(Polarities, ScannerRendering,
                         ::testing::Values(Polarity{0, true, 0x00, 0xFF, 0x00},   // negative as negative
                                           Polarity{2, true, 0x00, 0xFF, 0x00},   // automatic
                                           Polarity{1, true, 0x00, 0x00, 0xFF},   // negative as positive
                                           Polarity{1, false, 0x00, 0xFF, 0x00},  // positive as positive
                                           Polarity{0, true, 0x80, 0x00, 0xFF})); // reversed image

// A frame of one grey level, scanned bi-level with a threshold or halftoned.
struct ToneCase {
    uint8_t grey;
    uint8_t composition;
    uint8_t brightness;
    uint8_t threshold;
    double minInk, maxInk;  // share of black pixels
};

class ScannerTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ScannerTone, ThresholdAndHalftoneFollowTheWindow) {
    const ToneCase c = GetParam();
    qfemu::ScannerEmulator scanner{qfemu::ScannerConfig{}};
    qfemu::FilmFrame frame = SquareFrame();
    std::fill(frame.grey.begin(), frame.grey.end(), c.grey);
    scanner.SetFrames({frame});
    WindowSpec w = FrameWindow();
    w.composition = c.composition;
    w.brightness = c.brightness;
    w.threshold = c.threshold;
    ASSERT_EQ(Send(scanner, ModeSelect(), UnitsData(100)).status, 0);
    ASSERT_EQ(Send(scanner, SetWindow(), WindowData(w)).status, 0);
    ASSERT_EQ(Send(scanner, Scan(), {0}).status, 0);
    const Reply reply = Send(scanner, ReadImage(kFrameBytes), {}, kFrameBytes);
    size_t ink = 0;
    for (size_t line = 0; line < 200; ++line)
        for (size_t x = 0; x < 200; ++x) ink += (reply.data[line * 26 + x / 8] >> (7 - x % 8)) & 1;
    const double share = ink / 40000.0;
    EXPECT_GE(share, c.minInk);
    EXPECT_LE(share, c.maxInk);
}

INSTANTIATE_TEST_SUITE_P(Tones, ScannerTone,
                         ::testing::Values(ToneCase{100, 0, 17, 17, 1.0, 1.0},   // darker than the threshold
                                           ToneCase{100, 0, 17, 10, 0.0, 0.0},   // a lower threshold
                                           ToneCase{100, 0, 0, 0, 1.0, 1.0},     // automatic: the middle
                                           ToneCase{200, 0, 17, 17, 0.0, 0.0},
                                           ToneCase{128, 1, 17, 17, 0.4, 0.6},   // halftone of middle grey
                                           ToneCase{128, 1, 30, 17, 0.0, 0.2},   // brighter
                                           ToneCase{0, 1, 17, 17, 1.0, 1.0}));

TEST(ScannerRendering, LandscapeTurnsThePageAQuarterClockwise) {
    qfemu::ScannerEmulator scanner{qfemu::ScannerConfig{}};
    scanner.SetFrames({SquareFrame()});  // black top-left quarter
    WindowSpec w = FrameWindow();
    w.vendorB = 0x80;
    ASSERT_EQ(Send(scanner, ModeSelect(), UnitsData(100)).status, 0);
    ASSERT_EQ(Send(scanner, SetWindow(), WindowData(w)).status, 0);
    ASSERT_EQ(Send(scanner, Scan(), {0}).status, 0);
    const Reply reply = Send(scanner, ReadImage(kFrameBytes), {}, kFrameBytes);
    ASSERT_EQ(reply.data.size(), kFrameBytes);
    // Turned clockwise, the black quarter is at the top right.
    EXPECT_EQ(reply.data[0], 0x00);
    EXPECT_EQ(reply.data[24], 0xFF);
    EXPECT_EQ(reply.data[199 * 26 + 24], 0x00);
}

TEST(ScannerRendering, TheClipWindowNarrowsTheFrame) {
    FilmScanner film(1);
    ASSERT_EQ(Send(film.scanner, Scan(), {0}).status, 0);
    // The frame's left half (100 pixels, rounded to whole bytes: 13 bytes), 50 lines.
    ASSERT_EQ(Send(film.scanner, ClipWindowCdb(), ClipData(326, 486, 100, 50)).status, 0);
    Reply end;
    const auto frame = film.ReadFrame(4096, &end);
    EXPECT_EQ(frame.size(), 13u * 50u);
    // Black square, reversed by the clip's reverse byte.
    EXPECT_EQ(frame[0], 0x00);
}

TEST(ScannerRendering, BuiltInFramesCarryInkAndPaper) {
    qfemu::ScannerEmulator scanner{qfemu::ScannerConfig{}};
    WindowSpec w;
    w.xres = w.yres = 100;
    w.width = 848;
    w.length = 1168;
    ASSERT_EQ(Send(scanner, ModeSelect(), UnitsData(100)).status, 0);
    ASSERT_EQ(Send(scanner, SetWindow(), WindowData(w)).status, 0);
    ASSERT_EQ(Send(scanner, Scan(), {0}).status, 0);
    const uint32_t bytes = 106 * 1168;
    const Reply reply = Send(scanner, ReadImage(bytes), {}, bytes);
    ASSERT_EQ(reply.transferred, bytes);
    size_t black = 0;
    for (uint8_t b : reply.data) black += __builtin_popcount(b);
    const double share = double(black) / (double(bytes) * 8);
    // A text page: some ink, mostly paper.
    EXPECT_GT(share, 0.005);
    EXPECT_LT(share, 0.3);
}

}  // namespace
