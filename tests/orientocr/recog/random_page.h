// Seeded random 1-bit pages: text lines in both directions, rules, ruled
// grids, framed boxes, blobs and specks, at any size and resolution. The same
// seed always draws the same page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace orientocr::pagegen {

// Each kind is one bit, and RandomPage picks a kind by shifting 1 by 0 to 6. A new kind needs that
// range widened and kAll extended, which also changes the pages that existing seeds draw.
enum Mix : unsigned {
  kText = 0x01,
  kVerticalText = 0x02,
  kRules = 0x04,
  kGrids = 0x08,
  kBlobs = 0x10,
  kSpecks = 0x20,
  kFrames = 0x40,
  kAll = 0x7F,
};

struct Page {
  int width = 0;
  int height = 0;
  int bytesPerLine = 0;
  std::vector<uint8_t> bits;  // bit 7 leftmost, 1 = ink

  // The row size is rounded up to whole bytes, so 100 pixels take 13. The vector starts at zero,
  // which is a blank page, and its size relies on bytesPerLine being declared, and so initialised,
  // before it.
  Page(int w, int h) : width(w), height(h), bytesPerLine((w + 7) / 8), bits(static_cast<size_t>(bytesPerLine) * h) {}
  void Set(int x, int y) {
    // Shapes may run over the edge; the part outside is dropped here instead of writing outside
    // the buffer.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    bits[static_cast<size_t>(y) * bytesPerLine + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  // Both corners are inclusive. Clamping first keeps the loops within the page, and reversed
  // corners draw nothing, so callers with unordered ends must sort them.
  void Fill(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width - 1);
    y1 = std::min(y1, height - 1);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) Set(x, y);
    }
  }
  // The thickness t grows inwards from the inclusive corners.
  void Outline(int x0, int y0, int x1, int y1, int t) {
    Fill(x0, y0, x1, y0 + t - 1);
    Fill(x0, y1 - t + 1, x1, y1);
    Fill(x0, y0, x0 + t - 1, y1);
    Fill(x1 - t + 1, y0, x1, y1);
  }
  void Line(int x0, int y0, int x1, int y1, int t) {
    // Stepping along the longer axis leaves no gaps: from (0,0) to (4,2) there are 5 steps, with y
    // going 0, 0, 1, 1, 2. When both ends coincide n is 0, and the checks below avoid dividing by
    // it.
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= n; ++i) {
      const int x = n ? x0 + (x1 - x0) * i / n : x0, y = n ? y0 + (y1 - y0) * i / n : y0;
      Fill(x, y, x + t - 1, y + t - 1);
    }
  }
  void Ellipse(int cx, int cy, int rx, int ry, bool filled) {
    rx = std::max(rx, 1);
    ry = std::max(ry, 1);
    for (int y = -ry; y <= ry; ++y) {
      for (int x = -rx; x <= rx; ++x) {
        // This is the ellipse equation multiplied by rx² * ry², which avoids fractions. The
        // products need 64 bits: radii of 620 and 877 already give about 3 * 10^11.
        const int64_t v = int64_t{x} * x * ry * ry + int64_t{y} * y * rx * rx;
        const int64_t r = int64_t{rx} * rx * ry * ry;
        // An unfilled ellipse keeps points from 70% of the squared radius outwards, a ring
        // covering roughly the outer sixth of the radius.
        if (v <= r && (filled || v * 10 >= r * 7)) Set(cx + x, cy + y);
      }
    }
  }
};

