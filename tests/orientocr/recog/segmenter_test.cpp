/*
 * Takes hand-drawn pages through the line segmenter and checks the blocks and cells it makes. A
 * test begins a line on a context, attaches a work buffer, fetches blocks with NextCharacterBlock,
 * cuts them into cells and then runs the size, pitch and splitting steps. Other tests append
 * blocks and cells by hand, or set band runs directly, to reach a single step. Blocks and cells
 * are nodes inside the context, so their pointers are good only while the context lives. At 300
 * dpi the shortest run L0 is 5 and the largest character size L1 is 200, and many drawn sizes lie
 * just on one side of these.
 */
#include "segmenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "block_metrics.h"
#include "pitch_regularisation.h"
#include "touching_split.h"
#include "height_split.h"
#include "slanted_cut.h"
#include "test_page.h"

namespace orientocr {
namespace {

struct ContextDeleter {
  // A context comes from CreateSegmenter and has to go back through DestroySegmenter, not through
  // delete.
  void operator()(SegmenterContext* c) const { DestroySegmenter(c); }
};
using ContextPtr = std::unique_ptr<SegmenterContext, ContextDeleter>;

ContextPtr NewContext() { return ContextPtr(CreateSegmenter(SegmenterSize(-1, -1, -1, 0))); }

// A line context with its work buffer attached.
struct LineFixture {
  ContextPtr context = NewContext();
  std::vector<uint8_t> work;
  SegmenterBuffer buffer{};
  OcrImageDescriptor image{};

  // Begins the line and then attaches the buffer, in that order, because attaching without a begun
  // line gives SegNoLine. The first error is returned. The page must outlive the fixture's use,
  // since the descriptor points to its pixels and later cuts read them again.
  int Begin(const TestPage& page, LineBox box, int vertical, int bandMode = 0, int dpi = 300) {
    image = page.Descriptor();
    image.dpi = dpi;
    SegmenterOptions options{};
    options.direction = static_cast<uint8_t>(vertical);
    options.bandMode = static_cast<uint8_t>(bandMode);
    SegmenterLengths lengths{};
    if (int r = BeginSegmenterLine(context.get(), &image, &box, &options, &lengths)) return r;
    uint32_t size = SegmenterWorkSize(&image);
    // The size the segmenter asks for is only the lower limit; small pages get 65536 bytes. An 80
    // by 10 image would ask for just 72.
    work.assign(size < 65536 ? 65536 : size, 0);
    // The middle field counts the bytes already used, so a fresh buffer starts at 0.
    buffer = SegmenterBuffer{work.data(), 0, static_cast<uint32_t>(work.size())};
    return AttachSegmenterBuffer(context.get(), &buffer, 1);
  }
};

// Draws n solid glyph boxes along a horizontal line.
void DrawRow(TestPage& page, int top, int left, int n, int w, int h, int gap) {
  // FillRect takes top, left, height, width, while line and cell boxes take x, y, width, height.
  // The glyphs repeat every w + gap columns.
  for (int i = 0; i < n; ++i) page.FillRect(top, left + i * (w + gap), h, w);
}

TEST(SegmenterContextTest, SizesAndCreation) {
  EXPECT_EQ(SegmenterSize(-1, -1, -1, 0), 473308u);
  EXPECT_EQ(SegmenterSize(1, 1, 1, 0), 704u);
  // One byte below the 704 that one entry of each sort takes, so no context is made.
  EXPECT_EQ(CreateSegmenter(703), nullptr);
  ContextPtr c(CreateSegmenter(704));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lineState, 1);
  SegmenterBuffer buffer{};
  EXPECT_EQ(AttachSegmenterBuffer(c.get(), &buffer, 1), SegNoLine);
  OcrImageDescriptor image{nullptr, 10, 80, 10, 300};
  // The size follows from the dimensions alone; the descriptor has no pixel data here.
  EXPECT_EQ(SegmenterWorkSize(&image), 32u + 40u);
  EXPECT_EQ(SegmenterWorkSize(nullptr), 0u);
  DestroySegmenter(nullptr);
}

TEST(SegmenterContextTest, BeginRefusesBadInput) {
  TestPage page(200, 100);
  OcrImageDescriptor good = page.Descriptor();
  LineBox box{0, 0, 100, 40};
  SegmenterOptions options{};
  SegmenterLengths lengths{};
  ContextPtr c = NewContext();
  EXPECT_EQ(BeginSegmenterLine(c.get(), nullptr, &box, &options, &lengths), SegNullArgument);
  OcrImageDescriptor wide = good;
  wide.bytesPerLine = 4096;
  EXPECT_EQ(BeginSegmenterLine(c.get(), &wide, &box, &options, &lengths), SegImageTooLarge);
  OcrImageDescriptor narrow = good;
  narrow.width = narrow.bytesPerLine * 8 + 1;
  EXPECT_EQ(BeginSegmenterLine(c.get(), &narrow, &box, &options, &lengths), SegBadImage);
  LineBox empty{0, 0, 0, 40};
  EXPECT_EQ(BeginSegmenterLine(c.get(), &good, &empty, &options, &lengths), SegBadBox);
  SegmenterOptions bad{};
  bad.bandMode = 9;
  EXPECT_EQ(BeginSegmenterLine(c.get(), &good, &box, &bad, &lengths), SegBadOption);
  SegmenterLengths tiny{};
  tiny.L[1] = 2;  // maximum character size below the minimum run of 5
  EXPECT_EQ(BeginSegmenterLine(c.get(), &good, &box, &options, &tiny), SegBadLength);
  int kind = 0;
  // The tag that marks the node as a context is taken out for one call and put back, because the
  // deleter still has to destroy this context when c goes out of scope.
  std::swap(kind, reinterpret_cast<int&>(c->kind));
  EXPECT_EQ(BeginSegmenterLine(c.get(), &good, &box, &options, &lengths), SegNotContext);
  std::swap(kind, reinterpret_cast<int&>(c->kind));
}

TEST(SegmenterContextTest, DefaultsAndBands) {
  TestPage page(200, 100);
  OcrImageDescriptor image = page.Descriptor();
  ContextPtr c = NewContext();
  SegmenterOptions options{};
  options.bandMode = 4;
  options.cellEntries = 255;
  SegmenterLengths lengths{};
  LineBox box{5, 0, 100, 40};
  ASSERT_EQ(BeginSegmenterLine(c.get(), &image, &box, &options, &lengths), 0);
  // Lengths left at 0 are filled with defaults; the first two are the shortest run and the largest
  // character size.
  const int expected[8] = {5, 200, 118, 59, 20, 3, 12, 16};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c->lengths.L[i], expected[i]) << i;
  // 255 is brought down to 8, and a minimum character size left at 0 becomes 8.
  EXPECT_EQ(c->options.cellEntries, 8);
  EXPECT_EQ(c->options.minCharSize, 8);
  ASSERT_EQ(c->bandCount, 4);
  // The box covers columns 5 to 104. Quarters of 25 would start at 30, 55 and 80, and these are
  // rounded down to multiples of 8: 24, 48 and 72. Only the first band keeps the unrounded start
  // of the box. Ends are exclusive, so a band ends where the next one starts.
  const int starts[4] = {5, 24, 48, 72};
  const int ends[4] = {24, 48, 72, 105};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c->bands[i].start, starts[i]);
    EXPECT_EQ(c->bands[i].end, ends[i]);
    EXPECT_EQ(c->bands[i].projectionOffset, 3 * i);
  }
  // 255 asks for a single band over the whole box, which leaves no slope between bands.
  options.bandMode = 255;
  ASSERT_EQ(BeginSegmenterLine(c.get(), &image, &box, &options, &lengths), 0);
  EXPECT_EQ(c->bandCount, 1);
  EXPECT_EQ(c->slope, 0);
}

