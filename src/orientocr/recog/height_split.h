// The height split: a block whose cells come in two heights (two text lines
// bridged by tall characters) becomes an upper and a lower block.
#pragma once

#include "segmenter.h"

namespace orientocr {

constexpr int kNotSplitByHeight = 31101;
constexpr int kSplitByHeight = 31102;
constexpr int kNoRoomHeightBlock = 702;
constexpr int kNoRoomHeightRow = 703;
constexpr int kNoRoomHeightPiece = 704;

int SplitBlockByHeight(CharacterBlock* block);
int SplitBlockAtCutLines(CharacterBlock* block, int tallLimit, int usualHeight);

}  // namespace orientocr
