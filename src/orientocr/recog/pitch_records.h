// Records of the line pitch analysis: kept cells, blocks and the line state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orientocr {

constexpr int kPitchCellsPerBlock = 256;

struct PitchCell {
  int16_t alongStart, acrossStart, alongEnd, acrossEnd;
  int16_t index;
  int16_t shift;
  int16_t type;  // 2 character cell, 3 flat stroke, 4 small mark
};

struct PitchBlock {
  int16_t alongStart, acrossStart, alongEnd, acrossEnd;
  PitchCell* cells;
  int32_t index;
  uint32_t flags;
  int32_t cellCount;
  double meanWidthRatio;
  double dominantWidthRatio;
  int16_t cellTop, cellBottom;
  int16_t topLine;
  uint8_t topClass, topAgreement;
  int16_t bottomLine;
  uint8_t bottomClass, bottomAgreement;
  int16_t pairCount;
  int16_t H;
};

enum PitchBlockFlags : uint32_t {
  kBlockSizeOutside = 0x100,
  kBlockTooThinOrThick = 0x800,
  kBlockTooShortAlong = 0x1000,
  kBlockNoCell = 0x2000,
  kBlockInconsistent = 0x4000,
  kBlockShort = 0x8000,
  kBlockNoPair = 0x40000,
  kBlockFewPairs = 0x80000,
  kBlockNotMeasured = 0x100000,
  kBlockIrregular = 0x200000,
  kBlockRegular = 0x400000,
  kBlockMixed = 0x800000,
  kBlockUnusable = 0x3800,
  kBlockSkipped = 0x7800,
};

struct PitchLine {
  int16_t left, top, right, bottom;
  PitchBlock* blocks;
  int32_t blockCount;
  int32_t usableCount;
  int32_t consistentCount;
  PitchCell* cells;
  int32_t cellTotal;
  double slope;
  uint32_t flags;
  const uint8_t* data;
  int32_t bytesPerLine;
  int32_t rows;  // of the page data points to; its columns are bytesPerLine x 8
  int32_t vertical;
};

}  // namespace orientocr