TEST(SegmenterContextTest, LineStates) {
  TestPage page(200, 60);
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 200, 60}, 0), 0);
  EXPECT_EQ(AttachSegmenterBuffer(f.context.get(), &f.buffer, 1), SegAlreadyAttached);
  // A blank line gives no block. The null result is the same for real failures, so the caller has
  // to read the error to see that it is merely SegNoInk.
  EXPECT_EQ(NextCharacterBlock(f.context.get()), nullptr);
  EXPECT_EQ(GetSegmenterError(f.context.get()), SegNoInk);
  EXPECT_EQ(ClearSegmenterError(f.context.get()), 0);
  EXPECT_EQ(GetSegmenterError(f.context.get()), 0);
  EXPECT_EQ(EndSegmenterLine(f.context.get()), 0);
  // Ending releases the buffer, so a second end finds nothing attached and leaves its own error in
  // the context.
  EXPECT_EQ(EndSegmenterLine(f.context.get()), SegNotAttached);
  EXPECT_EQ(GetSegmenterError(f.context.get()), 25);
  EXPECT_EQ(GetSegmenterError(nullptr), 20);
  // After the end, attaching is judged by the buffer again and no longer refused as
  // SegAlreadyAttached: 8 bytes are too few, and 8 used out of 8 leave none.
  SegmenterBuffer tooSmall{f.work.data(), 0, 8};
  EXPECT_EQ(AttachSegmenterBuffer(f.context.get(), &tooSmall, 1), SegBufferTooSmall);
  SegmenterBuffer used{f.work.data(), 8, 8};
  EXPECT_EQ(AttachSegmenterBuffer(f.context.get(), &used, 1), SegNoBuffer);
}

TEST(BlockListTest, LinksAndRemoval) {
  TestPage page(100, 40);
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 100, 40}, 0, 255), 0);
  SegmenterContext* c = f.context.get();
  EXPECT_EQ(OldestBlock(c), nullptr);
  CharacterBlock* a = NewBlockAtEnd(c);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(OldestBlock(c), a);
  EXPECT_EQ(NewestBlock(c), a);
  CharacterBlock* b = NewBlockAtEnd(c);
  // Inserting after the context itself puts the block at the front of the list, before the oldest
  // one.
  CharacterBlock* first = InsertBlockAfter(c);
  EXPECT_EQ(OldestBlock(c), first);
  EXPECT_EQ(NextBlock(first), a);
  EXPECT_EQ(NextBlock(a), b);
  EXPECT_EQ(ContextOfNode(b), c);

  CharacterCell* x = AppendCell(a);
  CharacterCell* z = AppendCell(a);
  // z was appended before y, so the list order x, y, z comes from the links and not from the order
  // of creation.
  CharacterCell* y = InsertCellAfter(x);
  SetCellBoxHorizontal(x, 10, 0, 10, 20);
  SetCellBoxHorizontal(y, 25, 0, 10, 20);
  EXPECT_EQ(a->cellCount, 3);
  EXPECT_EQ(FirstCell(z), x);
  EXPECT_EQ(LastCell(a), z);
  EXPECT_EQ(NextCell(x), y);
  EXPECT_EQ(PreviousCell(x), nullptr);
  EXPECT_EQ(NextCell(z), nullptr);
  EXPECT_EQ(BlockOfCell(z), a);
  EXPECT_EQ(x->gapBefore, kNoGap);
  // Setting a box also works out the distance to the cell before it: x ends at column 19 and y
  // starts at 25, which leaves 5 white columns. The centres lie at 15 and 30, 15 apart. This needs
  // the earlier cell to have its box first; x has no cell before it and gets kNoGap.
  EXPECT_EQ(y->gapBefore, 5);
  EXPECT_EQ(y->centreStep, 15);

  EXPECT_EQ(RemoveNode(x), 0);
  EXPECT_EQ(FirstCell(a), y);
  EXPECT_EQ(RemoveNode(y), 0);
  EXPECT_EQ(RemoveNode(z), 0);
  EXPECT_EQ(a->cellCount, 0);
  EXPECT_EQ(FirstCell(a), nullptr);
  // The context heads the list and cannot be removed like a block or a cell.
  EXPECT_EQ(RemoveNode(c), SegBadNodeForRemove);
  EXPECT_EQ(RemoveNode(first), 0);
  EXPECT_EQ(OldestBlock(c), a);

  CharacterCell* onB = AppendCell(b);
  a->S = 7;
  // The contents change places, not the nodes: a takes over the cell of b, whose owner becomes a,
  // and b takes the S of a. The list order stays a, b, so pointers to the blocks keep their
  // position but not their cells.
  ExchangeBlocks(a, b);
  EXPECT_EQ(FirstCell(a), onB);
  EXPECT_EQ(BlockOfCell(onB), a);
  EXPECT_EQ(b->S, 7);
  EXPECT_EQ(NextBlock(a), b);
}

