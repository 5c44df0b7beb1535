// The working image leaves exactly its coordinate maps on the arena's top
// stack: its scratch rows are given back in order, whatever the factor.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "layout_params.h"
#include "layout_test_kit.h"

namespace layouttest {
namespace {

class WorkingImageMemoryTest : public ArenaFixture {};

TEST_F(WorkingImageMemoryTest, OnlyTheCoordinateMapsStayOnTheTopStack) {
  struct Case {
    int dpi, width, height;
  };
  const Case cases[] = {{100, 83, 61}, {200, 83, 61}, {400, 83, 61}, {300, 16, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    CurrentRun.rect = {0, 0, c.width, c.height};
    SetLayoutParameters(c.dpi);
    const int32_t bytesPerLine = (c.width + 7) / 8;
    std::vector<uint8_t> data(static_cast<size_t>(bytesPerLine) * c.height, 0x5A);
    uint8_t* const top = LayoutArena->top;
    uint8_t* const bottom = LayoutArena->bottom;
    switch (CurrentRun.params.factor) {
      case 1:
        CopyImageRows(bytesPerLine, CurrentRun.rect, &CurrentRun.image, data.data());
        break;
      case 2:
        ReduceImageBy2(bytesPerLine, CurrentRun.rect, &CurrentRun.image, data.data());
        break;
      default:
        ReduceImageBy4(bytesPerLine, CurrentRun.rect, &CurrentRun.image, data.data());
        break;
    }
    const size_t W = static_cast<size_t>(CurrentRun.image.width), H = static_cast<size_t>(CurrentRun.image.height);
    const size_t maps = 2 * ArenaFootprint(2 * (W + 1)) + 2 * ArenaFootprint(2 * H);
    EXPECT_EQ(static_cast<size_t>(top - LayoutArena->top), maps);
    // The maps go back last in, first out, and the image rows after them.
    const CoordinateMaps& m = CurrentRun.maps;
    EXPECT_EQ(ErrorOf([&] {
                LayoutFreeShorts(m.rowLast, H);
                LayoutFreeShorts(m.rowFirst, H);
                LayoutFreeShorts(m.colLast, W + 1);
                LayoutFreeShorts(m.colFirst, W + 1);
                FreeImageRows();
              }),
              0);
    EXPECT_EQ(LayoutArena->top, top);
    EXPECT_EQ(LayoutArena->bottom, bottom);
  }
}

}  // namespace
}  // namespace layouttest
