/*
 * Runs four kernels that turn or copy a bit image and compares them with a reference turn, for
 * whole pages, a sub-rectangle, wide output rows and refused input. Each test describes a random
 * page, or part of it, as a TurnSource and passes it through the entries of kKernels. Output
 * buffers start as 0xAA, so a byte that should have been written, or left alone, shows up in the
 * comparison. A kernel returns 0 on success and 1 on refusal.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bit_image.h"
#include "turn_kernels.h"

using imgenh_test::BitImage;
using imgenh_test::ReferenceTurn;

namespace {

using Kernel = int (*)(const imgenh::TurnSource&, size_t, uint8_t*);

// kind is the code that makes ReferenceTurn produce the same result as kernel, so the two must be
// changed together.
struct KernelCase {
    int kind;
    Kernel kernel;
};

const KernelCase kKernels[] = {
    {4, imgenh::TurnQuarterClockwise},
    {5, imgenh::TurnQuarterCounterClockwise},
    {6, imgenh::TurnHalf},
    {7, imgenh::CopyBits},
};

imgenh::TurnSource WholeOf(const BitImage& image) {
    return {image.bytes.data(), image.RowBytes(), image.height, 0, 0, image.width, image.height};
}

// Rows of a turned image laid out with a wider pitch.
std::vector<uint8_t> WithPitch(const BitImage& image, size_t pitch) {
    std::vector<uint8_t> out(pitch * image.height, 0);
    for (size_t y = 0; y < image.height; ++y)
        std::copy_n(image.bytes.begin() + y * image.RowBytes(), image.RowBytes(), out.begin() + y * pitch);
    return out;
}

}  // namespace

TEST(TurnKernels, WiderOutputPitchGetsZeroTails) {
    BitImage page = BitImage::Random(21, 19, 42);
    page.SetPadBits();
    for (const KernelCase& k : kKernels) {
        SCOPED_TRACE(k.kind);
        const BitImage expected = ReferenceTurn(page, k.kind);
        const size_t pitch = expected.RowBytes() + 3;
        std::vector<uint8_t> out(pitch * expected.height, 0xAA);
        ASSERT_EQ(k.kernel(WholeOf(page), pitch, out.data()), 0);
        EXPECT_EQ(out, WithPitch(expected, pitch));
    }
}

TEST(TurnKernels, RefuseAPitchTooSmallForOneRow) {
    const BitImage page = BitImage::Random(17, 9, 1);
    for (const KernelCase& k : kKernels) {
        SCOPED_TRACE(k.kind);
        // A quarter turn of a 17 by 9 page is 9 wide, so the smallest pitch depends on the kind.
        const size_t needed = ReferenceTurn(page, k.kind).RowBytes();
        std::vector<uint8_t> out(64, 0xAA);
        EXPECT_EQ(k.kernel(WholeOf(page), needed - 1, out.data()), 1);
        // A refusal has to come before the first write.
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAA));
    }
}

TEST(TurnKernels, MoveASubRectangle) {
    const BitImage page = BitImage::Random(40, 30, 9);
    // The rectangle from (8, 3), 19 wide and 22 high.
    BitImage part(19, 22);
    for (size_t y = 0; y < part.height; ++y)
        for (size_t x = 0; x < part.width; ++x) part.Set(x, y, page.Get(8 + x, 3 + y));
    // The left edge 8 lies on a byte boundary, as the kernels demand; the width 19 need not.
    const imgenh::TurnSource src{page.bytes.data(), page.RowBytes(), page.height, 8, 3, 19, 22};
    for (const KernelCase& k : kKernels) {
        SCOPED_TRACE(k.kind);
        const BitImage expected = ReferenceTurn(part, k.kind);
        std::vector<uint8_t> out(expected.bytes.size(), 0xAA);
        ASSERT_EQ(k.kernel(src, expected.RowBytes(), out.data()), 0);
        EXPECT_EQ(out, expected.bytes);
    }
}

TEST(TurnKernels, RefuseARectangleOutsideTheSourceOrOffAByte) {
    const BitImage page = BitImage::Random(40, 30, 9);
    // The rectangles fail by little: 32 + 9 = 41 passes the width of 40, and 25 + 6 = 31 passes
    // the 30 rows.
    const imgenh::TurnSource bad[] = {
        {page.bytes.data(), page.RowBytes(), page.height, 4, 0, 8, 8},    // not on a byte
        {page.bytes.data(), page.RowBytes(), page.height, 32, 0, 9, 8},   // past the right edge
        {page.bytes.data(), page.RowBytes(), page.height, 0, 25, 8, 6},   // past the last row
        {nullptr, page.RowBytes(), page.height, 0, 0, 8, 8},              // no data
    };
    for (const KernelCase& k : kKernels) {
        for (const auto& src : bad) {
            std::vector<uint8_t> out(256, 0xAA);
            EXPECT_EQ(k.kernel(src, 8, out.data()), 1) << "kind " << k.kind;
        }
    }
}
