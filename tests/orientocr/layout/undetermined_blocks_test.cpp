#include "undetermined_blocks.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "canvas.h"

using namespace layouttest;

namespace {

// 100 dpi, factor 1: L1 100, L3 33, L6 16, L24 4.
class UndeterminedBlocksTest : public TracingFixture {
 protected:
  // The working image is `work`; the caller's page at full resolution is
  // `full`. Working row j stands for page row j - 1 and column x for page
  // column x - 2, so the page gets one blank row on top to line up with the
  // kit's two-pixel margin.
  void LoadPages(const Canvas& work, Canvas full) {
    Load(work.Page());
    full.art.insert(full.art.begin(), std::string(full.art[0].size(), '.'));
    packed = full.Page().Packed();
    CurrentRun.page = PageImage{packed.data(), static_cast<int32_t>((full.art[0].size() + 7) / 8),
                                static_cast<int32_t>(full.art.size()), 100};
    CurrentRun.rect = LayoutRect{0, 0, static_cast<int32_t>(full.art[0].size()), static_cast<int32_t>(full.art.size())};
    CurrentRun.image.originX = 0;
    CurrentRun.image.originY = 0;
  }
  // The page's components, all filed as undetermined sub nodes of a fresh group.
  ComponentNode* GroupOfUndetermined() {
    ComponentNode* page = LabelPage().page;
    ComponentNode* g = MakeNode(0, 0, W - 1, H - 1);
    while (ComponentNode* c = page->childHead) {
      UnlinkChildNode(c, page);
      c->type = kTypeUndetermined;
      InsertNodeSorted(2, c, g);
    }
    return g;
  }
  std::vector<uint8_t> packed;
};

// Three 8 x 8 blocks on a diagonal; the working image joins them.
Canvas Diagonal(bool joined) {
  Canvas c(60, 60);
  c.Fill(10, 10, 17, 17).Fill(20, 20, 27, 27).Fill(30, 30, 37, 37);
  if (joined) c.Fill(18, 18, 19, 19).Fill(28, 28, 29, 29);
  return c;
}

TEST_F(UndeterminedBlocksTest, BlockThatFallsIntoCharactersAtFullResolution) {
  LoadPages(Diagonal(true), Diagonal(false));
  ComponentNode* g = GroupOfUndetermined();
  g->avgHeight10 = g->avgWidth10 = 100;  // 1.5 x 10 px, compared as tenths
  ComponentNode* s = g->subHead;
  ASSERT_EQ(s->width, 28);
  ResolveSmallUndetermined(g);
  EXPECT_EQ(g->subHead, nullptr);
  ASSERT_EQ(ChildrenOf(g), std::vector<ComponentNode*>{s});
  EXPECT_EQ(s->type, kTypeCharacter);
}

TEST_F(UndeterminedBlocksTest, LargePieceStaysUndeterminedAndTheOthersBecomeCharacters) {
  Canvas full(80, 60);
  full.Fill(10, 10, 17, 17).Fill(20, 20, 27, 27).Fill(30, 10, 60, 40);
  Canvas work = full;
  work.Fill(18, 18, 19, 19).Fill(28, 20, 29, 21);
  LoadPages(work, full);
  ComponentNode* g = GroupOfUndetermined();
  g->avgHeight10 = g->avgWidth10 = 100;
  ResolveSmallUndetermined(g);
  auto chars = ChildrenOf(g);
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0]->left, 12);
  EXPECT_EQ(chars[0]->width, 8);
  EXPECT_EQ(chars[1]->left, 22);
  for (ComponentNode* c : chars) {
    EXPECT_EQ(c->type, kTypeCharacter);
    ExpectRunsWellFormed(c);
  }
  auto subs = SubsOf(g);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0]->type, kTypeUndetermined);
  EXPECT_EQ(subs[0]->left, 32);
  EXPECT_EQ(subs[0]->right, 62);
  EXPECT_EQ(subs[0]->height, 31);
  EXPECT_TRUE(subs[0]->flags & kNodeRunsNormalised);
  EXPECT_EQ(RunsOf(subs[0])[0], (std::vector<int>{32, 62}));
  ExpectChildListSorted(g);
}

