// Engine-wide values of the layout analysis: option word, modes, error codes,
// the error exit, the inch-based lengths and the per-run state.
#pragma once

#include <cstdint>
#include <source_location>

namespace orientocr::layout {

// Bits of the option word.
enum LayoutOptionBits : uint32_t {
  kOptExtraRegionTests = 0x10,
  kOptExtraGridTests = 0x20,
  kOptAlternativeBranches = 0x40,
  kOptFramedBoxes = 0x100,
  kOptCutFramedBoxes = 0x200,
  kOptSkipCellFills = 0x400,
  kOptCellLineSegments = 0x800,
  kOptTableCellRegroup = 0x1000,
  kOptStopAfterComponents = 0x10000,
  kOptExtraTextSteps = 0x20000,
  kOptStopAfterRegions = 0x40000,
};

// Error codes written through the caller's error pointer.
enum LayoutErrorCode : int16_t {
  kLayoutOk = 0,
  kLayoutBadRectangle = 1,
  kLayoutNoMemory = 2,
  kLayoutArenaExhausted = 3,
  kLayoutTopFreeOrder = 5,
  kLayoutBottomFreeOrder = 6,
  kLayoutBadResolution = 9,
};

// Writing-direction modes.
enum WritingDirectionModeValue : int16_t {
  kWritingHorizontal = 0,
  kWritingVertical = 1,
  kWritingAutomatic = 2,
  kWritingDecidedForPage = 3,
};

// Module-level words that outlive a run. One run at a time per process.
extern uint32_t LayoutOptions;
extern int16_t WritingDirectionMode;
extern int16_t CellLayoutMode;

inline bool HasOption(uint32_t bit) { return (LayoutOptions & bit) != 0; }

// The engine's error exit. It never crosses the module boundary: the entry
// catches it, releases the arena and answers the code. Not derived from
// std::exception so that no catch of standard errors swallows it.
struct LayoutFailure {
  int16_t code;
  const char* file;
  uint32_t line;
};

[[noreturn]] void LayoutFail(int code, std::source_location where = std::source_location::current());

// Lengths in working pixels derived from the resolution and the reduction
// factor, plus the page's character sizes set by the component stage.
struct LayoutParams {
  int16_t factor;
  int16_t dpi;
  int16_t L1;
  int16_t L15;
  int16_t L24t;
  int16_t L24;
  int16_t L6t;
  int16_t L6;
  int16_t L12;
  int16_t L4;
  int16_t L3;
  int16_t L2;
  int16_t L64;
  // Standard character size S and its multiples.
  int16_t StdCharSize;
  int16_t StdCharSize15;
  int16_t StdCharSize2;
  int16_t StdCharSize3;
  int16_t StdCharSize4;
  // Page means of character height and width, tenths of a pixel.
  int16_t AvgHeightT;
  int16_t AvgWidthT;
  int16_t PageCharCount;
};

// The caller's page (1 bit per pixel, bit 7 leftmost, 1 = ink).
struct PageImage {
  const uint8_t* data;
  int32_t bytesPerLine;
  int32_t height;
  int32_t dpi;
};

// The analysed part of the page.
struct LayoutRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// The byte-per-pixel image the engine works on.
struct WorkingImage {
  int16_t originX;
  int16_t originY;
  int16_t width;   // W
  int16_t height;  // H
  uint8_t** rows;  // H rows of W + 1 bytes
};

// Working rows and columns back to page rows and columns.
struct CoordinateMaps {
  int16_t* colFirst;  // W + 1 entries
  int16_t* colLast;
  int16_t* rowFirst;  // H entries
  int16_t* rowLast;
};

// An isolated ink pixel erased by the page labelling.
struct ErasedDot {
  int16_t x;
  int16_t y;
  ErasedDot* next;
};

struct ComponentNode;

// Everything that belongs to one run; reset at the start of every run.
struct LayoutRun {
  PageImage page;
  LayoutRect rect;
  LayoutParams params;
  WorkingImage image;
  CoordinateMaps maps;
  ComponentNode* PageNode;
  ErasedDot* ErasedDots;  // raster order
  ErasedDot* ErasedDotsTail;
};

extern LayoutRun CurrentRun;

// Shorthand for the lengths of the current run.
inline const LayoutParams& Params() { return CurrentRun.params; }

// Clears the per-run state (the option word and the modes stay).
void ResetLayoutRun();

}  // namespace orientocr::layout
