/*
 * Checks the 1-bit page operations: turning pixels in place with RotateImage, the same turn with
 * descriptors through Orient, and inversion. Turn copies a packed page into a buffer, lets
 * RotateImage overwrite it and reads the result back at the reported size; the tests compare that
 * with hand-drawn pages or with the slower ReferenceTurn. Kinds 4 and 5 are the quarter turns, 6
 * is the half turn and 7 a plain copy. The comparisons are on packed bytes, so the pad bits after
 * a row's last pixel count too and have to be 0 in a turned page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bit_image.h"
#include "imgenhance.h"

using imgenh_test::BitImage;
using imgenh_test::ReferenceTurn;

namespace {

// Room for the image turned either way.
size_t Capacity(const BitImage& image) {
    // A quarter turn makes width rows of (height + 7) / 8 bytes, which can be more than the page
    // has now: 12 x 10 takes 10 * 2 = 20 bytes as it is, but 12 * 2 = 24 once turned.
    return std::max(image.bytes.size(), ((image.height + 7) / 8) * image.width);
}

// Turns a copy of image with RotateImage; the buffer has exactly the room asked for.
BitImage Turn(const BitImage& image, int kind) {
    C_ImageEnhanceInterface enh;
    std::vector<uint8_t> buffer(Capacity(image), 0);
    std::copy(image.bytes.begin(), image.bytes.end(), buffer.begin());
    unsigned long w = 0, h = 0;
    // The result replaces the source in the same buffer, so the size passed last has to cover the
    // page both before and after the turn.
    EXPECT_EQ(enh.RotateImage(reinterpret_cast<char*>(buffer.data()), image.width, image.height, 1,
                              static_cast<Enh_Orient_Type>(kind), &w, &h, buffer.size()),
              0);
    // Sized from what RotateImage reported, so spare bytes at the end of the buffer are dropped.
    // After a refusal w and h are still 0 and the image is empty.
    BitImage out(w, h);
    std::copy_n(buffer.begin(), out.bytes.size(), out.bytes.begin());
    return out;
}

}  // namespace

TEST(RotateImage, HandDrawnShapes) {
    // The shape has no symmetry, so each kind gives a different picture. Kind 4 reads column 0
    // from the bottom up to make row 0: # and # give ##.
    const BitImage l = BitImage::FromText({
        "#..",
        "###",
    });
    struct Case {
        int kind;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {4, {"##", "#.", "#."}},
        {5, {".#", ".#", "##"}},
        {6, {"###", "..#"}},
        {7, {"#..", "###"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(Turn(l, c.kind).bytes, BitImage::FromText(c.expected).bytes);
    }
}

TEST(RotateImage, TenWideShapeKeepsPadBitsOut) {
    BitImage f = BitImage::FromText({
        "##########",
        "#.........",
        "#####.....",
        "#.........",
    });
    // Each row is 10 pixels and 6 pad bits in 2 bytes. A half turn that reversed the bytes and
    // their bits without shifting would bring the set pad bits to the front of the row as six
    // false pixels.
    f.SetPadBits();
    const BitImage half = Turn(f, 6);
    EXPECT_EQ(half.bytes, BitImage::FromText({
                              ".........#",
                              ".....#####",
                              ".........#",
                              "##########",
                          }).bytes);
    const BitImage cw = Turn(f, 4);
    // Row 1 here is column 1 of the source read upwards: rows 3, 2, 1 and 0 hold . # . and #,
    // giving .#.#
    EXPECT_EQ(cw.bytes, BitImage::FromText({
                            "####",
                            ".#.#",
                            ".#.#",
                            ".#.#",
                            ".#.#",
                            "...#",
                            "...#",
                            "...#",
                            "...#",
                            "...#",
                        }).bytes);
}

TEST(RotateImage, SinglePixelsLandWhereTheTurnSays) {
    // On a w x h page kind 4 sends (x, y) to (h - 1 - y, x), kind 5 to (y, w - 1 - x) and kind 6
    // to (w - 1 - x, h - 1 - y). On 12 x 10, kind 4 takes (11, 9) to (0, 11) and kind 6 takes (1,
    // 2) to (10, 7).
    struct Case {
        int kind;
        size_t x, y;
        size_t toX, toY;
    };
    // A 12 x 10 page.
    const Case cases[] = {
        {4, 0, 0, 9, 0}, {4, 0, 9, 0, 0}, {4, 11, 9, 0, 11},
        {5, 0, 0, 0, 11}, {5, 11, 0, 0, 0},
        {6, 0, 0, 11, 9}, {6, 1, 2, 10, 7},
        {7, 5, 6, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " from " << c.x << "," << c.y);
        BitImage page(12, 10);
        page.Set(c.x, c.y, true);
        const BitImage out = Turn(page, c.kind);
        BitImage expected(out.width, out.height);
        expected.Set(c.toX, c.toY, true);
        // Comparing whole pages catches a stray second pixel as well as a missing one.
        EXPECT_EQ(out.bytes, expected.bytes);
    }
}

TEST(RotateImage, MatchesThePerPixelTurnOnOddSizes) {
    // Sizes around 8 and 64 reach both full bytes and leftover bits in each direction; the strips
    // one pixel wide or high turn a row into a column and back.
    const std::pair<size_t, size_t> sizes[] = {
        {1, 1}, {1, 17}, {17, 1}, {1, 64}, {64, 1}, {8, 8}, {7, 9}, {9, 7}, {12, 10},
        {13, 13}, {16, 3}, {3, 16}, {63, 65}, {100, 37}, {129, 67}, {200, 9},
    };
    uint32_t seed = 1;
    for (const auto& [w, h] : sizes) {
        for (int kind = 4; kind <= 7; ++kind) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " kind " << kind);
            // A new seed gives each page its own pixels, yet mt19937 repeats its sequence for a
            // given seed, so a failure comes back on the next run.
            BitImage page = BitImage::Random(w, h, seed++);
            page.SetPadBits();
            const BitImage out = Turn(page, kind);
            const BitImage expected = ReferenceTurn(page, kind);
            // Equal bytes do not prove an equal shape: 7 x 9 and 8 x 9 pages both take 9 bytes.
            ASSERT_EQ(out.width, expected.width);
            ASSERT_EQ(out.height, expected.height);
            // ReferenceTurn starts from zeroed rows and sets real pixels only, so a pad bit
            // carried over from the page makes this differ.
            EXPECT_EQ(out.bytes, expected.bytes);
            EXPECT_TRUE(out.PadBitsClear());
        }
    }
}

TEST(RotateImage, TurnsComposeBackToTheOriginal) {
    // The last width is 310 + 3 = 313 pixels: 39 full bytes and one more pixel, which leaves 7 pad
    // bits.
    const std::pair<size_t, size_t> sizes[] = {{1, 5}, {5, 1}, {12, 10}, {37, 70}, {2480 / 8 + 3, 41}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        // Random puts noise in the pad bits too, so page itself cannot be the expected value: a
        // turned page has them cleared.
        const BitImage page = BitImage::Random(w, h, static_cast<uint32_t>(w * 1000 + h));
        BitImage clean = page;
        clean.SetPadBits();
        clean = ReferenceTurn(clean, 7);  // the original without its pad bits

        BitImage four = page;
        // Width and height change places at each step, so 12 x 10 becomes 10 x 12 and back, twice.
        for (int i = 0; i < 4; ++i) four = Turn(four, 4);
        EXPECT_EQ(four.bytes, clean.bytes);

        EXPECT_EQ(Turn(Turn(page, 4), 5).bytes, clean.bytes);
        EXPECT_EQ(Turn(Turn(page, 6), 6).bytes, clean.bytes);
        // Two quarter turns the same way make a half turn, which ties kinds 5 and 6 together.
        EXPECT_EQ(Turn(Turn(page, 5), 5).bytes, Turn(page, 6).bytes);
    }
}

// A refusal returns 1 without a trace: the pixels and both size results keep their old values, so
// a caller can go on with the page it had.
TEST(RotateImage, RefusesWhatItCannotDoAndLeavesTheDataAlone) {
    C_ImageEnhanceInterface enh;
    const BitImage page = BitImage::Random(10, 3, 7);
    struct Case {
        const char* what;
        int kind;
        unsigned long bits;
        size_t capacity;
    };
    // A 10 x 3 page has 6 bytes; a quarter turn needs 10.
    const Case cases[] = {
        {"no change", 0, 1, 64},      {"mirror", 1, 1, 64},      {"flip", 2, 1, 64},
        {"no change too", 3, 1, 64},  {"unknown kind", 8, 1, 64}, {"negative kind", -1, 1, 64},
        {"4-bit", 6, 4, 64},          {"8-bit", 4, 8, 64},       {"24-bit", 7, 24, 64},
        {"turned page too big", 4, 1, 9}, {"source bigger than buffer", 6, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The real buffer has 64 bytes whatever capacity is passed, so a write past the stated
        // capacity, up to that size, lands in the 0x5A bytes and fails the comparison instead of
        // damaging memory.
        std::vector<uint8_t> buffer(64, 0x5A);
        std::copy(page.bytes.begin(), page.bytes.end(), buffer.begin());
        const std::vector<uint8_t> before = buffer;
        unsigned long w = 99, h = 99;
        EXPECT_EQ(enh.RotateImage(reinterpret_cast<char*>(buffer.data()), 10, 3, c.bits,
                                  static_cast<Enh_Orient_Type>(c.kind), &w, &h, c.capacity),
                  1);
        EXPECT_EQ(buffer, before);
        EXPECT_EQ(w, 99u);
        EXPECT_EQ(h, 99u);
    }
    unsigned long w = 0, h = 0;
    EXPECT_EQ(enh.RotateImage(nullptr, 10, 3, 1, ENH_ORIENT_ROTATE_180, &w, &h, 64), 1);
}

TEST(RotateImage, QuarterTurnFitsInExactlyTheRoomItNeeds) {
    C_ImageEnhanceInterface enh;
    const BitImage page = BitImage::Random(10, 3, 11);
    // The page fills the first 6 of the 10 bytes and the turned page fills all 10. Source and
    // result overlap with no spare byte, so source pixels must be read before they are
    // overwritten.
    std::vector<uint8_t> buffer(10, 0);
    std::copy(page.bytes.begin(), page.bytes.end(), buffer.begin());
    unsigned long w = 0, h = 0;
    ASSERT_EQ(enh.RotateImage(reinterpret_cast<char*>(buffer.data()), 10, 3, 1, ENH_ORIENT_ROTATE_CCW, &w, &h,
                              buffer.size()),
              0);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 10u);
    EXPECT_EQ(buffer, ReferenceTurn(page, 5).bytes);
}

TEST(Orient, DescribesTheTurnedPageWithExchangedResolutions) {
    C_ImageEnhanceInterface enh;
    struct Case {
        Enh_Orient_Type kind;
        unsigned w, h, xres, yres;
    };
    // Dots along a row run down a column after a quarter turn, so the resolutions change places
    // along with width and height: 300 by 600 becomes 600 by 300. The half turn and the copy keep
    // both.
    const Case cases[] = {
        {ENH_ORIENT_ROTATE_CW, 10, 12, 600, 300},
        {ENH_ORIENT_ROTATE_CCW, 10, 12, 600, 300},
        {ENH_ORIENT_ROTATE_180, 12, 10, 300, 600},
        {ENH_ORIENT_COPY, 12, 10, 300, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KSImage source;
        source.SetWidth(12);
        source.SetHeight(10);
        source.SetBits(1);
        source.SetResolution(300, 600);
        BitImage page = BitImage::Random(12, 10, 3);
        std::vector<uint8_t> buffer(Capacity(page));
        std::copy(page.bytes.begin(), page.bytes.end(), buffer.begin());

        KSImage* turned = nullptr;
        ASSERT_EQ(enh.Orient(&source, c.kind, &turned, reinterpret_cast<char*>(buffer.data()), buffer.size()), 0);
        // The descriptor Orient hands out is the caller's to delete; the owner frees it at the end
        // of each pass.
        std::unique_ptr<KSImage> owner(turned);
        ASSERT_NE(turned, nullptr);
        EXPECT_EQ(turned->GetWidth(), c.w);
        EXPECT_EQ(turned->GetHeight(), c.h);
        EXPECT_EQ(turned->GetBits(), 1u);
        EXPECT_EQ(turned->GetXResolution(), c.xres);
        EXPECT_EQ(turned->GetYResolution(), c.yres);
        EXPECT_EQ(source.GetWidth(), 12u);  // the source descriptor is left alone
        const std::vector<uint8_t> expected = ReferenceTurn(page, c.kind).bytes;
        // Only the turned page's bytes are compared: the buffer has 24, but the half turn and the
        // copy fill just 20.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    }
}

// A refused Orient returns 1 yet still stores a descriptor, with width and height 0. Callers have
// to go by the return value, not the pointer, and delete the descriptor in either case.
TEST(Orient, FailureStillHandsBackAnEmptyDescriptor) {
    C_ImageEnhanceInterface enh;
    KSImage source;
    source.SetWidth(12);
    source.SetHeight(10);
    source.SetBits(1);
    source.SetResolution(300, 300);
    const BitImage page = BitImage::Random(12, 10, 5);
    struct Case {
        Enh_Orient_Type kind;
        size_t capacity;
    };
    // 20 bytes hold the page but not its quarter turn (24 bytes).
    const Case cases[] = {{ENH_ORIENT_NONE, 64}, {ENH_ORIENT_MIRROR, 64}, {ENH_ORIENT_FLIP, 64},
                          {ENH_ORIENT_ROTATE_CW, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<uint8_t> buffer(64, 0);
        std::copy(page.bytes.begin(), page.bytes.end(), buffer.begin());
        const std::vector<uint8_t> before = buffer;
        KSImage* turned = nullptr;
        EXPECT_EQ(enh.Orient(&source, c.kind, &turned, reinterpret_cast<char*>(buffer.data()), c.capacity), 1);
        std::unique_ptr<KSImage> owner(turned);
        ASSERT_NE(turned, nullptr);
        EXPECT_EQ(turned->GetWidth(), 0u);
        EXPECT_EQ(turned->GetHeight(), 0u);
        EXPECT_EQ(buffer, before);
    }
    // With no place to store a descriptor, the return value is the only sign of the refusal.
    EXPECT_EQ(enh.Orient(&source, ENH_ORIENT_ROTATE_CW, nullptr, nullptr, 0), 1);
}

TEST(FormulateByte, MasksTheValidBitsOfTheLastByte) {
    C_ImageEnhanceInterface enh;
    // The mask keeps the top width % 8 bits, or all eight when the width is a multiple of 8: 13
    // leaves 5 bits, 11111000 or 0xF8, and 2483 leaves 3, 0xE0.
    const std::pair<unsigned long, unsigned> cases[] = {
        {1, 0x80}, {7, 0xFE}, {8, 0xFF}, {9, 0x80}, {13, 0xF8}, {16, 0xFF}, {2483, 0xE0},
    };
    for (const auto& [width, mask] : cases) EXPECT_EQ(enh.FormulateByte(width), mask) << "width " << width;
}

TEST(InvertColors, ComplementsPixelsAndClearsPadBits) {
    C_ImageEnhanceInterface enh;
    // Width 13, two rows of two bytes; the pad bits of the first row are set.
    std::vector<uint8_t> data = {0x0F, 0x37, 0xA5, 0x00};
    EXPECT_EQ(enh.InvertColors(reinterpret_cast<char*>(data.data()), 13, 2, 1), 0);
    // Five pixels are valid in each second byte, mask 0xF8. The last byte 0x00 becomes 0xFF and
    // then 0xF8; without the mask its three pad bits would turn black or white along with the
    // pixels.
    EXPECT_EQ(data, (std::vector<uint8_t>{0xF0, 0xC8, 0x5A, 0xF8}));
}

TEST(InvertColors, LeavesOtherDepthsAlone) {
    C_ImageEnhanceInterface enh;
    std::vector<uint8_t> data = {1, 2, 3, 4};
    for (unsigned long bits : {4ul, 8ul, 24ul}) {
        // The result is 0, as after a real inversion, so it does not tell the caller that nothing
        // was changed.
        EXPECT_EQ(enh.InvertColors(reinterpret_cast<char*>(data.data()), 2, 2, bits), 0);
        EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

TEST(Invert, InvertsTheWholePageWithOrWithoutARectangle) {
    C_ImageEnhanceInterface enh;
    KSImage image;
    image.SetWidth(16);
    image.SetHeight(2);
    image.SetBits(1);
    struct LocalRect {
        int32_t left, top, right, bottom;
    } rect{0, 0, 4, 1};
    // The rectangle covers 4 x 1 pixels, but the same four inverted bytes are expected with it as
    // with null: it does not limit the inversion.
    for (RECT* r : {static_cast<RECT*>(nullptr), reinterpret_cast<RECT*>(&rect)}) {
        std::vector<uint8_t> data = {0x00, 0xFF, 0x12, 0x34};
        EXPECT_EQ(enh.Invert(&image, reinterpret_cast<char*>(data.data()), r, 15), 0);
        EXPECT_EQ(data, (std::vector<uint8_t>{0xFF, 0x00, 0xED, 0xCB}));
    }
    EXPECT_EQ(enh.Invert(nullptr, nullptr, nullptr, 15), 1);
}
