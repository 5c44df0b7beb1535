// Binary glyph images rendered with FreeType, cropped to their ink.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "contour_features.h"

namespace dictgen {

struct Glyph {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> ink;  // width x height, 1 = ink
  int at(int y, int x) const { return ink[static_cast<size_t>(y) * width + x]; }
};

struct RenderStyle {
  int pixelSize;     // em size in pixels
  int threshold;     // grey level (0..255) at which a pixel counts as ink
  int embolden;      // outline emboldening in 1/64 pixel
  int shiftX;        // sub-pixel shift in 1/64 pixel
  int shiftY;
};

class FontFace {
 public:
  explicit FontFace(const std::string& path);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;
  bool ok() const { return face_ != nullptr; }
  bool HasGlyph(uint32_t unicode) const;
  // An empty glyph when the font cannot draw the character.
  Glyph Render(uint32_t unicode, const RenderStyle& style) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  void* library_ = nullptr;
  void* face_ = nullptr;
};

// The glyph turned a quarter turn clockwise (as on a page lying turned).
Glyph TurnClockwise(const Glyph& g);
// Flips a few edge pixels (probability per edge pixel = permille / 1000).
void AddEdgeNoise(Glyph* g, int permille, std::mt19937* rng);
// Crops to the ink box; an empty glyph stays empty.
Glyph CropToInk(const Glyph& g);

// A 1-bit page holding just the glyph, packed as the recognizer reads pages.
struct PackedGlyph {
  int bytesPerLine = 0;
  std::vector<uint8_t> rows;
};
PackedGlyph Pack(const Glyph& g);

// The library's own extraction on the glyph; false when it refuses the box.
bool GlyphFeatures(const Glyph& g, orientocr::ContourFeatures* features);

}  // namespace dictgen