class Rng {
 public:
  // A xorshift state of zero would stay zero for good; the added constant gives seed 0 a nonzero
  // start.
  explicit Rng(uint32_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<uint32_t>(s_ >> 16);
  }
  // Inclusive range; an empty range answers lo.
  int Range(int lo, int hi) { return hi <= lo ? lo : lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
  // Chance(30) holds for draws 0 to 29. Each call uses up one number, so adding or removing one
  // alters everything drawn after it.
  bool Chance(int percent) { return Range(0, 99) < percent; }

 private:
  uint64_t s_;
};

// One glyph-like shape in the cell (x, y, w, h): bars, strokes, dots and
// small boxes, denser for square (Japanese-like) cells.
inline void DrawGlyph(Page& page, Rng& rng, int x, int y, int w, int h) {
  // Stroke thickness follows the shorter side: a 40 pixel cell gets 3 to 5 pixels, and tiny cells
  // still get 1.
  const int t = std::max(1, std::min(w, h) / rng.Range(7, 12));
  const int strokes = rng.Range(1, w >= h ? 6 : 3);
  for (int i = 0; i < strokes; ++i) {
    switch (rng.Range(0, 5)) {
      case 0: {
        const int yy = y + rng.Range(0, h - t);
        // Each end is trimmed by at most a third, so a bar in a cell 30 wide keeps at least 10
        // pixels.
        page.Fill(x + rng.Range(0, w / 3), yy, x + w - 1 - rng.Range(0, w / 3), yy + t - 1);
        break;
      }
      case 1: {
        const int xx = x + rng.Range(0, w - t);
        page.Fill(xx, y + rng.Range(0, h / 3), xx + t - 1, y + h - 1 - rng.Range(0, h / 3));
        break;
      }
      case 2:
        page.Line(x + rng.Range(0, w - 1), y, x + rng.Range(0, w - 1), y + h - t, t);
        break;
      case 3: {
        const int d = std::max(t, w / 6);
        const int xx = x + rng.Range(0, w - d), yy = y + rng.Range(0, h - d);
        page.Fill(xx, yy, xx + d - 1, yy + d - 1);
        break;
      }
      case 4:
        page.Outline(x + rng.Range(0, w / 4), y + rng.Range(0, h / 4), x + w - 1 - rng.Range(0, w / 4),
                     y + h - 1 - rng.Range(0, h / 4), t);
        break;
      default:
        page.Ellipse(x + w / 2, y + h / 2, w / 2 - rng.Range(0, w / 4), h / 2 - rng.Range(0, h / 4), false);
        break;
    }
  }
}

// A block of text lines in the box; vertical text runs in columns from the right.
inline void DrawTextBlock(Page& page, Rng& rng, int x0, int y0, int x1, int y1, int size, bool vertical) {
  const bool square = rng.Chance(50);
  const int gap = std::max(1, size * rng.Range(10, 40) / 100);
  // The distance between line starts always exceeds the size, so lines don't touch and the loops
  // advance. Size 40 gives 46 to 76.
  const int lead = size + std::max(1, size * rng.Range(15, 90) / 100);
  if (!vertical) {
    // A box smaller than one character, or a reversed one, draws nothing.
    for (int y = y0; y + size <= y1; y += lead) {
      int x = x0;
      // A new end is drawn for each line, up to a third short, giving a ragged margin.
      const int end = x1 - rng.Range(0, (x1 - x0) / 3);
      while (x + size <= end) {
        const int w = square ? size : std::max(1, size * rng.Range(35, 90) / 100);
        const int h = square ? size : (rng.Chance(30) ? size : size * 2 / 3);
        // Lower glyphs are pushed down by size - h so that all stand on the same baseline.
        DrawGlyph(page, rng, x, y + size - h, w, h);
        x += w + gap + (rng.Chance(15) ? size / 2 : 0);
      }
    }
  } else {
    for (int x = x1 - size; x >= x0; x -= lead) {
      int y = y0;
      const int end = y1 - rng.Range(0, (y1 - y0) / 3);
      while (y + size <= end) {
        const int h = square ? size : std::max(1, size * rng.Range(50, 100) / 100);
        DrawGlyph(page, rng, x, y, size, h);
        y += h + gap;
      }
    }
  }
}

inline void RandomBox(Rng& rng, const Page& page, int minSide, int* x0, int* y0, int* x1, int* y1) {
  // The minimum is capped at the page size, so a small page gets a full-width box: width 100 with
  // minimum 120 gives columns 0 to 99.
  const int w = rng.Range(std::min(minSide, page.width), page.width);
  const int h = rng.Range(std::min(minSide, page.height), page.height);
  *x0 = rng.Range(0, page.width - w);
  *y0 = rng.Range(0, page.height - h);
  *x1 = *x0 + w - 1;
  *y1 = *y0 + h - 1;
}

inline Page RandomPage(uint32_t seed, int width, int height, int dpi, unsigned mix) {
  Page page(width, height);
  Rng rng(seed);
  // Character sizes from 6 to 28 points.
  auto charSize = [&] { return std::max(3, dpi * rng.Range(6, 28) / 72); };
  const int64_t inches2 = int64_t{width} * height / (int64_t{dpi} * dpi) + 1;
  // The count grows with the area in square inches: 2480 x 3508 at 300 dpi gives 97, hence 2 + 16
  // = 18 items, and 40 is the ceiling.
  const int items = static_cast<int>(std::min<int64_t>(2 + inches2 / 6, 40));
  for (int i = 0; i < items; ++i) {
    const unsigned kind = 1u << rng.Range(0, 6);
    // A kind outside the mix uses up its turn without a redraw, so narrow mixes give sparser
    // pages, possibly blank ones.
    if (!(mix & kind)) continue;
    int x0, y0, x1, y1;
    switch (kind) {
      case kText:
      case kVerticalText: {
        const int size = charSize();
        RandomBox(rng, page, size * 3, &x0, &y0, &x1, &y1);
        DrawTextBlock(page, rng, x0, y0, x1, y1, size, kind == kVerticalText);
        break;
      }
      case kRules: {
        const int t = rng.Range(1, std::max(1, dpi / 40));
        const int n = rng.Range(1, 6);
        for (int r = 0; r < n; ++r) {
          if (rng.Chance(50)) {
            const int y = rng.Range(0, height - 1), a = rng.Range(0, width - 1), b = rng.Range(0, width - 1);
            // The ends come in either order, and Fill needs them sorted.
            page.Fill(std::min(a, b), y, std::max(a, b), y + t - 1);
          } else {
            const int x = rng.Range(0, width - 1), a = rng.Range(0, height - 1), b = rng.Range(0, height - 1);
            page.Fill(x, std::min(a, b), x + t - 1, std::max(a, b));
          }
        }
        break;
      }
      case kGrids: {
        RandomBox(rng, page, dpi / 4, &x0, &y0, &x1, &y1);
        const int rows = rng.Range(1, 12), cols = rng.Range(1, 8), t = rng.Range(1, std::max(1, dpi / 60));
        const bool text = rng.Chance(70);
        // Counting up to and including rows draws the closing rule as well.
        for (int r = 0; r <= rows; ++r) {
          const int y = y0 + (y1 - y0) * r / rows;
          page.Fill(x0, y, x1, y + t - 1);
        }
        for (int c = 0; c <= cols; ++c) {
          const int x = x0 + (x1 - x0) * c / cols;
          if (rng.Chance(90)) page.Fill(x, y0, x + t - 1, y1);
        }
        if (text) {
          // Text must fit between the rules: with rows 29 pixels high and rules of 2, the size is
          // at most 29 - 4 - 2 = 23. Where even 3 is too large, DrawTextBlock leaves the cell
          // empty.
          const int size = std::max(3, std::min(charSize(), (y1 - y0) / rows - 2 * t - 2));
          for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
              if (!rng.Chance(70)) continue;
              const int cx0 = x0 + (x1 - x0) * c / cols + t + 2, cx1 = x0 + (x1 - x0) * (c + 1) / cols - 2;
              const int cy0 = y0 + (y1 - y0) * r / rows + t + 1, cy1 = y0 + (y1 - y0) * (r + 1) / rows - 1;
              DrawTextBlock(page, rng, cx0, cy0, cx1, cy1, size, false);
            }
          }
        }
        break;
      }
      case kBlobs: {
        const int n = rng.Range(1, 4);
        for (int b = 0; b < n; ++b) {
          const int cx = rng.Range(0, width - 1), cy = rng.Range(0, height - 1);
          const int rx = rng.Range(1, std::max(1, width / 4)), ry = rng.Range(1, std::max(1, height / 4));
          switch (rng.Range(0, 3)) {
            case 0:
              page.Ellipse(cx, cy, rx, ry, true);
              break;
            case 1:
              page.Fill(cx - rx, cy - ry, cx + rx, cy + ry);
              break;
            case 2: {
              // A halftone patch.
              const int step = rng.Range(2, std::max(2, dpi / 25));
              for (int y = cy - ry; y <= cy + ry; y += step) {
                // Odd rows of dots start half a step further right, which staggers the pattern.
                for (int x = cx - rx + (y / step % 2) * step / 2; x <= cx + rx; x += step) page.Set(x, y);
              }
              break;
            }
            default:
              for (int k = 0; k < 6; ++k) {
                page.Line(rng.Range(cx - rx, cx + rx), rng.Range(cy - ry, cy + ry), rng.Range(cx - rx, cx + rx),
                          rng.Range(cy - ry, cy + ry), rng.Range(1, 4));
              }
              break;
          }
        }
        break;
      }
      case kSpecks: {
        // About one speck per 2000 pixels: 6 on a 100 x 100 page, while an A4 page at 300 dpi
        // reaches the cap of 3000.
        const int n = static_cast<int>(std::min<int64_t>(int64_t{width} * height / 2000 + 1, 3000));
        const int d = rng.Range(1, 3);
        for (int s = 0; s < n; ++s) {
          const int x = rng.Range(0, width - 1), y = rng.Range(0, height - 1);
          page.Fill(x, y, x + rng.Range(0, d - 1), y + rng.Range(0, d - 1));
        }
        break;
      }
      // kFrames lands here, being the one kind without a case of its own.
      default: {
        const int size = charSize();
        RandomBox(rng, page, size * 4, &x0, &y0, &x1, &y1);
        const int t = rng.Range(1, std::max(1, dpi / 50));
        page.Outline(x0, y0, x1, y1, t);
        if (rng.Chance(80)) {
          // The inset covers the frame's thickness plus a margin, so the text stays clear of the
          // border.
          const int m = t + std::max(2, size / 3);
          DrawTextBlock(page, rng, x0 + m, y0 + m, x1 - m, y1 - m, size, rng.Chance(30));
        }
        break;
      }
    }
  }
  return page;
}

}  // namespace orientocr::pagegen
