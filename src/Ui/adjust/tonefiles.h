// The two small text formats of the tone tools: curve files (*.crv, the
// control points of the four channels) and histogram-point files (*.hst,
// black, mid and white level of the four channels). Files come from
// outside: a file is read whole into temporaries and checked before any
// value is handed back.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "curvebuilder.h"
#include "win32/types.h"

constexpr int kMaxCurvePoints = 15;

using CurveChannels = std::array<std::vector<CurvePoint>, 4>;  // master, red, green, blue

struct LevelPoints {
  int black = 0;
  int mid = 128;
  int white = 255;
};
using LevelChannels = std::array<LevelPoints, 4>;

// The limits the level markers keep: black 10 below white, mid 5 inside both.
inline bool LevelsInOrder(int black, int mid, int white) {
  return black >= 0 && white <= 255 && white - black >= 10 && mid - black >= 5 && white - mid >= 5;
}

enum class ToneFileRead {
  kOk,
  kNotOpened,  // nothing read, no message
  kInvalid,    // message 1150 shown, nothing changed
};

// A file longer than this is no tone file.
constexpr long kMaxToneFileSize = 64 * 1024;

ToneFileRead ReadCurveFile(const std::string& path, CurveChannels* channels, HWND owner);
ToneFileRead ReadLevelFile(const std::string& path, LevelChannels* channels, HWND owner);
// True when done (a file that cannot be created counts as done after its
// message); false when writing failed, after which the caller deletes the file.
bool WriteCurveFile(const std::string& path, const CurveChannels& channels, HWND owner);
bool WriteLevelFile(const std::string& path, const LevelChannels& channels, HWND owner);
// The text a curve file holds for the channels.
std::string CurveFileText(const CurveChannels& channels);