TEST(BlockListTest, FullNodeAreaStaysFull) {
  TestPage page(100, 40);
  OcrImageDescriptor image = page.Descriptor();
  // A context with few entries, so that the appending loop below soon runs out of room.
  ContextPtr c(CreateSegmenter(SegmenterSize(4, 16, 1, 0)));
  SegmenterOptions options{};
  options.bandMode = 255;
  SegmenterLengths lengths{};
  LineBox box{0, 0, 100, 40};
  ASSERT_EQ(BeginSegmenterLine(c.get(), &image, &box, &options, &lengths), 0);
  CharacterBlock* block = NewBlockAtEnd(c.get());
  ASSERT_NE(block, nullptr);
  int cells = 0;
  while (AppendCell(block) != nullptr) ++cells;
  EXPECT_GT(cells, 4);
  // Removing a cell only unlinks it. Its room is not handed out again within the line, so once an
  // append has failed, later ones fail too.
  RemoveNode(FirstCell(block));
  EXPECT_EQ(AppendCell(block), nullptr);
}

TEST(LineScannerTest, SingleBandRunRules) {
  // At 300 dpi 4 rows are below L0 and 5 are enough. At 100 dpi L0 is 2, yet 2 rows count only in
  // the larger box. The 230 rows of the last case exceed L1 = 200, so the run is taken for a rule
  // and not for writing.
  struct Case {
    const char* name;
    int dpi, inkRows, boxW, boxH;
    bool block;
  } cases[] = {
      {"100 dpi, 2 rows in a small box", 100, 2, 30, 15, false},
      {"100 dpi, 2 rows in a large box", 100, 2, 60, 30, true},
      {"300 dpi, 4 rows", 300, 4, 300, 60, false},
      {"300 dpi, 5 rows", 300, 5, 300, 60, true},
      {"300 dpi, a rule longer than 200 rows", 300, 230, 300, 240, false},
  };
  for (const Case& c : cases) {
    TestPage page(400, 260);
    page.FillRect(4, 4, c.inkRows, 10);
    LineFixture f;
    ASSERT_EQ(f.Begin(page, {0, 0, c.boxW, c.boxH}, 0, 255, c.dpi), 0) << c.name;
    CharacterBlock* block = NextCharacterBlock(f.context.get());
    EXPECT_EQ(block != nullptr, c.block) << c.name;
    if (!c.block) {
      // A run that is turned down ends the line with the same error as a blank page.
      EXPECT_EQ(GetSegmenterError(f.context.get()), SegNoInk) << c.name;
    }
  }
}

TEST(LineScannerTest, TwoLinesComeTopFirstThenCells) {
  TestPage page(600, 200);
  DrawRow(page, 20, 10, 8, 30, 40, 10);   // upper line, 8 glyphs
  DrawRow(page, 110, 10, 5, 30, 40, 10);  // lower line, 5 glyphs
  // One band and three bands have to give the same blocks and cells.
  for (int bandMode : {255, 3}) {
    LineFixture f;
    ASSERT_EQ(f.Begin(page, {0, 0, 600, 200}, 0, bandMode), 0);
    CharacterBlock* upper = NextCharacterBlock(f.context.get());
    ASSERT_NE(upper, nullptr) << bandMode;
    // For a horizontal line, runOrigin is the top row of the run and runExtent its height.
    EXPECT_EQ(upper->runOrigin, 20);
    EXPECT_EQ(upper->runExtent, 40);
    // Cut before the next block is fetched, which is the usual order; the cut repeated below shows
    // that a block can also be cut later.
    ASSERT_NE(CutBlockIntoCells(upper, 0), nullptr);
    EXPECT_EQ(upper->cellCount, 8) << bandMode;
    EXPECT_EQ(upper->H, 40);
    CharacterBlock* lower = NextCharacterBlock(f.context.get());
    ASSERT_NE(lower, nullptr) << bandMode;
    EXPECT_EQ(lower->runOrigin, 110);
    ASSERT_NE(CutBlockIntoCells(lower, 0), nullptr);
    EXPECT_EQ(lower->cellCount, 5);
    CharacterCell* cell = FirstCell(lower);
    EXPECT_EQ(cell->x, 10);
    EXPECT_EQ(cell->y, 110);
    EXPECT_EQ(cell->width, 30);
    EXPECT_EQ(cell->height, 40);
    EXPECT_EQ(NextCell(cell)->gapBefore, 10);
    EXPECT_EQ(NextCharacterBlock(f.context.get()), nullptr);
    EXPECT_EQ(GetSegmenterError(f.context.get()), SegNoInk);
    // The older block is cut again from the image, not the work row.
    RemoveNode(FirstCell(upper));
    while (FirstCell(upper)) RemoveNode(FirstCell(upper));
    ASSERT_NE(CutBlockIntoCells(upper, 0), nullptr);
    EXPECT_EQ(upper->cellCount, 8) << bandMode;
    EXPECT_EQ(EndSegmenterLine(f.context.get()), 0);
  }
}

TEST(LineScannerTest, VerticalLineReadsTopToBottom) {
  TestPage page(200, 500);
  for (int i = 0; i < 6; ++i) page.FillRect(10 + i * 50, 120, 40, 40);  // right column
  for (int i = 0; i < 3; ++i) page.FillRect(10 + i * 50, 20, 40, 40);   // left column
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 200, 500}, 1, 2), 0);
  CharacterBlock* right = NextCharacterBlock(f.context.get());
  ASSERT_NE(right, nullptr);
  // Columns are read from right to left, so the origin is the rightmost pixel column: 120 + 40 - 1
  // = 159. The left column gives 20 + 40 - 1 = 59 in the same way.
  EXPECT_EQ(right->runOrigin, 159);
  EXPECT_EQ(right->runExtent, 40);
  ASSERT_NE(CutBlockIntoCells(right, 0), nullptr);
  EXPECT_EQ(right->cellCount, 6);
  CharacterCell* cell = FirstCell(right);
  EXPECT_EQ(cell->x, 120);
  EXPECT_EQ(cell->y, 10);
  EXPECT_EQ(cell->extent, 40);
  EXPECT_EQ(NextCell(cell)->gapBefore, 10);
  CharacterBlock* left = NextCharacterBlock(f.context.get());
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->runOrigin, 59);
  // The second argument is 1 here, and the cells then carry the looseBox mark.
  ASSERT_NE(CutBlockIntoCells(left, 1), nullptr);
  EXPECT_EQ(left->cellCount, 3);
  EXPECT_EQ(FirstCell(left)->looseBox, 1);
}

