/*
 * Keeps the two-level list of a text line: a context holds blocks, a block holds cells, and both
 * are carved from the context's single node area. Nodes start with a kind byte, and functions that
 * take a void pointer branch on it. The previous link of a first block leads to the context and
 * that of a first cell to its block, so a linked node can climb to its owner. A new node is
 * carved, zeroed and linked, and a cell's box is set after linking because its gap is measured
 * from the previous cell. Removal wipes a node but does not return its room.
 */
#include <cstring>

#include "segmenter.h"

namespace orientocr {
namespace {

// Works on each node type because the kind is read from the first byte; null reads as 0, and so
// does a node wiped by RemoveNode.
uint8_t KindOf(const void* node) { return node ? *static_cast<const uint8_t*>(node) : 0; }

size_t BlockBytes() { return (sizeof(CharacterBlock) + 7) / 8 * 8; }
// A cell is followed by cellEntries four-byte entries, so its size depends on the options.
// RemoveNode clears by this size, so cellEntries must not grow while cells exist, or clearing one
// would run into its neighbour.
size_t CellBytes(const SegmenterContext* c) {
  return (sizeof(CharacterCell) + 4 * static_cast<size_t>(c->options.cellEntries) + 7) / 8 * 8;
}

CharacterBlock* CarveBlock(SegmenterContext* c) {
  size_t bytes = BlockBytes();
  // Blocks grow down from the top of the node area and cells up from the bottom. The first test
  // keeps the unsigned subtraction from wrapping: with nodeTop 40 and 64 bytes wanted, the
  // difference would be a huge number and seem to fit.
  if (c->nodeTop < bytes || c->nodeTop - bytes < c->nodeBottom) return nullptr;
  c->nodeTop -= static_cast<uint32_t>(bytes);
  auto* block = reinterpret_cast<CharacterBlock*>(c->nodeArea + c->nodeTop);
  std::memset(static_cast<void*>(block), 0, bytes);
  block->kind = kNodeBlock;
  for (int i = 0; i < kMaxBands; ++i) block->bandFirst[i] = block->bandLast[i] = -1;
  return block;
}

CharacterCell* CarveCell(SegmenterContext* c) {
  size_t bytes = CellBytes(c);
  if (c->nodeBottom + bytes > c->nodeTop) return nullptr;
  auto* cell = reinterpret_cast<CharacterCell*>(c->nodeArea + c->nodeBottom);
  c->nodeBottom += static_cast<uint32_t>(bytes);
  std::memset(static_cast<void*>(cell), 0, bytes);
  cell->kind = kNodeCell;
  return cell;
}

void ZeroCell(CharacterCell* cell) {
  SegmenterContext* c = ContextOfNode(cell);
  std::memset(static_cast<void*>(cell), 0, c ? CellBytes(c) : sizeof(CharacterCell));
}

void SetCellBox(CharacterCell* cell, int x, int y, int width, int height, bool vertical) {
  cell->x = static_cast<int16_t>(x);
  cell->y = static_cast<int16_t>(y);
  cell->width = static_cast<int16_t>(width);
  cell->height = static_cast<int16_t>(height);
  cell->extent = static_cast<int16_t>(vertical ? height : width);
  const void* prev = cell->previous;
  if (KindOf(prev) == kNodeCell) {
    auto* p = static_cast<const CharacterCell*>(prev);
    if (vertical) {
      // The gap runs from the end of the previous cell to this start: previous y 10, height 8 and
      // new y 21 give 3, touching cells give 0 and overlapping ones a negative value. With a new
      // height of 6 the centre step is 24 - 14 = 10.
      cell->gapBefore = static_cast<int16_t>(y - (p->y + p->height));
      cell->centreStep = static_cast<int16_t>((y + height / 2) - (p->y + p->height / 2));
    } else {
      cell->gapBefore = static_cast<int16_t>(x - (p->x + p->width));
      cell->centreStep = static_cast<int16_t>((x + width / 2) - (p->x + p->width / 2));
    }
  } else {
    // The first cell of a block has no neighbour to measure from; kNoGap marks that, and the gap
    // histogram skips it.
    cell->gapBefore = kNoGap;
    cell->centreStep = 0;
  }
}

}  // namespace

SegmenterContext* ContextOfNode(const void* node) {
  const void* p = node;
  while (p != nullptr) {
    switch (KindOf(p)) {
      case kNodeContext:
        return const_cast<SegmenterContext*>(static_cast<const SegmenterContext*>(p));
      case kNodeBlock:
        p = static_cast<const CharacterBlock*>(p)->previous;
        break;
      case kNodeCell:
        p = BlockOfCell(p);
        break;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

CharacterBlock* BlockOfCell(const void* node) {
  if (KindOf(node) == kNodeBlock) return const_cast<CharacterBlock*>(static_cast<const CharacterBlock*>(node));
  if (KindOf(node) != kNodeCell) return nullptr;
  // Cells hold no pointer to their block, so the walk goes back to the first cell, and its cost
  // grows with the position in the block.
  const void* p = node;
  while (KindOf(p) == kNodeCell) p = static_cast<const CharacterCell*>(p)->previous;
  return KindOf(p) == kNodeBlock ? const_cast<CharacterBlock*>(static_cast<const CharacterBlock*>(p)) : nullptr;
}

CharacterBlock* OldestBlock(const void* node) {
  SegmenterContext* c = ContextOfNode(node);
  return c ? c->firstBlock : nullptr;
}

CharacterBlock* NewestBlock(const void* node) {
  CharacterBlock* b = OldestBlock(node);
  while (b != nullptr && b->next != nullptr) b = b->next;
  return b;
}

CharacterBlock* NextBlock(const void* node) {
  CharacterBlock* b = BlockOfCell(node);
  return b ? b->next : nullptr;
}

CharacterCell* FirstCell(const void* node) {
  CharacterBlock* b = BlockOfCell(node);
  return b ? b->firstCell : nullptr;
}

CharacterCell* LastCell(const void* node) {
  CharacterCell* cell = FirstCell(node);
  while (cell != nullptr && cell->next != nullptr) cell = cell->next;
  return cell;
}

CharacterCell* NextCell(const void* node) {
  if (KindOf(node) != kNodeCell) return nullptr;
  return static_cast<const CharacterCell*>(node)->next;
}

CharacterCell* PreviousCell(const void* node) {
  if (KindOf(node) != kNodeCell) return nullptr;
  void* p = static_cast<const CharacterCell*>(node)->previous;
  return KindOf(p) == kNodeCell ? static_cast<CharacterCell*>(p) : nullptr;
}

// The block's own links are overwritten, so it must not be in a list when it comes here. Given the
// context, it becomes the first block and takes over the link to the context.
int LinkBlockAfter(CharacterBlock* block, void* other) {
  if (KindOf(block) != kNodeBlock) return SegBadLink;
  if (KindOf(other) == kNodeContext) {
    auto* c = static_cast<SegmenterContext*>(other);
    block->next = c->firstBlock;
    if (c->firstBlock) c->firstBlock->previous = block;
    c->firstBlock = block;
    block->previous = c;
    return 0;
  }
  if (KindOf(other) != kNodeBlock) return SegBadLink;
  auto* o = static_cast<CharacterBlock*>(other);
  block->next = o->next;
  if (o->next) o->next->previous = block;
  o->next = block;
  block->previous = o;
  return 0;
}

CharacterBlock* NewBlockAtEnd(SegmenterContext* c) {
  if (KindOf(c) != kNodeContext) return nullptr;
  CharacterBlock* block = CarveBlock(c);
  if (block == nullptr) return nullptr;
  CharacterBlock* newest = NewestBlock(c);
  LinkBlockAfter(block, newest ? static_cast<void*>(newest) : static_cast<void*>(c));
  return block;
}

CharacterBlock* InsertBlockAfter(void* contextOrBlock) {
  SegmenterContext* c = ContextOfNode(contextOrBlock);
  if (c == nullptr) return nullptr;
  CharacterBlock* block = CarveBlock(c);
  if (block == nullptr) return nullptr;
  // A cell passes the context lookup but is refused here. The new block is then wiped, though its
  // room in the node area stays used.
  if (LinkBlockAfter(block, contextOrBlock) != 0) {
    std::memset(static_cast<void*>(block), 0, BlockBytes());
    return nullptr;
  }
  return block;
}

int LinkCellAfter(CharacterCell* cell, void* other) {
  if (KindOf(cell) != kNodeCell) return SegBadLink;
  CharacterBlock* block = nullptr;
  if (KindOf(other) == kNodeBlock) {
    block = static_cast<CharacterBlock*>(other);
    cell->next = block->firstCell;
    if (block->firstCell) block->firstCell->previous = cell;
    block->firstCell = cell;
    cell->previous = block;
  } else if (KindOf(other) == kNodeCell) {
    auto* o = static_cast<CharacterCell*>(other);
    block = BlockOfCell(o);
    cell->next = o->next;
    if (o->next) o->next->previous = cell;
    o->next = cell;
    cell->previous = o;
  } else {
    return SegBadLink;
  }
  if (block) ++block->cellCount;
  return 0;
}

CharacterCell* AppendCell(void* blockOrCell) {
  CharacterBlock* block = BlockOfCell(blockOrCell);
  SegmenterContext* c = ContextOfNode(block);
  if (c == nullptr) return nullptr;
  CharacterCell* cell = CarveCell(c);
  if (cell == nullptr) return nullptr;
  CharacterCell* last = LastCell(block);
  LinkCellAfter(cell, last ? static_cast<void*>(last) : static_cast<void*>(block));
  return cell;
}

CharacterCell* InsertCellAfter(void* blockOrCell) {
  SegmenterContext* c = ContextOfNode(blockOrCell);
  if (c == nullptr) return nullptr;
  CharacterCell* cell = CarveCell(c);
  if (cell == nullptr) return nullptr;
  if (LinkCellAfter(cell, blockOrCell) != 0) {
    ZeroCell(cell);
    return nullptr;
  }
  return cell;
}

int RemoveNode(void* node) {
  uint8_t kind = KindOf(node);
  if (kind == kNodeBlock) {
    auto* b = static_cast<CharacterBlock*>(node);
    void* prev = b->previous;
    if (b->next) b->next->previous = prev;
    if (KindOf(prev) == kNodeContext) {
      static_cast<SegmenterContext*>(prev)->firstBlock = b->next;
    } else if (KindOf(prev) == kNodeBlock) {
      static_cast<CharacterBlock*>(prev)->next = b->next;
    }
    SegmenterContext* c = ContextOfNode(prev);
    size_t cellBytes = c ? CellBytes(c) : sizeof(CharacterCell);
    for (CharacterCell* cell = b->firstCell; cell != nullptr;) {
      CharacterCell* next = cell->next;
      std::memset(static_cast<void*>(cell), 0, cellBytes);
      cell = next;
    }
    // Clearing lastBlock stops the cell builder from taking the work row for a block that is gone.
    if (c && c->lastBlock == b) c->lastBlock = nullptr;
    std::memset(static_cast<void*>(b), 0, BlockBytes());
    return 0;
  }
  if (kind == kNodeCell) {
    auto* cell = static_cast<CharacterCell*>(node);
    // Block and context are found through links that the wipe below clears. The following cell
    // keeps its old gap and step; RestepNextCell renews them.
    CharacterBlock* block = BlockOfCell(cell);
    SegmenterContext* c = ContextOfNode(block);
    void* prev = cell->previous;
    if (cell->next) cell->next->previous = prev;
    if (KindOf(prev) == kNodeBlock) {
      static_cast<CharacterBlock*>(prev)->firstCell = cell->next;
    } else if (KindOf(prev) == kNodeCell) {
      static_cast<CharacterCell*>(prev)->next = cell->next;
    }
    if (block) --block->cellCount;
    std::memset(static_cast<void*>(cell), 0, c ? CellBytes(c) : sizeof(CharacterCell));
    return 0;
  }
  return SegBadNodeForRemove;
}

// Swaps the contents of two blocks while each list position keeps its links, which also works for
// adjacent blocks. The first cells must be pointed at their new owners, or BlockOfCell would find
// the wrong block.
void ExchangeBlocks(CharacterBlock* a, CharacterBlock* b) {
  if (KindOf(a) != kNodeBlock || KindOf(b) != kNodeBlock || a == b) return;
  CharacterBlock saved = *a;
  CharacterBlock* aNext = a->next;
  void* aPrev = a->previous;
  CharacterBlock* bNext = b->next;
  void* bPrev = b->previous;
  *a = *b;
  *b = saved;
  a->next = aNext;
  a->previous = aPrev;
  b->next = bNext;
  b->previous = bPrev;
  if (a->firstCell) a->firstCell->previous = a;
  if (b->firstCell) b->firstCell->previous = b;
}

void SetCellBoxHorizontal(CharacterCell* cell, int x, int y, int width, int height) {
  SetCellBox(cell, x, y, width, height, false);
}

void SetCellBoxVertical(CharacterCell* cell, int x, int y, int width, int height) {
  SetCellBox(cell, x, y, width, height, true);
}

// Needed after a cell's box has changed: the next cell is given its own box again, which
// recomputes its gap and centre step.
void RestepNextCell(CharacterCell* cell, int vertical) {
  if (cell == nullptr || cell->next == nullptr) return;
  CharacterCell* n = cell->next;
  SetCellBox(n, n->x, n->y, n->width, n->height, vertical != 0);
}

}  // namespace orientocr
