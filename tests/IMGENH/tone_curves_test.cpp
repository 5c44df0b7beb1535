/*
 * Checks the 256-entry tone tables built from gamma, contrast and brightness, and the two calls
 * that run image bytes through such tables. The curve tests build a table and compare chosen input
 * levels, or the whole table, with worked values. Fractions are cut off rather than rounded, and
 * results outside 0 to 255 stop at the nearer end. CurveFromBCG chains the steps, with gamma
 * first.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "imgenhance.h"

namespace {

struct Level {
    int input;
    int output;
};

using Table = std::vector<unsigned char>;

void ExpectLevels(const Table& lut, const std::vector<Level>& levels) {
    for (const Level& l : levels) EXPECT_EQ(lut[l.input], l.output) << "input " << l.input;
}

}  // namespace

TEST(CurveFromGamma, KeyLevels) {
    struct Case {
        double gamma;
        std::vector<Level> levels;
    };
    // The finite levels fit 255 * (input / 256) ^ gamma with the fraction cut off: input 128 at
    // gamma 2 gives 63.75, stored as 63. Gamma 0 makes every power 1, so even input 0 gives 255. A
    // gamma that is not a number gives 0 at the levels checked.
    const Case cases[] = {
        // Divisor 256: gamma 1 is not the identity at the top.
        {1.0, {{0, 0}, {64, 63}, {128, 127}, {200, 199}, {255, 254}}},
        {0.45, {{0, 0}, {1, 21}, {255, 254}}},
        {2.2, {{0, 0}, {128, 55}, {255, 252}}},
        {2.0, {{16, 0}, {128, 63}}},
        {0.0, {{0, 255}, {128, 255}, {255, 255}}},
        // Negative gammas overshoot 255 and must saturate, not wrap.
        {-1.0, {{0, 255}, {128, 255}, {255, 255}}},
        {NAN, {{0, 0}, {200, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gamma);
        C_ImageEnhanceInterface enh;
        // No expected level is 0xCD, so a checked entry the curve failed to write would show.
        Table lut(256, 0xCD);
        enh.CurveFromGamma(lut.data(), c.gamma);
        ExpectLevels(lut, c.levels);
    }
}

TEST(CurveFromContrast, KeyLevels) {
    struct Case {
        double contrast;
        std::vector<Level> levels;
    };
    // Up to 0 the line turns around input 95 with slope 1 + contrast / 100: at -50, input 0 gives
    // 95 - 47.5 = 47.5, stored as 47, and 255 gives 175. Positive contrast steepens it until 100
    // is a hard step between 94 and 95.
    const Case cases[] = {
        {20, {{0, 0}, {18, 0}, {19, 0}, {20, 1}, {222, 253}, {223, 255}, {255, 255}}},
        {-20, {{0, 19}, {100, 99}, {255, 223}}},
        {-50, {{0, 47}, {255, 175}}},
        {100, {{0, 0}, {94, 0}, {95, 255}, {255, 255}}},
        {300, {{0, 0}, {255, 0}}},
        // Below -100 the line falls: high inputs go negative, low ones past 255.
        {-200, {{0, 190}, {190, 0}, {200, 0}, {255, 0}}},
        {-300, {{0, 255}, {100, 85}, {255, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contrast);
        C_ImageEnhanceInterface enh;
        Table lut(256, 0xCD);
        enh.CurveFromContrast(lut.data(), c.contrast);
        ExpectLevels(lut, c.levels);
    }
}

TEST(CurveFromContrast, FiftyIsADoubledLineWithFlooredSteps) {
    C_ImageEnhanceInterface enh;
    Table lut(256);
    enh.CurveFromContrast(lut.data(), 50);
    for (int i = 0; i < 256; ++i) {
        // The steps run from 2 at input 49 to 252 at 174. Input 175 is already at the upper limit
        // and gives 255, where the formula would give 254.
        const int expected = i <= 48 ? 0 : i >= 175 ? 255 : 2 * i - 96;
        EXPECT_EQ(lut[i], expected) << "input " << i;
    }
    EXPECT_EQ(lut[100], 104);
}

TEST(CurveFromContrast, WholeTables) {
    C_ImageEnhanceInterface enh;
    Table lut(256);
    enh.CurveFromContrast(lut.data(), 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], i);
    enh.CurveFromContrast(lut.data(), -100);
    // At -100 the slope is 0, so all inputs meet at the turning level 95. The table still held the
    // identity from the call before, so every entry has to be rewritten.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], 95);
}

TEST(CurveFromBC, ShiftsTheContrastTableAndSaturates) {
    struct Case {
        int brightness;
        int contrast;
        std::vector<Level> levels;
    };
    // Brightness is added to the finished contrast level: with 10 and 20, input 222 gives 253 + 10
    // = 263, held at 255. INT_MAX plus a level above 0 does not fit in an int, so that sum has to
    // be limited without overflowing.
    const Case cases[] = {
        {20, 0, {{0, 20}, {234, 254}, {235, 255}, {255, 255}}},
        {-30, 0, {{0, 0}, {30, 0}, {31, 1}, {255, 225}}},
        {10, 20, {{19, 10}, {20, 11}, {222, 255}}},
        {INT_MAX, 0, {{0, 255}, {255, 255}}},
        {INT_MIN, 0, {{0, 0}, {255, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brightness);
        C_ImageEnhanceInterface enh;
        Table lut(256, 0xCD);
        enh.CurveFromBC(lut.data(), c.brightness, c.contrast);
        ExpectLevels(lut, c.levels);
    }
}

TEST(CurveFromBrightness, TruncatesAndSaturates) {
    struct Case {
        double brightness;
        std::vector<Level> levels;
    };
    // The sum is cut after the addition: 244 + 10.5 = 254.5 gives 254, and 12 - 10.5 = 1.5 gives
    // 1. At 1e12 the sum is beyond int, so it has to be limited before it is converted.
    const Case cases[] = {
        {10.5, {{0, 10}, {244, 254}, {245, 255}, {255, 255}}},
        {-10.5, {{0, 0}, {10, 0}, {11, 0}, {12, 1}, {255, 244}}},
        {1e12, {{0, 255}}},
        {-1e12, {{255, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brightness);
        C_ImageEnhanceInterface enh;
        Table lut(256, 0xCD);
        enh.CurveFromBrightness(lut.data(), c.brightness);
        ExpectLevels(lut, c.levels);
    }
}

TEST(CurveFromBCG, AppliesGammaFirstThenBrightnessAndContrast) {
    C_ImageEnhanceInterface enh;
    Table lut(256);
    enh.CurveFromBCG(lut.data(), 0, 0, 1.0);
    ExpectLevels(lut, {{0, 0}, {128, 127}, {255, 254}});

    // gamma 2.2 gives 55 at 128 and 252 at 255; +20 brightness then applies.
    enh.CurveFromBCG(lut.data(), 20, 0, 2.2);
    // Input 0 shows the order: gamma leaves it at 0 and brightness lifts it to 20. Brightness
    // first would send 20 through gamma 2.2 and end at 0.
    ExpectLevels(lut, {{0, 20}, {128, 75}, {255, 255}});

    // Contrast 20 after gamma 1: input 21 -> gamma 20 -> contrast 1.
    enh.CurveFromBCG(lut.data(), 0, 20, 1.0);
    // Gamma 1 takes input 20 to 19.92, cut to 19, which contrast 20 maps to 0; contrast alone
    // would give 1.
    ExpectLevels(lut, {{20, 0}, {21, 1}});
}

TEST(ApplyGrayLUT, MapsEveryByteOfEveryRowIncludingPadding) {
    C_ImageEnhanceInterface enh;
    Table invert(256);
    for (int i = 0; i < 256; ++i) invert[i] = static_cast<unsigned char>(255 - i);
    std::vector<char> data = {0, 10, 20, static_cast<char>(200), static_cast<char>(255), 1, 77};
    // Two rows of 3 bytes cover the first six bytes, and the seventh, 77, has to stay. The call
    // gets no pixel width, so it cannot tell padding from pixels.
    enh.ApplyGrayLUT(2, 3, data.data(), invert.data());
    const std::vector<int> expected = {255, 245, 235, 55, 0, 254, 77};
    for (size_t k = 0; k < data.size(); ++k)
        EXPECT_EQ(static_cast<unsigned char>(data[k]), expected[k]) << "byte " << k;
}

TEST(ApplyRGBLUT, EachChannelHasItsTableAndTheRowTailIsKept) {
    C_ImageEnhanceInterface enh;
    Table plus1(256), plus2(256), plus3(256);
    for (int i = 0; i < 256; ++i) {
        plus1[i] = static_cast<unsigned char>(i + 1);
        plus2[i] = static_cast<unsigned char>(i + 2);
        plus3[i] = static_cast<unsigned char>(i + 3);
    }
    // Two rows of eight bytes: two whole pixels and two tail bytes each.
    std::vector<char> data(16);
    for (int k = 0; k < 16; ++k) data[k] = static_cast<char>(10 * k);
    enh.ApplyRGBLUT(2, 8, data.data(), plus1.data(), plus2.data(), plus3.data());
    for (int k = 0; k < 16; ++k) {
        const int column = k % 8;
        // The tables start again at each row: byte 8 is column 0 and gives 80 + 1 = 81, while
        // counting on from the row before would use the third table and give 83.
        const int expected = column < 6 ? 10 * k + 1 + column % 3 : 10 * k;
        EXPECT_EQ(static_cast<unsigned char>(data[k]), expected) << "byte " << k;
    }
}