TEST(CellBuilderTest, TinyRunsGiveNoCellOnTheKanjiPath) {
  TestPage page(300, 60);
  page.FillRect(20, 20, 3, 3);
  page.FillRect(18, 100, 6, 300 - 100 > 200 ? 0 : 0);
  for (int flag : {0, 1}) {
    LineFixture f;
    ASSERT_EQ(f.Begin(page, {0, 0, 300, 60}, 0, 255, 100), 0);  // 100 dpi: L0 = 2, L5 = 1
    SegmenterContext* c = f.context.get();
    // Raised to the size of the 3 by 3 mark. With flag 0 the mark gives no cell and the cut fails
    // with SegNoRunPassed; with flag 1 the same mark becomes a cell.
    c->lengths.L[5] = 3;
    CharacterBlock* block = NextCharacterBlock(c);
    ASSERT_NE(block, nullptr);
    CharacterCell* cell = CutBlockIntoCells(block, flag);
    if (flag == 0) {
      EXPECT_EQ(cell, nullptr);
      EXPECT_EQ(GetSegmenterError(c), SegNoRunPassed);
    } else {
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(block->cellCount, 1);
    }
  }
}

TEST(CellBuilderTest, WideTouchingRunNeedsTheBarTest) {
  struct Case {
    int height;
    int middleInk;
    bool cell;
  } cases[] = {{30, 200, true}, {30, 250, false}, {15, 200, false}};
  for (const Case& c : cases) {
    TestPage page(400, 80);
    // 250 pixels of touching glyphs: outlines joined at top and bottom.
    page.FillRect(10, 20, 2, 250);
    page.FillRect(10 + c.height - 2, 20, 2, 250);
    for (int x = 20; x < 270; x += 25) page.FillRect(10, x, c.height, 2);
    for (int i = 0; i < c.middleInk; ++i) page.Set(10 + c.height / 2, 20 + i);
    LineFixture f;
    ASSERT_EQ(f.Begin(page, {0, 0, 400, 80}, 0, 255), 0);
    CharacterBlock* block = NextCharacterBlock(f.context.get());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(CutBlockIntoCells(block, 0) != nullptr, c.cell) << c.height << "/" << c.middleInk;
  }
}

TEST(BlockMetricsTest, FixedPitchBlockGetsSizeAndPitch) {
  TestPage page(800, 100);
  DrawRow(page, 20, 10, 10, 36, 40, 8);
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 800, 100}, 0, 255), 0);
  CharacterBlock* block = NextCharacterBlock(f.context.get());
  ASSERT_NE(block, nullptr);
  ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
  ASSERT_EQ(DecideBlockCuts(block), 0);
  EXPECT_NEAR(block->S, 36, 2);
  // The pitch is the glyph width plus the gap, 36 + 8.
  EXPECT_EQ(block->P, 44);
  EXPECT_EQ(block->cellCount, 10);
}

TEST(BlockMetricsTest, WideCellIsCutAtWhiteColumns) {
  TestPage page(800, 100);
  DrawRow(page, 20, 10, 6, 36, 40, 8);
  // A cell of three glyphs joined by a hairline in the middle third only at
  // the block level: each glyph is a ring, so rows run across but columns
  // between glyphs are white.
  for (int i = 0; i < 3; ++i) page.FillRect(20, 300 + i * 38, 40, 36);
  // Covers columns 300 to 411, from the first glyph's left edge to the last one's right edge,
  // including the two white columns in both gaps.
  page.FillRect(40, 300, 1, 112);  // joins them into one run
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 800, 100}, 0, 255), 0);
  CharacterBlock* block = NextCharacterBlock(f.context.get());
  ASSERT_NE(block, nullptr);
  ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
  EXPECT_EQ(block->cellCount, 7);
  ASSERT_EQ(DecideBlockCuts(block), 0);
  EXPECT_EQ(block->cellCount, 7);  // the joining stroke leaves no white column
  EXPECT_EQ(DecideBlockCuts(nullptr), SegNotBlock);
  CharacterBlock* empty = NewBlockAtEnd(f.context.get());
  // The error is both returned and stored, and it can be read through the block as well as through
  // the context.
  EXPECT_EQ(DecideBlockCuts(empty), SegBlockHasNoCells);
  EXPECT_EQ(GetSegmenterError(empty), SegBlockHasNoCells);
  EXPECT_EQ(NextBlock(block), empty);  // the list is whole again
}

// Glyphs that touch only where a bottom stroke reaches under the previous
// glyph's top stroke: the projection has no white column, but no slice of
// the cell carries ink across the cut.
void DrawStairGlyphs(TestPage& page, int left, int n) {
  // With left = 300 the first top slice ends at column 337, while the second glyph's bottom slice
  // starts at 336. Columns 336 and 337 therefore hold ink of both glyphs. Within the slices the
  // glyphs stay apart: the gaps are columns 338-339 at the top, 336-339 in the middle and 334-335
  // at the bottom.
  for (int i = 0; i < n; ++i) {
    int bx = left + 40 * i;
    page.FillRect(20, bx, 13, 38);               // top slice, to bx + 37
    page.FillRect(33, bx, 13, 36);               // middle slice, to bx + 35
    page.FillRect(46, i ? bx - 4 : bx, 14, i ? 38 : 34);  // bottom slice, from bx - 4
  }
}

TEST(BlockMetricsTest, TouchingGlyphsAreSplitIntoPieces) {
  struct Case {
    int glyphs;
  } cases[] = {{3}, {5}};
  for (const Case& c : cases) {
    TestPage page(900, 100);
    DrawRow(page, 20, 10, 6, 36, 40, 8);
    DrawStairGlyphs(page, 300, c.glyphs);
    LineFixture f;
    ASSERT_EQ(f.Begin(page, {0, 0, 900, 100}, 0, 255), 0);
    CharacterBlock* block = NextCharacterBlock(f.context.get());
    ASSERT_NE(block, nullptr);
    ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
    ASSERT_EQ(block->cellCount, 7);
    ASSERT_EQ(DecideBlockCuts(block), 0);
    // The one wide cell is replaced by as many pieces as it has glyphs: 9 cells for three glyphs,
    // 11 for five.
    EXPECT_EQ(block->cellCount, 6 + c.glyphs) << c.glyphs;
    CharacterCell* cell = FirstCell(block);
    for (int i = 0; i < 6; ++i) cell = NextCell(cell);
    EXPECT_EQ(cell->x, 300);
    EXPECT_EQ(cell->width, 38);
    EXPECT_EQ(NextCell(cell)->x, 338);
    // The pieces share their border, 300 + 38 = 338, so no white column lies between them.
    EXPECT_EQ(NextCell(cell)->gapBefore, 0);
  }
}

