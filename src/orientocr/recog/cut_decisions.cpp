// The cut decision sequence run on each block of the kanji path.
#include "block_metrics.h"
#include "height_split.h"
#include "pitch_regularisation.h"
#include "touching_split.h"
#include "segmenter.h"

namespace orientocr {
namespace {

void ClearCellMarks(CharacterBlock* block) {
  for (CharacterCell* c = FirstCell(block); c; c = NextCell(c)) {
    c->pitchMark = 0;
    c->gapMark = 0;
    c->groupLength = 0;
    c->groupMark = 0;
  }
}

// The step sequence on one block; the first form also runs the height
// split and the touching-character split.
int RunCutSteps(CharacterBlock* block, bool firstForm) {
  int r = EstimateBlockMetrics(block);
  if (r != 0) return r;
  if (firstForm) {
    r = SplitBlockByHeight(block);
    if (r != 0) return r;
    if (CharacterBlock* second = block->next) {
      for (CharacterBlock* b : {block, second}) {
        if ((r = EstimateBlockMetrics(b)) != 0) return r;
      }
      for (CharacterBlock* b : {block, second}) {
        if ((r = RegularisePitch(b)) != 0) return r;
      }
      bool changed = false;
      for (CharacterBlock* b : {block, second}) {
        r = SplitTouching(b);
        if (r != 0 && r != kCellsChanged) return r;
        changed |= r == kCellsChanged;
      }
      if (changed) {
        ClearCellMarks(block);
        ClearCellMarks(second);
        return kCellsChanged;
      }
      if ((r = AddAlternativeCells(block)) != 0) return r;
      return AddAlternativeCells(second);
    }
  }
  r = RegularisePitch(block);
  if (r != 0) return r;
  if (firstForm) {
    r = SplitTouching(block);
    if (r == kCellsChanged) {
      ClearCellMarks(block);
      return r;
    }
    if (r != 0) return r;
  }
  return AddAlternativeCells(block);
}

}  // namespace

int DecideBlockCuts(CharacterBlock* block) {
  if (block == nullptr || block->kind != kNodeBlock) return SegNotBlock;
  SegmenterContext* c = ContextOfNode(block);
  if (c == nullptr || c->lineState != 2) return SegCutsNoBuffer;
  c->result = 0;
  if (block->cellCount < 1) {
    c->result = SegBlockHasNoCells;
    return SegBlockHasNoCells;
  }
  // Work on the block cut off from its newer neighbours.
  CharacterBlock* next = block->next;
  block->next = nullptr;
  int r = RunCutSteps(block, true);
  if (r == kCellsChanged) {
    // The cells changed: measure again, block by block along the chain.
    for (CharacterBlock* b = block; b != nullptr;) {
      CharacterBlock* following = b->next;
      b->next = nullptr;
      r = RunCutSteps(b, false);
      CharacterBlock* newest = b;
      while (newest->next != nullptr) newest = newest->next;
      newest->next = following;
      if (following != nullptr) following->previous = newest;
      if (r != 0) break;
      b = following;
    }
  }
  CharacterBlock* newest = block;
  while (newest->next != nullptr) newest = newest->next;
  newest->next = next;
  if (next != nullptr) next->previous = newest;
  c->result = r;
  return r;
}

}  // namespace orientocr
