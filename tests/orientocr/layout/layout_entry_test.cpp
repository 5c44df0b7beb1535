/*
 * Checks how layout errors reach a caller as return codes and who may free a result.
 * AtRecoveryPoint runs a callable and returns kLayoutOk or the code of the failure inside it; a
 * failure also closes the arena, while success leaves it open until TermLayout.
 */
#include <gtest/gtest.h>

#include <vector>

#include "layout_entry.h"
#include "layout_test_kit.h"

using namespace layouttest;

namespace {

class RecoveryPointTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TermLayout();
    ResetResultHeaps();
  }
};

TEST_F(RecoveryPointTest, EngineErrorsReachTheCallerAndCloseTheArena) {
  for (int code : std::vector<int>{kLayoutArenaExhausted, kLayoutTopFreeOrder, kLayoutBottomFreeOrder,
                                   kLayoutBadResolution, 11204}) {
    const int16_t got = AtRecoveryPoint([code] {
      OpenLayoutArena(1, 1, 1);
      LayoutAllocTop(64);
      LayoutFail(code);
    });
    EXPECT_EQ(got, code);
    EXPECT_EQ(LayoutArena, nullptr);
  }
  EXPECT_EQ(AtRecoveryPoint([] {
              OpenLayoutArena(1, 1, 1);
              void* a = LayoutAllocTop(8);
              // This second block lies above the first, so freeing the first one below breaks the
              // last-in, first-out order.
              LayoutAllocTop(8);
              LayoutFreeTop(a, 8);  // out of order
            }),
            kLayoutTopFreeOrder);
  EXPECT_EQ(AtRecoveryPoint([] { throw std::bad_alloc(); }), kLayoutNoMemory);
  EXPECT_EQ(AtRecoveryPoint([] { OpenLayoutArena(1, 1, 1); }), kLayoutOk);
  EXPECT_NE(LayoutArena, nullptr);  // a run that succeeds leaves the arena for TermLayout
  TermLayout();
  EXPECT_EQ(LayoutArena, nullptr);
}

TEST_F(RecoveryPointTest, ResultsAreFreedByTheirRootOnly) {
  SetLayoutOptions(0x20F30);
  EXPECT_EQ(LayoutOptions, 0x20F30u);
  EXPECT_EQ(FreeLayoutResult(nullptr), 1);
  AreaRecord* copy = nullptr;
  AreaRecord* inArena = nullptr;
  ASSERT_EQ(AtRecoveryPoint([&] {
              OpenLayoutArena(1, 1, 1);
              inArena = AllocAreas(1);
              copy = static_cast<AreaRecord*>(AllocResult(sizeof(AreaRecord), 1));
            }),
            0);
  // A record in the arena is not a result and is refused with 0, as is a result already freed; a
  // null root counts as success.
  EXPECT_EQ(FreeLayoutResult(inArena), 0);
  EXPECT_EQ(FreeLayoutResult(copy), 1);
  EXPECT_EQ(FreeLayoutResult(copy), 0);
  SetLayoutOptions(0);
}

}  // namespace
