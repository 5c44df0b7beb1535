// Components and inner regions found by following contours in the working
// byte image. Tracing writes codes into the image so that later raster
// scans skip what is traced and jump over registered long runs.
#pragma once

#include <cstdint>

#include "component_node.h"
#include "work_arena.h"

namespace orientocr::layout {

// Pixel values of the working image.
enum PixelCode : uint8_t {
  kPixWhite = 0,
  kPixInk = 1,
  kPixInkRunStart = 33,
  kPixInkRunEnd = 17,
  kPixInkBoth = 49,
  kPixInkLongRun = 41,
  kPixWhiteRunStart = 32,
  kPixWhiteRunEnd = 16,
  kPixWhiteBoth = 48,
  kPixWhiteLongRun = 40,
};

// Edge codes of the tracers.
constexpr int kCodeEnd = 16;
constexpr int kCodeStart = 32;
constexpr int kCodeBoth = 48;

// Neighbour directions 1..8 as (column step, row step); rows grow downward.
constexpr int kDirDx[9] = {0, -1, -1, -1, 0, 1, 1, 1, 0};
constexpr int kDirDy[9] = {0, -1, 0, 1, 1, 1, 0, -1, -1};

// Candidate directions after last move d, in order (0 ends a list).
constexpr int kCandidates[9][7] = {
    {0},
    {7, 8, 1, 2, 3, 4, 5},
    {1, 2, 3, 4, 5, 6, 0},
    {1, 2, 3, 4, 5, 6, 7},
    {3, 4, 5, 6, 7, 8, 0},
    {3, 4, 5, 6, 7, 8, 1},
    {5, 6, 7, 8, 1, 2, 0},
    {5, 6, 7, 8, 1, 2, 3},
    {7, 8, 1, 2, 3, 4, 0},
};

// Code given to the pixel being left when the next move is the i-th candidate.
constexpr uint8_t kMoveCodes[9][7] = {
    {0},
    {16, 16, 16, 16, 48, 48, 48},
    {16, 32, 32, 32, 32, 32, 0},
    {0, 32, 32, 32, 32, 32, 48},
    {32, 32, 32, 32, 48, 48, 0},
    {32, 32, 32, 32, 48, 48, 48},
    {32, 16, 16, 16, 16, 16, 0},
    {0, 16, 16, 16, 16, 16, 48},
    {16, 16, 16, 16, 48, 48, 0},
};

// Per working row: the columns pushed by a trace, ends and starts, in push order.
struct RowEdgeEntry {
  int16_t endCount;
  int16_t startCount;
  TempCell* endHead;
  TempCell* endTail;
  TempCell* startHead;
  TempCell* startTail;
};
using RowEdgeLists = RowEdgeEntry*;

// Registered long runs per working row: word 0 the number of pairs, then
// (start, end) pairs.
struct LongRunTable {
  int16_t** rows;
  int16_t rowCount;
  int16_t wordsPerRow;
};

// Allocation of the tracers' tables (bottom stack) and their release.
RowEdgeLists AllocRowEdgeLists(int rows);
void FreeRowEdgeLists(RowEdgeLists lists, int rows);
LongRunTable AllocLongRunTable(int width, int rows);
void FreeLongRunTable(const LongRunTable& table);

void TraceComponentContour(uint8_t** image, int x, int y, ComponentNode* node, LongRunTable* table,
                           RowEdgeLists edges);
int IsIsolatedPixel(uint8_t** image, int x, int y);
int StartPixelHasMoreInk(uint8_t** image, int x, int y, int d);
void PushEdgePoint(int x, int row, int code, RowEdgeLists edges);
// Empties the entries of the rows from..to (clipped to the image).
void ClearEdgeRows(RowEdgeLists edges, int from, int to);
void BuildRunTablesFromEdges(int16_t*** starts, int16_t*** ends, int rows, RowEdgeEntry* firstRow);
int16_t LookupLongRunEnd(int x, int row, const LongRunTable* table);
bool AddLongRun(int start, int end, int row, LongRunTable* table);
void ResetLongRuns(LongRunTable* table, int firstRow, int lastRow);
void RegisterLongInkRuns(ComponentNode* node, LongRunTable* table, uint8_t** image);
void RegisterLongWhiteRuns(InnerRegion* region, LongRunTable* table, uint8_t** image);

int TraceInnerRegion(uint8_t** image, int x, int y, ComponentNode* element, LongRunTable* table,
                     RowEdgeLists edges);
int HasOpenWhiteNeighbour(uint8_t** image, int x, int y, int d);
// One step of the white-contour walk: answers the new direction (d when it
// stays) and moves x, y; *code is the code of the pixel left.
int StepInnerContour(uint8_t** image, int d, int* x, int* y, int* code);

void ComputeInkStatistics(ComponentNode* element, LongRunTable* table, uint8_t** image, int16_t* inkPercent,
                          int16_t* fillPercent, int16_t* longRowPercent, int16_t* meanInkRun10,
                          int16_t* meanGap10, RowEdgeLists edges);
int LabelRegionComponents(ComponentNode* element, uint8_t** image, InnerRegion* region, LongRunTable* table,
                          RowEdgeLists edges);
void LabelInnerRegions(ComponentNode* element, uint8_t** image, LongRunTable* table, RowEdgeLists edges);
int HasWideWhiteBlock(InnerRegion* region);
int TestTextLikeContents(ComponentNode* first, ComponentNode* last, uint8_t** image, int frameHeight,
                         int frameWidth, LongRunTable* table, RowEdgeLists edges);
int ExtractFrameTextCells(ComponentNode* frame, uint8_t** image, LongRunTable* table, RowEdgeLists edges);
void ExpandInnerSubRegions(ComponentNode* element);

}  // namespace orientocr::layout