// Kanji-like glyphs of two parts (left and right halves with a white
// column between) at a fixed pitch: the halves become cells, and each pair
// gets an alternative cell with their union box.
TEST(PitchRegularisationTest, SplitGlyphsGetAlternativeCells) {
  TestPage page(900, 100);
  for (int i = 0; i < 10; ++i) {
    int x = 20 + i * 48;
    // Glyphs 1, 4 and 7 are split, which makes 10 + 3 = 13 cells. Their halves take 17 + 4 + 19 =
    // 40 columns, as wide as a whole glyph.
    if (i % 3 == 1) {
      page.FillRect(20, x, 40, 17);       // left half
      page.FillRect(20, x + 21, 40, 19);  // right half
    } else {
      page.FillRect(20, x, 40, 40);
    }
  }
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 900, 100}, 0, 255), 0);
  CharacterBlock* block = NextCharacterBlock(f.context.get());
  ASSERT_NE(block, nullptr);
  ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
  ASSERT_EQ(block->cellCount, 13);
  ASSERT_EQ(DecideBlockCuts(block), 0);
  EXPECT_EQ(block->S, 40);
  EXPECT_EQ(block->P, 48);
  int alternatives = 0;
  for (CharacterCell* c = FirstCell(block); c; c = NextCell(c)) {
    if (c->alternativeLink == 0) continue;
    ++alternatives;
    // The link names the pair and its merged box.
    CharacterCell* first = c->alternativeLink == 256 + 2 ? NextCell(c) : c;
    // With 256 + 2 the marked cell is itself the alternative and the pair follows it; with another
    // link the marked cell is the first half and the alternative stands behind the second.
    CharacterCell* alt = c->alternativeLink == 256 + 2 ? c : NextCell(NextCell(c));
    EXPECT_EQ(alt->x, first->x);
    EXPECT_EQ(alt->width, 40);
    EXPECT_EQ(alt->height, 40);
  }
  EXPECT_EQ(alternatives, 3);
  // The alternatives are added and the halves stay, 13 + 3, so a later step can choose between the
  // two readings.
  EXPECT_EQ(block->cellCount, 16);
}

TEST(PitchRegularisationTest, CellClassesAgainstTheSize) {
  TestPage page(900, 100);
  const int widths[] = {40, 40, 46, 52, 30, 40, 40};
  int x = 20;
  for (int w : widths) {
    page.FillRect(20, x, 40, w);
    x += w + 8;
  }
  page.FillRect(52, x, 8, 8);  // a small low mark after the last glyph
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 900, 100}, 0, 255), 0);
  CharacterBlock* block = NextCharacterBlock(f.context.get());
  ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
  ASSERT_EQ(EstimateBlockMetrics(block), 0);
  // S and P are set by hand after the estimate, so the classes are judged against exactly 40 and
  // 48 whatever the odd widths did to the estimate.
  block->S = 40;
  block->P = 48;
  ASSERT_EQ(RegularisePitch(block), 0);
  CharacterCell* c = FirstCell(block);
  EXPECT_EQ(c->cls, 0);
  EXPECT_EQ(NextCell(c)->cls, 0);
  CharacterCell* third = NextCell(NextCell(c));
  EXPECT_TRUE(third->cls == 1 || third->cls == 7) << int(third->cls);  // slightly wide, or left alone
  EXPECT_EQ(LastCell(block)->cls, 4);  // the low mark
  EXPECT_EQ(block->spacingMode, 1);
}

// Cells set by hand: the fourth reaches down into a descender of the next
// line (one blank row below its own ink); its box reaches the fifth.
TEST(TouchingSplitTest, TallCellIsTrimmedAtTheBlankRowAndRegrouped) {
  TestPage page(700, 160);
  const int lefts[] = {20, 68, 116, 164, 204, 260, 308};
  for (int x : lefts) page.FillRect(20, x, 40, 38);
  page.FillRect(61, 170, 20, 12);  // the descender, rows 61..80
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 700, 120}, 0, 255), 0);
  CharacterBlock* block = NewBlockAtEnd(f.context.get());
  for (int x : lefts) {
    CharacterCell* c = AppendCell(block);
    // The fourth box covers columns 164 to 203 and so reaches right up to the fifth at 204, though
    // its ink ends at 201. Its 61 rows, 20 to 80, take in the blank row 60 and the descender.
    SetCellBoxHorizontal(c, x, 20, x == 164 ? 40 : 38, x == 164 ? 61 : 40);
  }
  // The cells were made by hand, so the size, pitch and height that SplitTouching works with have
  // to be set as well.
  block->S = 40;
  block->P = 48;
  block->H = 61;
  EXPECT_EQ(SplitTouching(block), kCellsChanged);
  CharacterCell* fourth = NextCell(NextCell(NextCell(FirstCell(block))));
  EXPECT_EQ(fourth->x, 164);
  EXPECT_EQ(fourth->y, 20);
  EXPECT_EQ(fourth->height, 40);
  EXPECT_EQ(fourth->width, 38);  // fitted to its ink, it no longer reaches the fifth
  EXPECT_EQ(block->cellCount, 7);
  // The block height follows the trimmed cell down from 61, as no taller cell is left.
  EXPECT_EQ(block->H, 40);
}

TEST(TouchingSplitTest, EqualHalvesAreNotCut) {
  TestPage page(700, 160);
  for (int i = 0; i < 10; ++i) page.FillRect(20, 20 + i * 48, 40, 40);
  // Rows 61 to 100, again after one blank row. The blank row alone is not enough for a cut: the
  // part below it has 40 rows here, against 20 for the descender that is trimmed in the test
  // above.
  page.FillRect(61, 20 + 3 * 48, 40, 40);  // as tall as the glyph above it
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 700, 120}, 0, 255), 0);
  CharacterBlock* block = NextCharacterBlock(f.context.get());
  ASSERT_NE(block, nullptr);
  ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
  ASSERT_EQ(EstimateBlockMetrics(block), 0);
  ASSERT_EQ(RegularisePitch(block), 0);
  EXPECT_EQ(SplitTouching(block), 0);
}

