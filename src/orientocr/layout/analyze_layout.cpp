// The engine's entry. Kept apart from everything else so that a binary
// that does not run the whole engine does not need all its stages.
#include "analyze_layout.h"

#include "area_cleanup.h"
#include "area_tree_copy.h"
#include "area_tree_map.h"
#include "block_direction.h"
#include "component_tree.h"
#include "entry_passes.h"
#include "layout_entry.h"
#include "layout_params.h"
#include "region_segmentation.h"
#include "work_arena.h"

namespace orientocr::layout {

namespace {

// The one nonzero code of AssignReadingOrder that still hands back a tree; the caller then gets
// both the tree and the code.
constexpr int16_t kFewerThanTwoRecords = 11204;

AreaRecord* RunSteps(const uint8_t* data, int16_t width, int16_t height, int16_t x0, int16_t y0, int16_t x1,
                     int16_t y1, int16_t writingMode, int16_t cellMode, int16_t orderFlag, int16_t dpi,
                     int16_t* skewFlag, int32_t arenaBlocks, int16_t* error) {
  ResetLayoutRun();
  LayoutRun& run = CurrentRun;
  // Rows are padded to whole bytes: a width of 1001 takes 126 bytes.
  const int32_t bytesPerLine = (static_cast<int32_t>(width) + 7) / 8;
  run.page = {data, bytesPerLine, height, dpi};
  OpenLayoutArena(arenaBlocks, height, bytesPerLine);

  // The corners are inclusive: x0 = 10 and x1 = 19 make a width of 10.
  run.rect = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  CellLayoutMode = cellMode;
  run.params.dpi = dpi;
  WritingDirectionMode = (writingMode < 0 || writingMode > 3) ? int16_t{kWritingAutomatic} : writingMode;

  SetLayoutParameters(dpi);
  switch (run.params.factor) {
    case 1:
      CopyImageRows(bytesPerLine, run.rect, &run.image, data);
      break;
    case 2:
      ReduceImageBy2(bytesPerLine, run.rect, &run.image, data);
      break;
    default:
      ReduceImageBy4(bytesPerLine, run.rect, &run.image, data);
      break;
  }

  ComponentNode* rootNode = BuildComponentTree(run.image.rows, run.image.width, run.image.height);
  run.PageNode = rootNode;
  // Only the component tree needs the pixel rows. The image height is read again later by
  // WorkRowOfImageTop and WorkRowOfImageBottom.
  FreeImageRows();

  if (HasOption(kOptStopAfterComponents)) {
    AreaRecord* area = AllocAreas(1);
    area->firstComponent = rootNode;
    return area;
  }

  AreaRecord* root = AllocAreas(1);
  SegmentRegions(root, rootNode, skewFlag, 1);
  if (HasOption(kOptStopAfterRegions)) {
    *error = kLayoutOk;
    root->mark = 0;
    return root;
  }

  MapAreaTreeToImage(root);

  // The width given here is the padded one, 1008 for a page of 1001 pixels.
  LayoutImageRecord image{data, bytesPerLine, bytesPerLine * 8, height, dpi};
  const int16_t code = AssignReadingOrder(&image, &run.rect, root, WritingDirectionMode, orderFlag);
  *error = code;
  if (code == kFewerThanTwoRecords) return root;
  if (code != 0) {
    // The code is already in *error; the tree lies in the arena being closed, so null is returned.
    CloseLayoutArena();
    return nullptr;
  }

  // Mode 1, because the boxes now count in image rows while the run tables still need the
  // working-row lookups.
  if (DetachEmbeddedLines(root)) FlattenLineComponents(root, 1);
  PruneEmptyFrameAreas(root);
  NumberAreasInOrder(root);
  AreaRecord* copy = CopyAreaTree(root);
  // Works on the copy, since that is the tree the caller receives.
  EstimateWritingDirections(&image, copy, WritingDirectionMode);
  copy->mark = 0;
  return copy;
}

}  // namespace

AreaRecord* AnalyzeLayout(const uint8_t* data, int16_t width, int16_t height, int16_t x0, int16_t y0, int16_t x1,
                          int16_t y1, int16_t writingMode, int16_t cellMode, int16_t orderFlag, int16_t dpi,
                          int16_t* skewFlag, int32_t arenaBlocks, int16_t* error) {
  *error = kLayoutOk;
  // x1 and y1 name the last pixel, so x1 == width is refused while a rectangle of a single pixel
  // passes.
  if (x0 < 0 || y0 < 0 || x1 >= width || y1 >= height || x0 > x1 || y0 > y1) {
    *error = kLayoutBadRectangle;
    return nullptr;
  }
  if (dpi > 600 || dpi < 75) {
    *error = kLayoutBadResolution;
    return nullptr;
  }
  AreaRecord* result = nullptr;
  // A step that gives up deep inside the run comes back here with its code. That code replaces
  // whatever RunSteps stored in *error, and the partial result is dropped.
  const int16_t failed = AtRecoveryPoint([&] {
    result = RunSteps(data, width, height, x0, y0, x1, y1, writingMode, cellMode, orderFlag, dpi, skewFlag,
                      arenaBlocks, error);
  });
  if (failed != kLayoutOk) {
    *error = failed;
    return nullptr;
  }
  return result;
}

}  // namespace orientocr::layout
