/*
 * Exercises the work arena, the layout wrappers over it and the heaps that hold results. The arena
 * is one block with two stacks, one growing up from the base and one down from the end, and each
 * takes frees only in last-in, first-out order. A temporary region can be opened on top of the
 * bottom stack, which is closed to other use until the region ends. The plain functions report
 * failure by return value, while the wrappers throw a LayoutFailure with a code. Result heaps
 * outlive the arena that was open when they were filled, so their tests reset them before and
 * after.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "layout_test_kit.h"

#ifdef QF_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace layouttest;

namespace {

TEST(WorkArena, CreateNeedsRoomBeyondTheHeader) {
  EXPECT_EQ(ArenaCreate(nullptr, kArenaHeaderSize), nullptr);
  EXPECT_EQ(ArenaCreate(nullptr, 0), nullptr);
  // Room for exactly one 8-byte block with its overhead, so a further request for a single byte
  // must fail.
  WorkArena* a = ArenaCreate(nullptr, kArenaHeaderSize + ArenaFootprint(8));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->end - a->base, static_cast<ptrdiff_t>(ArenaFootprint(8)));
  EXPECT_NE(ArenaAllocBottom(a, 8), nullptr);
  EXPECT_EQ(ArenaAllocBottom(a, 1), nullptr);
  EXPECT_EQ(ArenaDestroy(a), 0);
  EXPECT_EQ(ArenaDestroy(nullptr), 1);
}

TEST(WorkArena, CreateResetsABlockOfTheSameSize) {
  WorkArena* a = ArenaCreate(nullptr, 4096);
  ASSERT_NE(a, nullptr);
  ArenaAllocBottom(a, 100);
  ArenaAllocTop(a, 100);
  ArenaBeginTemp(a);
  // Passing the old arena with the same size hands back the same block with both stacks emptied
  // and no temporary region open.
  EXPECT_EQ(ArenaCreate(a, 4096), a);
  EXPECT_EQ(a->bottom, a->base);
  EXPECT_EQ(a->top, a->end);
  EXPECT_EQ(a->tempMark, nullptr);
  WorkArena* b = ArenaCreate(a, 8192);  // other size: a new block
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->blockSize, 8192u);
  ArenaDestroy(b);
}

TEST(WorkArena, StacksMeetButNeverCross) {
  // The block is sized for exactly these two allocations, so afterwards neither stack can give out
  // even one byte.
  WorkArena* a = ArenaCreate(nullptr, kArenaHeaderSize + ArenaFootprint(24) + ArenaFootprint(40));
  void* lo = ArenaAllocBottom(a, 24);
  void* hi = ArenaAllocTop(a, 40);
  ASSERT_NE(lo, nullptr);
  ASSERT_NE(hi, nullptr);
  EXPECT_EQ(ArenaAllocTop(a, 1), nullptr);
  EXPECT_EQ(ArenaAllocBottom(a, 1), nullptr);
  EXPECT_EQ(ArenaFreeTop(a, hi, 40), 0);
  // Space freed by the top stack is open to the bottom stack: the 40 bytes change sides.
  EXPECT_NE(ArenaAllocBottom(a, 40), nullptr);
  ArenaDestroy(a);
}

// Checked builds leave a guard after every block, and under AddressSanitizer
// the guard, the padding and the free space read as poisoned, so a reader
// running off one block is stopped there, not in the next block.
TEST(WorkArena, BlocksAreKeptApartByGuards) {
  WorkArena* a = ArenaCreate(nullptr, 1024);
  auto* b1 = static_cast<uint8_t*>(ArenaAllocBottom(a, 12));
  auto* b2 = static_cast<uint8_t*>(ArenaAllocBottom(a, 16));
  auto* t1 = static_cast<uint8_t*>(ArenaAllocTop(a, 16));
  auto* t2 = static_cast<uint8_t*>(ArenaAllocTop(a, 6));
  // The distance shows the rounding: 12 bytes take up 16 before the guard, and below 6 bytes take
  // up 8. The second top block lies under the first, hence t1 - t2.
  EXPECT_EQ(b2 - b1, static_cast<ptrdiff_t>(16 + kArenaGuard));
  EXPECT_EQ(t1 - t2, static_cast<ptrdiff_t>(8 + kArenaGuard));
#ifdef QF_ARENA_ASAN
  EXPECT_FALSE(__asan_address_is_poisoned(b1 + 11));
  EXPECT_TRUE(__asan_address_is_poisoned(b1 + 12));  // padding
  EXPECT_TRUE(__asan_address_is_poisoned(b1 + 16));  // guard
  EXPECT_TRUE(__asan_address_is_poisoned(t1 + 16));  // guard of the first top block
  EXPECT_TRUE(__asan_address_is_poisoned(t2 + 6));
  EXPECT_TRUE(__asan_address_is_poisoned(b2 + 16 + kArenaGuard));  // free space
  EXPECT_EQ(ArenaFreeTop(a, t2, 6), 0);
  EXPECT_TRUE(__asan_address_is_poisoned(t2));  // given back
#endif
  ArenaDestroy(a);
}

TEST(WorkArena, TemporaryRegionBlocksTheBottomStack) {
  WorkArena* a = ArenaCreate(nullptr, kArenaHeaderSize + 256);
  void* p = ArenaAllocBottom(a, 16);
  ArenaBeginTemp(a);
  // While the region is open the bottom stack can neither grow nor shrink, though p is its last
  // block.
  EXPECT_EQ(ArenaAllocBottom(a, 8), nullptr);
  EXPECT_EQ(ArenaFreeBottom(a, p, 16), 1);
  void* t1 = ArenaAllocTemp(a, 8);
  // Temporary cells start where the bottom stack ends, and that pointer itself does not move.
  EXPECT_EQ(t1, a->bottom);
  void* top = ArenaAllocTop(a, 200);
  ASSERT_NE(top, nullptr);
  // Of 256 bytes, at most 256 - 16 - 8 - 200 = 32 are left, so 40 fit from neither side.
  EXPECT_EQ(ArenaAllocTop(a, 40), nullptr);  // would pass the temporary mark
  EXPECT_EQ(ArenaAllocTemp(a, 40), nullptr);
  ArenaEndTemp(a);
  EXPECT_EQ(ArenaAllocTemp(a, 8), nullptr);  // no region open
  // Ending the region gives up its cells without single frees, and p can be freed again.
  EXPECT_EQ(ArenaFreeBottom(a, p, 16), 0);
  ArenaDestroy(a);
}

TEST(WorkArena, FreesAreRefusedOutOfOrderOrMisaligned) {
  WorkArena* a = ArenaCreate(nullptr, 1024);
  auto* b1 = static_cast<uint8_t*>(ArenaAllocBottom(a, 16));
  auto* b2 = static_cast<uint8_t*>(ArenaAllocBottom(a, 16));
  EXPECT_EQ(ArenaFreeBottom(a, b1, 16), 1);
  // This range ends exactly where b2 does, but its start is not the start of a block.
  EXPECT_EQ(ArenaFreeBottom(a, b2 + 1, 15), 1);
  EXPECT_EQ(ArenaFreeBottom(a, b2, 16), 0);
  EXPECT_EQ(ArenaFreeBottom(a, b1, 16), 0);
  auto* t1 = static_cast<uint8_t*>(ArenaAllocTop(a, 16));
  auto* t2 = static_cast<uint8_t*>(ArenaAllocTop(a, 16));
  EXPECT_EQ(ArenaFreeTop(a, t1, 16), 1);
  EXPECT_EQ(ArenaFreeTop(a, t2, 64), 1);  // would pass the end of the block
  // The refused calls changed nothing, so the same block can still be freed with its true size.
  EXPECT_EQ(ArenaFreeTop(a, t2, 16), 0);
  EXPECT_EQ(ArenaFreeTop(a, t1, 16), 0);
  EXPECT_EQ(a->top, a->end);
  ArenaDestroy(a);
}

class LayoutArenaTest : public ArenaFixture {};

TEST_F(LayoutArenaTest, WrappersRaiseTheEngineCodes) {
  void* t1 = LayoutAllocTop(32);
  void* t2 = LayoutAllocTop(32);
  EXPECT_EQ(ErrorOf([&] { LayoutFreeTop(t1, 32); }), kLayoutTopFreeOrder);
  EXPECT_EQ(ErrorOf([&] { LayoutFreeTop(t2, 32); }), 0);
  // The refused free left t1 allocated; now that t2 is gone it is the last block and goes through.
  EXPECT_EQ(ErrorOf([&] { LayoutFreeTop(t1, 32); }), 0);

  void* b1 = LayoutAllocBottom(8);
  void* b2 = LayoutAllocBottom(8);
  EXPECT_EQ(ErrorOf([&] { LayoutFreeBottom(b1, 8); }), kLayoutBottomFreeOrder);
  EXPECT_EQ(ErrorOf([&] { LayoutFreeBottom(b2, 8); LayoutFreeBottom(b1, 8); }), 0);

  LayoutBeginTemp();
  // A closed bottom stack raises the same code as a full arena, although there is room.
  EXPECT_EQ(ErrorOf([] { LayoutAllocBottom(8); }), kLayoutArenaExhausted);
  EXPECT_NE(LayoutAllocTempCell(), nullptr);
  LayoutEndTemp();
  EXPECT_EQ(ErrorOf([] { LayoutAllocTop(size_t{1} << 40); }), kLayoutArenaExhausted);
}

TEST_F(LayoutArenaTest, OutOfOrderFreeNamesItsCaller) {
  void* t1 = LayoutAllocTop(8);
  // Makes t1 no longer the last block, so that freeing it has to fail.
  LayoutAllocTop(8);
  try {
    LayoutFreeTop(t1, 8);
    FAIL();
  } catch (const LayoutFailure& e) {
    EXPECT_EQ(e.code, kLayoutTopFreeOrder);
    // The failure carries the source file of the call, here this test, not that of the arena code.
    EXPECT_NE(std::string(e.file).find("work_arena_test"), std::string::npos);
  }
}

TEST_F(LayoutArenaTest, TypedAllocatorsFillTheirRecords) {
  ComponentNode* nodes = AllocComponentNodes(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(nodes[i].type, kTypeUndetermined);
    EXPECT_EQ(nodes[i].childHead, nullptr);
    EXPECT_EQ(nodes[i].inkCount, 0);
  }
  AreaRecord* areas = AllocAreas(2);
  // The second record is checked to show that the whole array is filled, not just its first
  // element.
  EXPECT_EQ(areas[1].kind, kAreaFree);
  EXPECT_EQ(areas[1].direction, kDirectionUndetermined);
  EXPECT_EQ(areas[1].firstChild, nullptr);
  SweepSlot* s = AllocSweepSlot(nodes);
  EXPECT_EQ(s->state, 1);
  EXPECT_EQ(s->member, nodes);
  EXPECT_EQ(s->next, nullptr);

  uint8_t** rows = LayoutAllocRowTable(5, 13);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 13; ++c) EXPECT_EQ(rows[r][c], 0);
  // Writes the last cell of the table; the free below must get the same row and column counts as
  // the allocation.
  rows[4][12] = 1;
  EXPECT_EQ(ErrorOf([&] { LayoutFreeRowTable(rows, 5, 13); }), 0);

  int16_t** runs = LayoutAllocShortRows(4, 6);
  runs[3][5] = 7;
  EXPECT_EQ(ErrorOf([&] { LayoutFreeShortRows(runs, 4, 6); }), 0);

  uint8_t** img = AllocImageRows(10, 33);
  img[9][32] = 1;
  // The image rows are freed without arguments, so no sizes have to be repeated, and a second call
  // does nothing.
  EXPECT_EQ(ErrorOf([] { FreeImageRows(); }), 0);
  EXPECT_EQ(ErrorOf([] { FreeImageRows(); }), 0);  // nothing left to free
}

TEST_F(LayoutArenaTest, RandomLastInFirstOutAgainstAModel) {
  // A fixed seed gives the same sequence of operations on every run.
  std::mt19937 rng(11);
  struct Block {
    void* p;
    size_t n;
  };
  std::vector<Block> top, bottom;
  const size_t before = static_cast<size_t>(LayoutArena->top - LayoutArena->bottom);
  for (int step = 0; step < 5000; ++step) {
    const int op = static_cast<int>(rng() % 4);
    // Sizes run from 0 to 199, so empty requests are part of the mix.
    const size_t n = rng() % 200;
    if (op == 0) {
      top.push_back({LayoutAllocTop(n), n});
    } else if (op == 1) {
      bottom.push_back({LayoutAllocBottom(n), n});
    } else if (op == 2 && !top.empty()) {
      // About one top free in five first tries the block below the last one, which must be refused
      // and leave the stack as it was; the regular free after it proves that.
      if (top.size() >= 2 && rng() % 5 == 0) {
        EXPECT_EQ(ErrorOf([&] { LayoutFreeTop(top[top.size() - 2].p, top[top.size() - 2].n); }),
                  kLayoutTopFreeOrder);
      }
      EXPECT_EQ(ErrorOf([&] { LayoutFreeTop(top.back().p, top.back().n); }), 0);
      top.pop_back();
    } else if (op == 3 && !bottom.empty()) {
      if (bottom.size() >= 2 && rng() % 5 == 0) {
        // Here the oldest block is tried, so the refusal does not depend on being just one place
        // off.
        EXPECT_EQ(ErrorOf([&] { LayoutFreeBottom(bottom[0].p, bottom[0].n); }), kLayoutBottomFreeOrder);
      }
      EXPECT_EQ(ErrorOf([&] { LayoutFreeBottom(bottom.back().p, bottom.back().n); }), 0);
      bottom.pop_back();
    }
    ASSERT_LE(LayoutArena->bottom, LayoutArena->top);
  }
  while (!top.empty()) {
    LayoutFreeTop(top.back().p, top.back().n);
    top.pop_back();
  }
  while (!bottom.empty()) {
    LayoutFreeBottom(bottom.back().p, bottom.back().n);
    bottom.pop_back();
  }
  // With both stacks unwound the gap between them has its first size again, so no padding or guard
  // was lost on the way.
  EXPECT_EQ(static_cast<size_t>(LayoutArena->top - LayoutArena->bottom), before);
}

TEST(LayoutArenaOpen, PageTooLargeOrUnusableSizes) {
  auto err = [](int blocks, int h, int bpl) {
    try {
      OpenLayoutArena(blocks, h, bpl);
    } catch (const LayoutFailure& e) {
      // Both paths close the arena and reset the heaps, so one size cannot influence the next;
      // closing also has to work after a failed open.
      CloseLayoutArena();
      ResetResultHeaps();
      return static_cast<int>(e.code);
    }
    CloseLayoutArena();
    ResetResultHeaps();
    return 0;
  };
  // One block allows 65536 bytes of page, height times bytes per line; one byte more is refused.
  // With 64 blocks the limit is 64 x 65536 = 8192 x 512.
  EXPECT_EQ(err(1, 1, 65536), 0);
  EXPECT_EQ(err(1, 1, 65537), kLayoutArenaExhausted);
  EXPECT_EQ(err(0, 8192, 512), 0);  // 0 means 64 blocks: exactly 4 MB of page
  EXPECT_EQ(err(0, 8193, 512), kLayoutArenaExhausted);
  EXPECT_EQ(err(1, INT32_MAX, INT32_MAX), kLayoutArenaExhausted);  // no overflow in the size test
  EXPECT_EQ(err(-1, 1, 1), kLayoutArenaExhausted);
}

TEST(ResultHeap, SlotsCountUpAndWrapAfterTen) {
  ResetResultHeaps();
  std::vector<int> counts;
  for (int run = 0; run < 11; ++run) {
    OpenLayoutArena(1, 1, 1);
    // Each opening takes a slot and closing does not give it back, so the count rises to 10 and
    // the eleventh run starts again at 1.
    counts.push_back(ResultHeapOpenSlots());
    CloseLayoutArena();
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1}));
  ResetResultHeaps();
}

TEST(ResultHeap, HeapsAreKeyedByTheirFirstBlock) {
  ResetResultHeaps();
  OpenLayoutArena(1, 1, 1);
  // The flag 1 marks the first block of a heap, whose address is later the key for releasing it;
  // blocks with 0 follow it directly, here 40 bytes on.
  void* root1 = AllocResult(40, 1);
  auto* more = static_cast<uint8_t*>(AllocResult(100, 0));
  EXPECT_EQ(more, static_cast<uint8_t*>(root1) + 40);
  CloseLayoutArena();

  OpenLayoutArena(1, 1, 1);
  void* root2 = AllocResult(8, 1);
  for (int i = 0; i < 20; ++i) AllocResult(10000, 0);  // several chunks
  CloseLayoutArena();
  EXPECT_EQ(ResultHeapOpenSlots(), 2);

  // An address inside a heap is not a key, so nothing is released.
  EXPECT_EQ(ReleaseResultHeap(more), 0);
  EXPECT_EQ(ReleaseResultHeap(nullptr), 0);
  EXPECT_EQ(ReleaseResultHeap(root1), 1);
  EXPECT_EQ(ResultHeapOpenSlots(), 1);
  EXPECT_EQ(ReleaseResultHeap(root1), 0);  // second release
  EXPECT_EQ(ReleaseResultHeap(root2), 1);  // moved into the freed slot
  EXPECT_EQ(ResultHeapOpenSlots(), 0);
  ResetResultHeaps();
}

TEST(ResultHeap, LargeRequestRaisesTheChunkSizeForGood) {
  ResetResultHeaps();
  OpenLayoutArena(1, 1, 1);
  AllocResult(16, 1);
  EXPECT_EQ(ResultHeapChunkSize(), kResultChunkMin);
  void* big = AllocResult(100000, 0);
  EXPECT_NE(big, nullptr);
  EXPECT_EQ(ResultHeapChunkSize(), 100000u);
  AllocResult(16, 0);
  // The small request after the large one does not bring the chunk size back down.
  EXPECT_EQ(ResultHeapChunkSize(), 100000u);
  CloseLayoutArena();
  ResetResultHeaps();
}

}  // namespace