// Two text lines that the scanner took as one block because a tall glyph
// bridges them: the height split puts the upper line's cells into a block
// of their own, before the lower line's.
TEST(HeightSplitTest, BridgedLinesBecomeTwoBlocks) {
  TestPage page(800, 200);
  for (int i = 0; i < 8; ++i) page.FillRect(66, 20 + i * 48, 40, 24);  // lower line, rows 66..105
  // The upper glyphs stand over the gaps of the lower ones: a lower glyph ends at column 43, the
  // upper starts at 45 and ends at 65, and the next lower starts at 68. The white columns between
  // them make 16 separate cells, and the two tall glyphs bring the count to 18.
  for (int i = 0; i < 8; ++i) page.FillRect(20, 45 + i * 48, 40, 21);  // upper line, rows 20..59
  page.FillRect(20, 20 + 8 * 48, 86, 40);  // a tall glyph bridging both
  page.FillRect(20, 20 + 9 * 48, 86, 40);
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 800, 140}, 0, 255), 0);
  CharacterBlock* block = NextCharacterBlock(f.context.get());
  ASSERT_NE(block, nullptr);
  ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
  ASSERT_EQ(block->cellCount, 18);
  block->S = 40;
  block->P = 48;
  block->H = 86;
  ASSERT_EQ(SplitBlockByHeight(block), 0);
  // The block passed in keeps the upper line, and the new one behind it takes the rest: eight
  // lower glyphs and the two tall ones.
  CharacterBlock* lower = NextBlock(block);
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(block->splitMark, 1);
  EXPECT_EQ(block->cellCount, 8);
  EXPECT_EQ(FirstCell(block)->x, 45);
  EXPECT_EQ(FirstCell(block)->y, 20);
  EXPECT_EQ(FirstCell(block)->height, 40);
  EXPECT_EQ(block->runOrigin, 20);
  EXPECT_EQ(FirstCell(lower)->y, 66);
  EXPECT_EQ(lower->cellCount, 10);
}

TEST(HeightSplitTest, EvenLineIsLeftAlone) {
  TestPage page(800, 100);
  for (int i = 0; i < 10; ++i) page.FillRect(20, 20 + i * 48, 40, 40);
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 800, 100}, 0, 255), 0);
  CharacterBlock* block = NextCharacterBlock(f.context.get());
  ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
  block->S = 40;
  ASSERT_EQ(SplitBlockByHeight(block), 0);
  EXPECT_EQ(NextBlock(block), nullptr);
  // Without a split no block is added and the mark stays clear.
  EXPECT_EQ(block->splitMark, 0);
}

// A cell holding a row of glyphs over an underline one blank row below them.
struct UnderlinedCell {
  // Declared before the fixture, so the page is destroyed after it and the descriptor never points
  // to freed pixels.
  TestPage page{320, 80};
  LineFixture f;
  CharacterCell* cell = nullptr;
  UnderlinedCell(bool dashed, int thickness) {
    for (int i = 0; i < 8; ++i) page.FillRect(10, 16 + i * 24, 30, 20);
    for (int x = 16; x < 216; ++x) {
      // Leaves 3 white columns in every 20.
      if (dashed && x % 20 >= 17) continue;
      page.FillRect(41, x, thickness, 1);
    }
    EXPECT_EQ(f.Begin(page, {0, 0, 320, 80}, 0, 255), 0);
    CharacterBlock* block = NewBlockAtEnd(f.context.get());
    cell = AppendCell(block);
    // The box holds the 30 glyph rows, the blank row 40 and the line itself; with a thickness of 3
    // these are rows 10 to 43.
    SetCellBoxHorizontal(cell, 16, 10, 200, 31 + thickness);
  }
};

TEST(SlantedCutTest, UnderlineIsABottomBar) {
  UnderlinedCell u(false, 3);
  BarSearch search{0, -1, 0};
  ASSERT_EQ(FindBarsAndSlant(u.cell, &search), 0);
  // bottom gives the thickness of the bar, here 3 rows, and top is -1 because nothing lies above
  // the glyphs.
  EXPECT_EQ(search.bottom, 3);
  EXPECT_EQ(search.top, -1);
  EXPECT_EQ(search.slant, 400);  // level writing: twice the width
}

TEST(SlantedCutTest, VerticalLineReadsTheBarOnItsLeft) {
  TestPage flat(320, 80);
  for (int i = 0; i < 8; ++i) flat.FillRect(10, 16 + i * 24, 30, 20);
  flat.FillRect(41, 16, 3, 200);
  TestPage page = flat.TurnedClockwise();
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, page.width, page.height}, 1, 255), 0);
  CharacterBlock* block = NewBlockAtEnd(f.context.get());
  CharacterCell* cell = AppendCell(block);
  // The turn moves row r to column 79 - r. The bar's rows 41 to 43 become columns 36 to 38 and the
  // glyph rows 10 to 39 become columns 40 to 69, so the box starts at 36 and is 34 wide. What was
  // below the writing now lies on its left.
  SetCellBoxVertical(cell, 36, 16, 34, 200);
  BarSearch search{0, -1, 0};
  ASSERT_EQ(FindBarsAndSlant(cell, &search), 0);
  EXPECT_EQ(search.bottom, 3);
  int count = 0;
  // The bar thickness just found is passed on, so that the cut leaves those columns out. The cell
  // itself becomes the first of the eight glyphs.
  ASSERT_EQ(CutCellAlongSlant(cell, search.slant, search.bottom, 0, &count), 0);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(cell->y, 16);
  EXPECT_EQ(cell->height, 20);
  EXPECT_EQ(cell->x, 40);  // the glyph columns, right of the bar
  EXPECT_EQ(cell->width, 30);
}

TEST(SlantedCutTest, DashedLineIsNoBar) {
  UnderlinedCell u(true, 3);
  BarSearch search{0, -1, 0};
  // The dashes ink 170 of the 200 columns, which is too few for a bar. The caller must test the
  // result before it uses the fields of search.
  EXPECT_EQ(FindBarsAndSlant(u.cell, &search), -1);
  EXPECT_EQ(search.bottom, 0);
}

TEST(SlantedCutTest, CutBetweenTheBarsGivesTheGlyphs) {
  UnderlinedCell u(false, 3);
  int count = 0;
  // The arguments are the slant of level writing, a bottom bar of 3 rows and no top bar. With the
  // 34 rows reduced by the bar and the blank row, the glyphs come out 30 high.
  ASSERT_EQ(CutCellAlongSlant(u.cell, 400, 3, 0, &count), 0);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(u.cell->x, 16);
  EXPECT_EQ(u.cell->width, 20);
  EXPECT_EQ(u.cell->height, 30);
  EXPECT_EQ(NextCell(u.cell)->x, 40);
}