TEST_F(UndeterminedBlocksTest, SpeckledBlockStaysWhole) {
  Canvas full(60, 40);
  full.Fill(5, 5, 30, 25);
  for (int x = 34; x < 58; x += 3) full.Fill(x, 10, x, 10);  // eight specks
  Canvas work = full;
  work.Fill(31, 10, 57, 10);
  LoadPages(work, full);
  ComponentNode* g = GroupOfUndetermined();
  ComponentNode* s = g->subHead;
  ResolveSmallUndetermined(g);
  EXPECT_EQ(SubsOf(g), std::vector<ComponentNode*>{s});
  EXPECT_EQ(s->type, kTypeUndetermined);
}

TEST_F(UndeterminedBlocksTest, LargeBlocksAreFiguresOrTextByTheirInk) {
  Canvas c(260, 560);
  c.Fill(2, 2, 251, 251);        // solid: figure
  c.Frame(2, 300, 251, 550, 2);  // mostly white inside its outline: text
  Load(c.Page());
  ComponentNode* g = GroupOfUndetermined();
  auto subs = SubsOf(g);
  ASSERT_EQ(subs.size(), 2u);
  ResolveUndeterminedBlocks(g, image);
  EXPECT_EQ(subs[0]->type, kTypeFigureRegion);
  EXPECT_EQ(subs[1]->type, kTypeTextRegion);
}

TEST_F(UndeterminedBlocksTest, SmallBlockBetweenCharactersOfTwoLines) {
  Load(Canvas(120, 120).Page());
  auto build = [&](int perSide) {
    ComponentNode* g = MakeNode(0, 0, 119, 119);
    ComponentNode* s = MakeNode(50, 50, 69, 69);
    s->type = kTypeUndetermined;
    std::vector<std::vector<int>> runs(20, std::vector<int>{50, 69});
    SetRuns(s, runs);
    s->flags = kNodeRunsNormalised;
    InsertNodeSorted(2, s, g);
    for (int i = 0; i < perSide; ++i) {
      const int top = 46 + 12 * i;
      InsertNodeSorted(1, MakeNode(36, top, 45, top + 9), g);
      InsertNodeSorted(1, MakeNode(74, top, 83, top + 9), g);
    }
    return std::pair{g, s};
  };
  auto [g1, s1] = build(1);
  EXPECT_EQ(DecideByNeighbours(s1, g1, image), 1);  // one on either side: no decision
  EXPECT_EQ(s1->type, kTypeUndetermined);

  auto [g2, s2] = build(2);
  ResolveUndeterminedBlocks(g2, image);
  EXPECT_EQ(s2->type, kTypeCharacter);
  EXPECT_EQ(g2->subHead, nullptr);
  EXPECT_EQ(ChildrenOf(g2).size(), 5u);
  ExpectChildListSorted(g2);
}

// Three sides: one character above (11 rows off), one to the right, two to
// the left 8 rows apart. The gap between two neighbours sets the limit only
// when both sides have two; with one on the right the limit is h / 3 = 6,
// which the distance above exceeds: no decision.
TEST_F(UndeterminedBlocksTest, ManySidedBlockGapOfTwoNeighboursOnlyWithTwoOnBothSides) {
  Load(Canvas(120, 120).Page());
  for (bool twoRight : {false, true}) {
    ComponentNode* g = MakeNode(0, 0, 119, 119);
    ComponentNode* s = MakeNode(50, 50, 69, 69);
    s->type = kTypeUndetermined;
    SetRuns(s, std::vector<std::vector<int>>(20, std::vector<int>{50, 69}));
    s->flags = kNodeRunsNormalised;
    InsertNodeSorted(2, s, g);
    InsertNodeSorted(1, MakeNode(55, 30, 64, 39), g);
    InsertNodeSorted(1, MakeNode(36, 44, 45, 53), g);
    InsertNodeSorted(1, MakeNode(36, 62, 45, 71), g);
    if (twoRight) {
      InsertNodeSorted(1, MakeNode(74, 44, 83, 53), g);
      InsertNodeSorted(1, MakeNode(74, 62, 83, 71), g);
    } else {
      InsertNodeSorted(1, MakeNode(74, 52, 83, 67), g);
    }
    // Two on both sides: limit 8 x 3 / 2 = 12, not exceeded: a character.
    EXPECT_EQ(DecideByNeighbours(s, g, image), twoRight ? 0 : 1) << twoRight;
    EXPECT_EQ(s->type, kTypeUndetermined);
  }
}

