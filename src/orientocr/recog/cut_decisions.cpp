// The cut decision sequence run on each block of the kanji path.
#include "block_metrics.h"
#include "pitch_regularisation.h"
#include "segmenter.h"

namespace orientocr {
namespace {

// Size and pitch with the wide-cell split, the pitch regularisation and the
// alternative cells. The height split and the touching-character split are
// not part of this sequence yet.
int RunCutSteps(CharacterBlock* block) {
  int r = EstimateBlockMetrics(block);
  if (r != 0) return r;
  r = RegularisePitch(block);
  if (r != 0) return r;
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
  int r = RunCutSteps(block);
  CharacterBlock* newest = block;
  while (newest->next != nullptr) newest = newest->next;
  newest->next = next;
  if (next != nullptr) next->previous = newest;
  c->result = r;
  return r;
}

}  // namespace orientocr