TEST(SlantedCutTest, NarrowCellsAreNotSearched) {
  TestPage page(100, 60);
  page.FillRect(10, 10, 20, 20);
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 100, 60}, 0, 255), 0);
  CharacterBlock* block = NewBlockAtEnd(f.context.get());
  CharacterCell* cell = AppendCell(block);
  // The width equals the limit and is still turned down; the result is the same -1 as for a search
  // that finds no bar.
  SetCellBoxHorizontal(cell, 10, 10, 20, 20);  // not wider than L4 = 20
  BarSearch search{0, 0, 0};
  EXPECT_EQ(FindBarsAndSlant(cell, &search), -1);
}

TEST(BandRepairTest, ShortRunsAreExtendedOrDropped) {
  TestPage page(200, 60);
  page.FillRect(10, 10, 6, 40);   // band 0: rows 10..15
  page.FillRect(17, 10, 13, 40);  // band 0: rows 17..29, after a blank row
  page.FillRect(10, 120, 20, 40);  // band 1: rows 10..29
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 200, 60}, 0, 2), 0);
  SegmenterContext* c = f.context.get();
  ASSERT_EQ(c->bandCount, 2);
  // Half of the box is column 100, rounded down to a multiple of 8.
  ASSERT_EQ(c->bands[1].start, 96);
  c->slope = 0;
  // The bands are put by hand into the state after a scan: ends are exclusive, so 10 to 16 stands
  // for rows 10 to 15, and state 1 marks a band that has a run. With slope 0 both bands are
  // compared at the same rows.
  c->bands[0].runStart = 10;
  c->bands[0].runEnd = 16;
  c->bands[0].scanPosition = 16;
  c->bands[0].state = 1;
  c->bands[1].runStart = 10;
  c->bands[1].runEnd = 30;
  c->bands[1].scanPosition = 30;
  c->bands[1].state = 1;
  ASSERT_EQ(ContinueBands(c), 0);
  // Band 0 stopped at the blank row 16. Its neighbour's longer run shows that the line goes on, so
  // the repair crosses that row.
  EXPECT_EQ(c->bands[0].runEnd, 30);  // down to the neighbour's end, through the ink
  EXPECT_EQ(c->bands[0].scanPosition, 30);

  // Alone and shorter than the minimum run: dropped.
  c->bands[1].state = 0;
  c->bands[0].runStart = 10;
  c->bands[0].runEnd = 13;
  // Three rows are below the minimum of 5, and with band 1 out of play no neighbour can lengthen
  // the run. The -1 tells the caller that no band has a run left.
  ASSERT_EQ(ContinueBands(c), -1);
  EXPECT_EQ(c->bands[0].state, 2);
}

TEST(BandRepairTest, OneShortBandIsDropped) {
  TestPage page(100, 40);
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 100, 40}, 0, 255), 0);
  SegmenterContext* c = f.context.get();
  c->bands[0].runStart = 0;
  // Three rows again, this time with a single band, so there is no neighbour to extend the run
  // from.
  c->bands[0].runEnd = 3;
  c->bands[0].state = 1;
  EXPECT_EQ(ContinueBands(c), -1);
  EXPECT_EQ(c->bands[0].state, 2);
}

// The split glyph comes before the first regular cell: the run is grouped
// backwards from that cell.
TEST(PitchRegularisationTest, SplitGlyphBeforeTheFirstRegularCell) {
  TestPage page(700, 100);
  page.FillRect(20, 20, 40, 17);
  page.FillRect(20, 41, 40, 19);
  // Nine whole glyphs and the two halves make 11 cells; the alternative for the pair is the
  // twelfth.
  for (int i = 1; i < 10; ++i) page.FillRect(20, 20 + i * 48, 40, 40);
  LineFixture f;
  ASSERT_EQ(f.Begin(page, {0, 0, 700, 100}, 0, 255), 0);
  CharacterBlock* block = NextCharacterBlock(f.context.get());
  ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
  ASSERT_EQ(block->cellCount, 11);
  ASSERT_EQ(DecideBlockCuts(block), 0);
  CharacterCell* first = FirstCell(block);
  // The alternative goes before the pair (the first cell has no small gap).
  EXPECT_EQ(first->alternativeLink, 256 + 2);
  EXPECT_EQ(first->x, 20);
  EXPECT_EQ(first->width, 40);
  EXPECT_EQ(block->cellCount, 12);
}

// Two glyphs fused into one solid cell two pitches wide are cut at the
// pitch, after a regular cell and (walking backwards) before the first one.
TEST(PitchRegularisationTest, FusedGlyphsAreCutAtThePitch) {
  for (int fusedAt : {0, 4}) {
    TestPage page(800, 100);
    int x = 20;
    for (int i = 0; i < 10; ++i) {
      if (i == fusedAt) {
        // Two glyphs of 40 at a pitch of 48 with the gap filled: 48 + 40 = 88 columns. The fused
        // cell uses up two places, hence the step of 96 and the extra ++i, and 9 cells stand for
        // 10 glyphs.
        page.FillRect(20, x, 40, 88);
        x += 96;
        ++i;
      } else {
        page.FillRect(20, x, 40, 40);
        x += 48;
      }
    }
    LineFixture f;
    ASSERT_EQ(f.Begin(page, {0, 0, 800, 100}, 0, 255), 0);
    CharacterBlock* block = NextCharacterBlock(f.context.get());
    ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
    ASSERT_EQ(block->cellCount, 9);
    ASSERT_EQ(EstimateBlockMetrics(block), 0);
    // Fixed by hand so that the cut depends only on the pitch of 48 and not on an estimate that
    // includes the fused cell.
    block->S = 40;
    block->P = 48;
    ASSERT_EQ(RegularisePitch(block), 0);
    EXPECT_EQ(block->cellCount, 10) << fusedAt;
    CharacterCell* piece = FirstCell(block);
    for (int i = 0; i < fusedAt; ++i) piece = NextCell(piece);
    // Half of the 88 columns is 44; the tolerance of 4 also admits a cut at the pitch, which
    // leaves 48 or 40.
    EXPECT_NEAR(piece->width, 44, 4) << fusedAt;
    EXPECT_LE(piece->cls, 2) << fusedAt;
  }
}

