/*
 * Checks that a KSImage starts with zeros and that assignment and copy construction carry its
 * size, depth and both resolutions.
 */
#include <gtest/gtest.h>

#include "imgenhance.h"

TEST(KSImage, FreshDescriptorHasEveryFieldSet) {
    KSImage image;
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetHeight(), 0u);
    EXPECT_EQ(image.GetBits(), 0u);
    EXPECT_EQ(image.GetXResolution(), 0u);
    EXPECT_EQ(image.GetYResolution(), 0u);
    // Fixes the object's size, so an added field that changes the layout's length fails here.
    EXPECT_EQ(sizeof(KSImage), 24u);
}

TEST(KSImage, AssignmentAndCopyCarryAllFields) {
    KSImage image;
    image.SetWidth(2480);
    image.SetHeight(3508);
    image.SetBits(1);
    // The two resolutions differ, so an exchange of them would show.
    image.SetResolution(300, 600);

    KSImage assigned;
    assigned = image;
    KSImage copied(image);
    for (KSImage* k : {&assigned, &copied}) {
        EXPECT_EQ(k->GetWidth(), 2480u);
        EXPECT_EQ(k->GetHeight(), 3508u);
        EXPECT_EQ(k->GetBits(), 1u);
        EXPECT_EQ(k->GetXResolution(), 300u);
        EXPECT_EQ(k->GetYResolution(), 600u);
    }
}