// Blobs are found by a raster scan that passes over a traced blob from its
// left edge to its right edge: what lies in a hole belongs to the ring.
TEST_F(UndeterminedBlocksTest, BlobScanPassesOverTracedBlobs) {
  struct Case {
    const char* name;
    std::vector<std::string> art;
    std::vector<std::array<int, 4>> boxes;  // left, top, right, bottom
  };
  const Case cases[] = {
      {"ring with a dot in its hole",
       {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."},
       {{1, 1, 5, 5}}},
      {"two pieces and a lone pixel",
       {"........", ".##..#..", ".##.....", "....##..", ".....#..", "........"},
       {{1, 1, 2, 2}, {5, 1, 5, 1}, {4, 3, 5, 4}}},
      {"diagonal pieces touch", {"......", ".#....", "..#...", "...##.", "......"}, {{1, 1, 4, 3}}},
      {"a U holds the piece between its arms",
       {".........", ".#.....#.", ".#..#..#.", ".#.....#.", ".#######.", "........."},
       {{1, 1, 7, 4}, {4, 2, 4, 2}}},
  };
  for (const Case& k : cases) {
    const int h = static_cast<int>(k.art.size()), w = static_cast<int>(k.art[0].size());
    std::vector<std::vector<uint8_t>> cells(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w)));
    std::vector<uint8_t*> rows;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) cells[y][x] = k.art[y][x] == '#' ? 1 : 0;
      rows.push_back(cells[y].data());
    }
    std::vector<std::array<int, 4>> got;
    for (ComponentNode* b = FindInkBlobs(rows.data(), w, h); b; b = b->next) {
      EXPECT_EQ(b->passMark, 1);
      got.push_back({b->left, b->top, b->right, b->bottom});
    }
    EXPECT_EQ(got, k.boxes) << k.name;
  }
}

TEST_F(UndeterminedBlocksTest, LongRunsNeedMostRowsOfAnElongatedBlock) {
  struct Case {
    int w, h, runLength, rowsWithRun;
    int expect;
  } cases[] = {
      {40, 200, 34, 101, 1},  // tall: runs of end - start >= L3
      {40, 200, 34, 100, 0},  // exactly half the rows is not enough
      {40, 200, 33, 200, 0},  // end - start = 32
      {300, 40, 151, 21, 1},  // wide: runs of at least w / 2
      {100, 100, 100, 100, 0},
  };
  for (const Case& k : cases) {
    ComponentNode* n = MakeNode(0, 0, k.w - 1, k.h - 1);
    std::vector<std::vector<int>> rows;
    for (int r = 0; r < k.h; ++r) rows.push_back(r < k.rowsWithRun ? std::vector<int>{0, k.runLength - 1} : std::vector<int>{0, 1});
    SetRuns(n, rows);
    n->flags = kNodeRunsNormalised;
    EXPECT_EQ(HasManyLongRuns(n), k.expect) << k.w << "x" << k.h << " run " << k.runLength;
  }
}

TEST_F(UndeterminedBlocksTest, AlignedNeighbourBesideOrAbove) {
  ComponentNode* g = MakeNode(0, 0, 299, 299);
  ComponentNode* s = MakeNode(100, 100, 149, 149);
  InsertNodeSorted(2, s, g);
  EXPECT_EQ(HasNoAlignedNeighbour(g, s, 10, 10, 2), 1);
  InsertNodeSorted(1, MakeNode(160, 105, 170, 145), g);  // beside, on the same rows
  EXPECT_EQ(HasNoAlignedNeighbour(g, s, 10, 10, 0), 0);
  EXPECT_EQ(HasNoAlignedNeighbour(g, s, 10, 10, 1), 1);
  ComponentNode* other = MakeNode(105, 160, 145, 170);  // an undetermined block below
  other->type = kTypeUndetermined;
  InsertNodeSorted(2, other, g);
  EXPECT_EQ(HasNoAlignedNeighbour(g, s, 10, 10, 1), 0);
}

}  // namespace