// A word in a drawn box on its line: bars above and below, a side at each
// end, eight glyphs between. Cut along the slant, the two sides are the
// frame's and leave; only the glyphs stay, on either writing direction.
TEST(SlantedCutTest, SidesOfAFrameAroundAWordLeave) {
  TestPage flat(320, 80);
  flat.FillRect(10, 16, 3, 210);
  flat.FillRect(47, 16, 3, 210);
  // The two sides are 3 columns wide and as high as the frame, 16 to 18 and 223 to 225, so they
  // lie within the rows where the glyphs are cut.
  flat.FillRect(10, 16, 40, 3);
  flat.FillRect(10, 223, 40, 3);
  for (int i = 0; i < 8; ++i) flat.FillRect(18, 30 + i * 24, 22, 16);
  for (int vertical = 0; vertical <= 1; ++vertical) {
    TestPage page = vertical ? flat.TurnedClockwise() : flat;
    LineFixture f;
    ASSERT_EQ(f.Begin(page, {0, 0, page.width, page.height}, vertical, 255), 0);
    CharacterBlock* block = NewBlockAtEnd(f.context.get());
    // The glyphs are 22 rows high, and no metrics have been estimated for this block.
    block->S = 22;
    CharacterCell* cell = AppendCell(block);
    if (vertical) {
      // After the turn the frame's rows 10 to 49 are columns 30 to 69, while its columns 16 to 225
      // become rows.
      SetCellBoxVertical(cell, 30, 16, 40, 210);
    } else {
      SetCellBoxHorizontal(cell, 16, 10, 210, 40);
    }
    EXPECT_EQ(SplitWideCell(block, cell), kCellsSplitMany) << vertical;
    int cells = 0;
    for (CharacterCell* c = FirstCell(block); c; c = NextCell(c)) ++cells;
    EXPECT_EQ(cells, 8) << vertical;
    const CharacterCell* first = FirstCell(block);
    ASSERT_NE(first, nullptr);
    // The first glyph starts at 30 on both directions; a side left in the list would show up here
    // as 16.
    EXPECT_EQ(vertical ? first->y : first->x, 30) << vertical;
  }
}

// Stair glyphs 41 rows high (41 mod 3 = 2): the slices are rows 0-12,
// 13-26 and 27-40. A bottom stroke that reaches under the previous glyph
// from row 27 leaves every slice free at the cut; from row 26 it joins the
// middle slice across it.
TEST(BlockMetricsTest, SlicesOfACellWhoseHeightLeavesTwoRows) {
  for (int reachFrom : {27, 26}) {
    TestPage page(900, 100);
    DrawRow(page, 20, 10, 6, 36, 41, 8);
    for (int i = 0; i < 3; ++i) {
      int bx = 300 + 40 * i;
      page.FillRect(20, bx, 13, 38);
      // The middle part is stretched or shortened so that it always ends right above the bottom
      // stroke, which keeps the glyph 41 rows high in both cases.
      page.FillRect(33, bx, reachFrom - 13, 36);
      // The second glyph's stroke starts at column 336, right beside the first glyph's middle
      // part, which ends at 335. From row 26, the last row of the middle slice, the two form one
      // piece of ink there; from row 27 that slice keeps its white columns 336 to 339.
      page.FillRect(20 + reachFrom, i ? bx - 4 : bx, 41 - reachFrom, i ? 38 : 34);
    }
    LineFixture f;
    ASSERT_EQ(f.Begin(page, {0, 0, 900, 100}, 0, 255), 0);
    CharacterBlock* block = NextCharacterBlock(f.context.get());
    ASSERT_NE(block, nullptr);
    ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
    ASSERT_EQ(block->cellCount, 7);
    ASSERT_EQ(DecideBlockCuts(block), 0);
    CharacterCell* cell = FirstCell(block);
    for (int i = 0; i < 6; ++i) cell = NextCell(cell);
    EXPECT_EQ(cell->x, 300) << reachFrom;
    if (reachFrom == 27) {
      EXPECT_EQ(block->cellCount, 9) << reachFrom;
      EXPECT_EQ(cell->width, 38) << reachFrom;
    } else {
      EXPECT_EQ(block->cellCount, 7) << reachFrom;
      // The uncut cell still holds all three glyphs, columns 300 to 417.
      EXPECT_GT(cell->width, 100) << reachFrom;
    }
  }
}

// The bridged lines again, with an open frame over the last lower glyphs
// (after one lower glyph, so the frame lies above the previous cell):
// its upper part is wider than the largest character (L1 = 200 at 300 dpi)
// but no solid bar, so it becomes a cell of the upper block.
TEST(HeightSplitTest, UpperPieceWiderThanACharacterPassesAsNoSolidBar) {
  for (bool solid : {false, true}) {
    TestPage page(800, 200);
    for (int i = 0; i < 8; ++i) page.FillRect(66, 20 + i * 48, 40, 24);
    for (int i = 0; i < 8; ++i) page.FillRect(20, 45 + i * 48, 40, 21);
    page.FillRect(20, 20 + 8 * 48, 86, 40);
    page.FillRect(20, 20 + 9 * 48, 86, 40);
    page.FillRect(66, 496, 40, 20);  // a lower glyph before it
    // These four glyphs lie under the frame, which spans columns 520 to 724 in rows 40 to 59, so
    // frame and glyphs fall into one tall cell.
    for (int i = 0; i < 4; ++i) page.FillRect(66, 524 + i * 48, 40, 24);
    if (solid) {
      page.FillRect(40, 520, 20, 205);
    } else {
      page.FillRect(40, 520, 3, 205);
      // Together with the other side this leaves only 6 inked pixels of 205 in the middle row, so
      // the piece passes as no solid bar. The filled one has all 205 and is dropped.
      page.FillRect(57, 520, 3, 205);
      page.FillRect(40, 520, 20, 3);
      page.FillRect(40, 722, 20, 3);
    }
    LineFixture f;
    ASSERT_EQ(f.Begin(page, {0, 0, 800, 140}, 0, 255), 0);
    CharacterBlock* block = NextCharacterBlock(f.context.get());
    ASSERT_NE(block, nullptr);
    ASSERT_NE(CutBlockIntoCells(block, 0), nullptr);
    block->S = 40;
    block->P = 48;
    block->H = 86;
    ASSERT_EQ(SplitBlockByHeight(block), 0) << solid;
    CharacterBlock* lower = NextBlock(block);
    ASSERT_NE(lower, nullptr) << solid;
    // The upper block has its eight glyphs either way; the open frame adds a ninth cell, which
    // comes last because it lies furthest right.
    EXPECT_EQ(block->cellCount, solid ? 8 : 9) << solid;
    CharacterCell* last = FirstCell(block);
    while (NextCell(last)) last = NextCell(last);
    EXPECT_EQ(last->x, solid ? 45 + 7 * 48 : 520) << solid;
  }
}

}  // namespace
}  // namespace orientocr
