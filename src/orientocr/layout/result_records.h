// The area tree flattened into one array of result records for the reading
// order, and the checks and direction pass on it.
#pragma once

#include <cstdint>

#include "area_record.h"
#include "layout_image.h"
#include "layout_types.h"

namespace orientocr::layout {

enum ResultType : uint16_t {
  kResultRoot = 0,
  kResultLine = 1,
  kResultNonText = 22,
  kResultSmallLine = 24,
  kResultVerticalRule = 31,
  kResultHorizontalRule = 32,
  kResultCellGroup = 34,
  kResultAlignedRegion = 35,
  kResultTable = 41,
  kResultMergedLine = 43,
  kResultFigure = 51,
  kResultTextRegion = 52,
  kResultTextInFigure = 53,
  kResultFigureInFigure = 54,
  kResultGroupLine = 81,
  kResultRuledLine = 82,
};

enum ResultCode : int {
  kResultNothingFlattened = 10403,
  kResultArrayFull = 10501,
  kResultNoRecords = 11001,
};

constexpr int16_t kNoPitch = 55;

struct LayoutResultRecord {
  LayoutResultRecord* next;
  AreaRecord* area;
  LayoutResultRecord* firstLine;
  LayoutResultRecord* firstBlock;
  LayoutResultRecord* nextSibling;
  LayoutResultRecord* prevSibling;
  LayoutResultRecord* parent;
  uint16_t lineCount;
  uint16_t lineMark;
  uint16_t type;
  uint16_t serial;
  int16_t left, top, right, bottom;
  int16_t width, height;
  int16_t order;
  int16_t direction;
  int16_t pitch;
  int16_t reserved;
};

inline bool IsLineResult(int type) {
  return type == kResultLine || type == kResultSmallLine || type == kResultGroupLine || type == kResultRuledLine;
}
inline bool IsRuleResult(int type) { return type == kResultVerticalRule || type == kResultHorizontalRule; }
inline bool IsFigureContainer(int type) { return type >= kResultFigure && type <= kResultFigureInFigure; }

// 0 when the rectangle lies in the image, else the number of the first test
// that fails (1..8).
int CheckResultRect(const LayoutImageRecord* image, const LayoutRect* rect);
int CountResultRecords(const AreaRecord* root);
// 0 with the number written, 10501 when the array is full, 10403 when
// nothing below the root gave a record.
int FlattenAreaTree(AreaRecord* root, LayoutResultRecord* records, int capacity, int* count, const LayoutRect* rect);
// 11001 for a count below 1, else 0.
int SetBlockWritingDirections(const LayoutImageRecord* image, LayoutResultRecord* first, int count, int mode);

}  // namespace orientocr::layout
