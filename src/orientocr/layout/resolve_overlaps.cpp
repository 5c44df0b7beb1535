// The overlap clean-up of a region; apart from its parts because it runs the
// projection cuts.
#include <vector>

#include "area_merging.h"
#include "area_restructure.h"
#include "block_tests.h"
#include "geometry.h"
#include "layout_types.h"
#include "overlap_resolution.h"
#include "projection_cuts.h"
#include "rule_blocks.h"

namespace orientocr::layout {

namespace {
// A snapshot of the list, so that blocks can be merged while the array is walked.
std::vector<AreaRecord*> ChildArray(AreaRecord* r) {
  std::vector<AreaRecord*> v;
  for (AreaRecord* a = r->firstChild; a; a = a->next) v.push_back(a);
  return v;
}
bool Intersect(const AreaRecord* a, const AreaRecord* b) {
  return RectsIntersect(a->left, a->right, a->top, a->bottom, b->left, b->right, b->top, b->bottom) != 0;
}
}  // namespace

// Merges and splits until blocks and figure text no longer compete for the same place, then cuts
// the blocks by projection and repeats the merge and split on the outcome.
void ResolveOverlappingAreas(AreaRecord* region) {
  if (!region->firstChild) return;
  std::vector<AreaRecord*> blocks = ChildArray(region);
  MergeIntersectingBlocks(blocks.data(), static_cast<int>(blocks.size()), region);
  std::vector<AreaRecord*> figures;
  for (AreaRecord* s = region->firstSub; s; s = s->next)
    if (s->kind == kAreaTextInFigure) figures.push_back(s);
  for (size_t i = 0; i < figures.size(); ++i) {
    AreaRecord* f = figures[i];
    if (!f) continue;
    bool survived = true;
    for (AreaRecord*& b : blocks) {
      if (!b || !Intersect(b, f)) continue;
      // A single-line block goes into the figure; any other block swallows the figure, whose entry
      // is cleared and whose turn ends.
      if (CountTextLines(b) != 1) {
        AbsorbAreaIntoArea(f, b, region);
        figures[i] = nullptr;
        survived = false;
        break;
      }
      MergeAreaByComponents(b, f, region);
      b = nullptr;
    }
    if (!survived) continue;
    for (size_t j = 0; j < figures.size(); ++j) {
      AreaRecord* g = figures[j];
      // A surviving figure also takes in the other figures it meets, including ones earlier in the
      // array.
      if (j == i || !g || !Intersect(f, g)) continue;
      MoveAreaComponents(g, f, region);
      figures[j] = nullptr;
    }
  }
  AbsorbRulesIntoBlocks(region);
  SplitIntersectingBlocks(region);
  if (WritingDirectionMode == kWritingAutomatic) ReviseLoneVerticalLines(region);
  int h = 0, v = 0;
  for (AreaRecord* a = region->firstChild; a; a = a->next) {
    if (a->direction == kDirectionHorizontal) ++h;
    else if (a->direction == kDirectionVertical) ++v;
  }
  // The more frequent direction is cut first; a tie, such as 2 and 2, starts with the horizontal
  // cut.
  if (h < v) {
    ProjectionCutV(region);
    ProjectionCutH(region);
  } else {
    ProjectionCutH(region);
    ProjectionCutV(region);
  }
  if (region->firstChild) {
    // The cuts may have changed the list, so the earlier array is not reused.
    std::vector<AreaRecord*> again = ChildArray(region);
    MergeIntersectingBlocks(again.data(), static_cast<int>(again.size()), region);
    SplitIntersectingBlocks(region);
  }
}

}  // namespace orientocr::layout
