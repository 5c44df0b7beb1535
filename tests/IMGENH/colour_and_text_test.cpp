/*
 * Pins the C_ImageEnhanceInterface calls that have a fixed answer, the threshold from grey to
 * 1-bit pixels and the grey palette. Each test makes its own object. Output buffers start with a
 * marker value, so a byte that was written can be told from one left alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imgenhance.h"

TEST(FixedEntryPoints, AnswerTheirFixedResults) {
    C_ImageEnhanceInterface enh;
    char name[] = "QF90            ";
    EXPECT_EQ(enh.InitImageEnhanceInterface(), 0);
    EXPECT_EQ(enh.StartClarivo(name), 0);
    EXPECT_EQ(enh.OpenTintwell(name), 1);
    EXPECT_EQ(enh.InitProfiles(ENH_DEVICE_SCANNER, ENH_DEVICE_MONITOR, 0), 1);
    EXPECT_EQ(enh.DisposeProfiles(), 1);
    EXPECT_EQ(enh.CloseTintwell(), 1);
    enh.EndClarivo();
    enh.SetMonitorProfile(1, "monitor.icm");
}

TEST(FixedEntryPoints, ColorMatchingLeavesTheDataAsTheyAre) {
    C_ImageEnhanceInterface enh;
    std::vector<unsigned char> data = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(enh.ColorMatching(data.data(), 2, 1, 6), 0);
    EXPECT_EQ(data, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
}

TEST(FixedEntryPoints, ScaleFailsAndHandsBackNoDescriptor) {
    C_ImageEnhanceInterface enh;
    KSImage source;
    // Starts out non-null, so the null checked below must have been stored by Scale.
    KSImage* result = &source;
    EXPECT_NE(enh.Scale(&source, &result, 10, 10, 0), 0);
    EXPECT_EQ(result, nullptr);
}

TEST(ProcessClarivo, FillsEveryOutputRowWithThresholdedPixels) {
    C_ImageEnhanceInterface enh;
    // Two grey rows of ten pixels; the output rows are two bytes each.
    std::vector<unsigned char> grey = {
        0, 255, 127, 128, 200, 10, 20, 30, 250, 40,
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    };
    std::vector<unsigned char> bits(4, 0xEE);
    EXPECT_EQ(enh.ProcessClarivo(grey.data(), bits.data(), 10, 2), 0);
    // A level of 128 or more sets its bit: 127 gives 0 and 128 gives 1, so the first eight pixels
    // make 01011000, or 0x58. The six pad bits of each row come out 0 although the buffer held
    // 0xEE.
    EXPECT_EQ(bits, (std::vector<unsigned char>{0x58, 0x80, 0xFF, 0xC0}));
}

TEST(GetPalette, FillsAGreyRampForTheDepth) {
    C_ImageEnhanceInterface enh;
    KSImage image;
    image.SetBits(1);
    std::vector<unsigned char> entries(4 * 256, 0xEE);
    enh.GetPalette(&image, reinterpret_cast<PALETTEENTRY*>(entries.data()));
    // One bit means two entries of four bytes; the ninth byte still holds the marker, so the ramp
    // stopped there.
    EXPECT_EQ(std::vector<unsigned char>(entries.begin(), entries.begin() + 9),
              (std::vector<unsigned char>{0, 0, 0, 0, 255, 255, 255, 0, 0xEE}));

    image.SetBits(8);
    enh.GetPalette(&image, reinterpret_cast<PALETTEENTRY*>(entries.data()));
    EXPECT_EQ(entries[4 * 128], 128);
    EXPECT_EQ(entries[4 * 255 + 2], 255);
}
