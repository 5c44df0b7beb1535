/*
 * Draws characters as black and white images and prepares them for the recognizer. A font face
 * yields a glyph cropped to its ink, which can then be turned, roughened at its edges or packed
 * into a one-bit page. The feature extraction runs on that packed page, so training samples take
 * the same route as page images. An empty glyph of size 0 x 0 stands for failure throughout, so
 * callers test the size and not an error code.
 */
#include "glyph_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace dictgen {

// A failure leaves face_ null and throws nothing. HasGlyph is then false for every character and
// Render returns empty glyphs.
FontFace::FontFace(const std::string& path) : path_(path) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return;
  library_ = lib;
  FT_Face face = nullptr;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) return;
  face_ = face;
}

FontFace::~FontFace() {
  // The face goes first because closing the library also releases the faces opened from it.
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
  if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool FontFace::HasGlyph(uint32_t unicode) const {
  return face_ != nullptr && FT_Get_Char_Index(static_cast<FT_Face>(face_), unicode) != 0;
}

// Each early return hands back the empty glyph. The outline is emboldened and shifted before
// rasterising, so both take effect at fractions of a pixel.
Glyph FontFace::Render(uint32_t unicode, const RenderStyle& style) const {
  Glyph g;
  if (!HasGlyph(unicode)) return g;
  FT_Face face = static_cast<FT_Face>(face_);
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(style.pixelSize)) != 0) return g;
  // Embedded bitmaps are refused because the steps below need an outline, and hinting is off so
  // that the shape is not fitted to the pixel grid.
  if (FT_Load_Char(face, unicode, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return g;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return g;
  if (style.embolden > 0) FT_Outline_Embolden(&face->glyph->outline, style.embolden);
  FT_Outline_Translate(&face->glyph->outline, style.shiftX, style.shiftY);
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return g;
  const FT_Bitmap& bm = face->glyph->bitmap;
  Glyph full;
  full.width = static_cast<int>(bm.width);
  full.height = static_cast<int>(bm.rows);
  full.ink.assign(static_cast<size_t>(full.width) * full.height, 0);
  for (int y = 0; y < full.height; ++y) {
    // Rows are stepped by the pitch, which may be larger than the width because of padding.
    const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    for (int x = 0; x < full.width; ++x) full.ink[static_cast<size_t>(y) * full.width + x] = row[x] >= style.threshold;
  }
  return CropToInk(full);
}

// The box limits are inclusive, hence the + 1: ink in columns 3 to 7 gives a width of 5. Without
// any ink bottom stays at -1 and the result is empty.
Glyph CropToInk(const Glyph& g) {
  int top = g.height, bottom = -1, left = g.width, right = -1;
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      if (g.at(y, x)) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  Glyph out;
  if (bottom < 0) return out;
  out.width = right - left + 1;
  out.height = bottom - top + 1;
  out.ink.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) out.ink[static_cast<size_t>(y) * out.width + x] = static_cast<uint8_t>(g.at(top + y, left + x));
  }
  return out;
}

// Width and height change places. In an image 3 rows high the old bottom left pixel (2, 0) lands
// at the new top left (0, 0).
Glyph TurnClockwise(const Glyph& g) {
  Glyph out;
  out.width = g.height;
  out.height = g.width;
  out.ink.resize(g.ink.size());
  // New (y, x) shows old (h - 1 - x, y).
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) out.ink[static_cast<size_t>(y) * out.width + x] = static_cast<uint8_t>(g.at(g.height - 1 - x, y));
  }
  return out;
}

// An edge pixel has a neighbour of the other colour among the eight around it, and everything
// outside the image counts as white. The final crop is needed because flips can clear an outer row
// or column.
void AddEdgeNoise(Glyph* g, int permille, std::mt19937* rng) {
  if (g->ink.empty()) return;
  // Edges are judged on this copy, so a pixel already flipped does not turn its neighbours into
  // edges.
  Glyph src = *g;
  for (int y = 0; y < g->height; ++y) {
    for (int x = 0; x < g->width; ++x) {
      const int v = src.at(y, x);
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int yy = y + dy, xx = x + dx;
          const int n = (yy < 0 || yy >= g->height || xx < 0 || xx >= g->width) ? 0 : src.at(yy, xx);
          if (n != v) {
            edge = true;
            break;
          }
        }
      }
      // A random number is drawn for edge pixels alone, so the sequence taken from rng depends on
      // the shape of the glyph.
      if (edge && static_cast<int>((*rng)() % 1000) < permille) g->ink[static_cast<size_t>(y) * g->width + x] = static_cast<uint8_t>(!v);
    }
  }
  *g = CropToInk(*g);
}

// The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1. Rows are padded
// to whole bytes, so 9 pixels take 2 bytes, and an empty glyph still gets one white byte.
PackedGlyph Pack(const Glyph& g) {
  PackedGlyph p;
  p.bytesPerLine = (g.width + 7) / 8;
  if (p.bytesPerLine == 0) p.bytesPerLine = 1;
  p.rows.assign(static_cast<size_t>(p.bytesPerLine) * std::max(g.height, 1), 0);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      if (g.at(y, x)) p.rows[static_cast<size_t>(y) * p.bytesPerLine + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return p;
}

// Empty glyphs are refused before packing. Otherwise the box passed on covers the whole packed
// image, and a return of 0 from the extraction means success.
bool GlyphFeatures(const Glyph& g, orientocr::ContourFeatures* features) {
  if (g.width <= 0 || g.height <= 0) return false;
  const PackedGlyph p = Pack(g);
  return orientocr::ExtractAlnumFeatures(p.rows.data(), p.bytesPerLine, g.height, 0, g.width, features) == 0;
}

}  // namespace dictgen
