// The film carrier keeps only a few frames: one asked for again after it was
// let go is drawn or loaded again, the same as the first time, whether the
// film is built in, a folder's images or drawn by the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/film_carrier.h"
#include "temp_folder.h"

namespace {

// A small frame whose dark column moves with the index.
qfemu::FilmFrame ColumnFrame(uint32_t index) {
    qfemu::FilmFrame f;
    f.width = 40;
    f.height = 30;
    f.grey.assign(size_t(f.width) * f.height, 255);
    for (uint32_t y = 0; y < f.height; ++y) f.grey[size_t(y) * f.width + (index * 7) % f.width] = 0;
    return f;
}

bool Same(const qfemu::FilmFrame& a, const qfemu::FilmFrame& b) {
    return a.width == b.width && a.height == b.height && a.dpi == b.dpi && a.grey == b.grey;
}

TEST(FilmCarrier, AFrameLetGoIsDrawnOrLoadedAgainTheSame) {
    qftest::TempFolder folder;
    for (uint32_t i = 0; i < 3; ++i) {
        const qfemu::FilmFrame f = ColumnFrame(i);
        folder.write("frame" + std::to_string(i) + ".pgm",
                     "P5 40 30 255\n" + std::string(f.grey.begin(), f.grey.end()));
    }
    const struct {
        const char* film;
        std::function<std::unique_ptr<qfemu::FilmCarrier>()> make;
    } films[] = {
        {"built in", [] { return std::make_unique<qfemu::FilmCarrier>("", 3, 1); }},
        {"a folder's images", [&] { return std::make_unique<qfemu::FilmCarrier>(folder.path(), 3, 1); }},
        {"drawn by the caller", [] { return std::make_unique<qfemu::FilmCarrier>(3, ColumnFrame, 1); }},
    };
    for (const auto& film : films) {
        SCOPED_TRACE(film.film);
        const auto carrier = film.make();
        ASSERT_EQ(carrier->Count(), 3u);
        std::vector<qfemu::FilmFrame> first;
        for (uint32_t i = 0; i < 3; ++i) first.push_back(carrier->Frame(i));
        EXPECT_FALSE(Same(first[0], first[1]));
        // Backwards, so each one is let go before it is asked for again.
        for (uint32_t i = 3; i-- > 0;) EXPECT_TRUE(Same(carrier->Frame(i), first[i])) << "frame " << i;
    }
}

TEST(FilmCarrier, KeepsTheFramesItMayKeepAndDrawsTheRestAgain) {
    const struct {
        uint32_t kept;
        std::vector<uint32_t> asked;
        int draws;
    } cases[] = {
        {1, {0, 0, 0}, 1},
        {1, {0, 1, 0}, 3},
        {2, {0, 1, 0, 1}, 2},
        {2, {0, 1, 2, 0}, 4},
        {2, {0, 1, 0, 2, 0}, 3},  // the latest asked for stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kept " + std::to_string(c.kept) + ", " + std::to_string(c.asked.size()) + " asked");
        int draws = 0;
        qfemu::FilmCarrier carrier(
            5,
            [&draws](uint32_t index) {
                ++draws;
                return ColumnFrame(index);
            },
            c.kept);
        for (uint32_t index : c.asked) EXPECT_TRUE(Same(carrier.Frame(index), ColumnFrame(index)));
        EXPECT_EQ(draws, c.draws);
    }
}

// A frame made ready ahead is drawn once, on a thread of its own, and taken
// when asked for; one made ready and not asked for is let go when another is
// made ready, and nothing is made ready for a frame kept or past the end.
TEST(FilmCarrier, AFrameMadeReadyAheadIsTakenWhenAskedFor) {
    const struct {
        const char* steps;  // "p2": prepare frame 2, "f2": ask for frame 2
        int draws;
        int drawnAhead;     // of them, off the caller's thread
    } cases[] = {
        {"p0 f0 f0", 1, 1},
        {"p1 f0 f1", 2, 1},
        {"p1 p2 f1 f2", 3, 2},  // 1 was let go for 2, and drawn again when asked for
        {"f0 p0 f0", 1, 0},     // kept: nothing to make ready
        {"p5 f4", 1, 0},        // past the end: nothing
        {"p0 f1 f2 f0", 3, 1},  // 0 waits, made ready, while others are asked for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        std::atomic<int> draws{0};
        const auto caller = std::this_thread::get_id();
        std::atomic<int> drawnAhead{0};
        qfemu::FilmCarrier carrier(5, [&](uint32_t index) {
            ++draws;
            if (std::this_thread::get_id() != caller) ++drawnAhead;
            return ColumnFrame(index);
        });
        const std::string steps = c.steps;
        for (size_t at = 0; at + 1 < steps.size(); at += 3) {
            const uint32_t index = uint32_t(steps[at + 1] - '0');
            if (steps[at] == 'p') {
                carrier.Prepare(index);
            } else {
                EXPECT_TRUE(Same(carrier.Frame(index), ColumnFrame(index))) << "frame " << index;
            }
        }
        EXPECT_EQ(draws.load(), c.draws);
        EXPECT_EQ(drawnAhead.load(), c.drawnAhead);
    }
}

TEST(FilmCarrier, FramesGivenWholeAreKeptAsGiven) {
    std::vector<qfemu::FilmFrame> film;
    for (uint32_t i = 0; i < 4; ++i) film.push_back(ColumnFrame(i));
    qfemu::FilmCarrier carrier(film);
    const qfemu::FilmFrame* first = &carrier.Frame(0);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(Same(carrier.Frame(i), film[i]));
    EXPECT_EQ(&carrier.Frame(0), first);
    EXPECT_THROW(carrier.Frame(4), std::out_of_range);
}

}  // namespace
