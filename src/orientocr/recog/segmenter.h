// The character segmentation engine: cuts one text line of a 1-bit page into
// character blocks and each block into character cells. Everything lives in
// one context block: header, band table and a node area from which blocks
// (downwards from the top) and cells (upwards from the bottom) are carved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "direction_decision.h"
#include "line_bands.h"
#include "segmenter_primitives.h"

namespace orientocr {

constexpr int kMaxBands = 8;
constexpr int kNoRun = 32767;
constexpr int16_t kNoGap = 32767;

enum SegmenterNodeKind : uint8_t { kNodeContext = 1, kNodeBlock = 2, kNodeCell = 3 };

enum SegmenterCode : int {
  SegNullArgument = 8,
  SegNotContext = 10,
  SegBadImage = 11,
  SegImageTooLarge = 12,
  SegBadBox = 13,
  SegBadOption = 14,
  SegBadLength = 16,
  SegContextTooSmall = 17,
  SegAttachNotContext = 20,
  SegNoLine = 21,
  SegAlreadyAttached = 22,
  SegNoBuffer = 23,
  SegBufferTooSmall = 24,
  SegNotAttached = 25,
  SegBadNodeForRemove = 30,
  SegNotBlock = 41,
  SegCutsNoBuffer = 42,
  SegBlockHasNoCells = 43,
  SegBadLink = 51,
  SegNoRoom = 253,
  SegNoBlock = 254,
  SegNoInk = 255,
  SegNoRunPassed = 256,
};

// 24 bytes; a 0 byte takes the default.
struct SegmenterOptions {
  uint8_t direction;
  uint8_t bandMode;
  uint8_t features[7];
  uint8_t cellEntries;
  uint8_t reserved1[6];
  int16_t minCharSize;
  int16_t maxCharSize;
  uint8_t reserved2[4];
};
static_assert(sizeof(SegmenterOptions) == 24);

// L0..L7 in pixels; 0 takes the default.
struct SegmenterLengths {
  int32_t L[8];
};

struct SegmenterBuffer {
  uint8_t* base;
  uint32_t used;
  uint32_t size;
};

struct ScanBand {
  int32_t start;
  int32_t runStart;  // depth across the line from the scan edge; kNoRun when none
  int32_t end;
  int32_t runEnd;
  int32_t projectionOffset;
  int32_t scanPosition;
  uint8_t state;  // 1 active, 0 keeps its run, 2 dropped
  uint8_t copied;
};

struct CharacterCell;
struct SegmenterContext;

struct CharacterBlock {
  uint8_t kind;
  int16_t cellCount;
  int16_t runOrigin;
  int16_t runExtent;
  int16_t alongStart;
  int16_t alongLast;
  int16_t splitMark;
  int16_t S;
  int16_t P;
  int16_t H;
  int16_t spacingMode;
  CharacterCell* firstCell;
  CharacterBlock* next;
  void* previous;  // older block, or the context for the oldest
  int16_t bandFirst[kMaxBands];
  int16_t bandLast[kMaxBands];
};

struct CharacterCell {
  uint8_t kind;
  uint8_t looseBox;
  uint8_t cls;
  uint8_t pitchMark;
  uint8_t gapMark;
  int16_t x, y, width, height;
  int16_t recog[2];  // left alone by the engine
  int16_t extent;
  int16_t gapBefore;
  int16_t centreStep;
  int16_t cutLine;
  uint16_t alternativeLink;
  CharacterCell* next;
  void* previous;  // previous cell, or the block for the first cell
  uint8_t trimmed;
  uint8_t groupLength;
  uint8_t groupMark;
};

enum class ScannerKind : uint8_t { None, Bands, Single, TestOnly };

struct SegmenterContext {
  uint8_t kind;
  uint8_t lineState;  // 1 created, 0 line begun, 2 buffer attached
  uint8_t ownsMemory;
  int8_t bandCount;
  int32_t slope;
  OcrImageDescriptor image;
  LineBox box;
  SegmenterOptions options;
  SegmenterLengths lengths;
  SegmenterBuffer buffer;
  uint8_t* workRow;
  uint8_t* bandRows;
  CharacterBlock* lastBlock;
  ColumnCache* cache;
  uint8_t cacheInitialised;
  uint8_t cacheInUse;
  uint32_t size;
  uint32_t nodeBottom;
  uint32_t nodeTop;
  CharacterBlock* firstBlock;
  ScannerKind scanner;
  int32_t result;
  ScanBand bands[kMaxBands];
  uint8_t estimatorScratch[540];
  uint8_t* nodeArea;  // `size` bytes following the header
};

// Context and line.
uint32_t SegmenterSize(int32_t blocks, int32_t cells, int32_t bands, int32_t entries);
SegmenterContext* CreateSegmenter(uint32_t size);
void DestroySegmenter(SegmenterContext* context);
uint32_t SegmenterWorkSize(const OcrImageDescriptor* image);
int BeginSegmenterLine(SegmenterContext* context, const OcrImageDescriptor* image, const LineBox* box,
                       const SegmenterOptions* options, const SegmenterLengths* lengths);
int AttachSegmenterBuffer(SegmenterContext* context, const SegmenterBuffer* buffer, uint8_t projection);
CharacterBlock* NextCharacterBlock(SegmenterContext* context);
int EndSegmenterLine(SegmenterContext* context);
int GetSegmenterError(const void* node);
int ClearSegmenterError(void* node);
int RestartSegmenterLine(void* node);

// Block and cell lists.
CharacterBlock* OldestBlock(const void* node);
CharacterBlock* NewestBlock(const void* node);
CharacterBlock* NextBlock(const void* node);
CharacterCell* FirstCell(const void* node);
CharacterCell* LastCell(const void* node);
CharacterCell* NextCell(const void* node);
CharacterCell* PreviousCell(const void* node);
CharacterBlock* BlockOfCell(const void* node);
SegmenterContext* ContextOfNode(const void* node);
CharacterBlock* NewBlockAtEnd(SegmenterContext* context);
CharacterBlock* InsertBlockAfter(void* contextOrBlock);
CharacterCell* AppendCell(void* blockOrCell);
CharacterCell* InsertCellAfter(void* blockOrCell);
int LinkBlockAfter(CharacterBlock* block, void* other);
int LinkCellAfter(CharacterCell* cell, void* other);
int RemoveNode(void* node);
void ExchangeBlocks(CharacterBlock* a, CharacterBlock* b);
void SetCellBoxHorizontal(CharacterCell* cell, int x, int y, int width, int height);
void SetCellBoxVertical(CharacterCell* cell, int x, int y, int width, int height);
void RestepNextCell(CharacterCell* cell, int vertical);

// Image search: a coordinate, or -1.
int FirstInkRow(const OcrImageDescriptor& image, int x0, int x1, int y0, int y1);
int LastInkRow(const OcrImageDescriptor& image, int x0, int x1, int yFrom, int yTo);
int FirstInkColumn(const OcrImageDescriptor& image, int y0, int y1, int x0, int x1);
int LastInkColumn(const OcrImageDescriptor& image, int y0, int y1, int xFrom, int xTo);

// Scanning internals, exposed for tests.
int CompareBandRuns(const SegmenterContext* context, int a, int b, int slope);
int ContinueBands(SegmenterContext* context);

// Cells.
CharacterCell* CutBlockIntoCells(CharacterBlock* block, int flag);
int DecideBlockCuts(CharacterBlock* block);

}  // namespace orientocr
