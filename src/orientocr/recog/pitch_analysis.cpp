/*
 * Judges the character pitch of one text line and returns a small result code.
 * AnalyzeLinePitchCore has the segmenter cut the box into blocks and cells, copies them into
 * along/across records and runs RunPitchChain: pick blocks of similar size, take out skew, measure
 * widths, count stroke crossings, then decide by cell offsets or by profiles. Steps add bits to
 * the line flags and may end the chain early; PitchResultCode turns the bits into the code.
 * Histogram storage and the output list are shared state, so only one analysis may run at a time.
 */
#include "pitch_analysis.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "line_alignment.h"
#include "segmenter.h"
#include "smoothed_histogram.h"

namespace orientocr {
namespace {

// These bits share one word with the verdict that RunPitchChain ORs in and PitchResultCode tests
// from 0x20000 upwards, so new ones must not overlap it.
constexpr uint32_t kLineNoConsistent = 0x1;
constexpr uint32_t kLineSomeUnusable = 0x2;
constexpr uint32_t kLineSomeInconsistent = 0x4;
constexpr uint32_t kLineOneConsistent = 0x8;
constexpr uint32_t kLineNoWidths = 0x20;
constexpr uint32_t kLineFewWidths = 0x40;
constexpr uint32_t kLineWide = 0x80;
constexpr uint32_t kLineByOffsets = 0x100;
constexpr uint32_t kLineByProfiles = 0x200;
constexpr uint32_t kLineComplex = 0x400;
constexpr uint32_t kLineComplexInconsistent = 0x800;
constexpr uint32_t kLineNoComplex = 0x1000;

// Blocks point into cells and the line points into blocks, so neither vector may grow once those
// pointers are set.
struct Analysis {
  const OcrImageDescriptor* image;
  LineBox* box;
  int vertical;
  std::vector<PitchBlock> blocks;
  std::vector<PitchCell> cells;
  int cellTotal = 0;
  PitchLine line{};
  PitchBox* out = nullptr;
  int capacity = 0;
  int written = 0;
};

int AlongExtent(const PitchBlock& b) { return b.alongEnd - b.alongStart + 1; }
int AcrossExtent(const PitchBlock& b) { return b.acrossEnd - b.acrossStart + 1; }

// Copies the cells of a block in along/across terms and sorts them by shape. Type 2 is an ordinary
// cell, 3 one that is thin across the line, 4 a small compact mark. With an across extent of 40
// the limits are b = 3, c = 13 and m = 5: a cell 20 along and 4 across becomes type 3, a 5 by 5
// dot type 4.
void FillCellRecords(const CharacterBlock* source, PitchBlock& block, std::vector<PitchCell>& store, int vertical) {
  int a = AcrossExtent(block);
  int b = a / 10 > 2 ? 3 : a / 10;
  int c = a / 3 > 4 ? a / 3 : 4;
  int m = a / 8 > 2 ? a / 8 : 2;
  int index = 0;
  for (const CharacterCell* cell = FirstCell(source); cell && block.cellCount < kPitchCellsPerBlock;
       cell = NextCell(cell), ++index) {
    int w = cell->width, h = cell->height;
    if ((w < b && h < b) || (w <= 3 && h <= 3 && (w == 1 || h == 1))) continue;
    int along = vertical ? h : w;
    int g = vertical ? w : h;
    int16_t type;
    if (g > c || along > c) {
      type = 2;
    } else {
      // A small mark leaves type 4 only when it is clearly elongated along the line: more than 1.5
      // times its across size, or twice if it is no longer than 15 percent of the block's across
      // extent.
      int k = 15 * a < 100 * along ? 3 : 4;
      type = k * g < 2 * along ? 2 : 4;
    }
    if (type == 2 && g <= m) type = 3;
    PitchCell p{};
    if (vertical) {
      p = PitchCell{cell->y, cell->x, static_cast<int16_t>(cell->y + h - 1), static_cast<int16_t>(cell->x + w - 1),
                    static_cast<int16_t>(index), 0, type};
    } else {
      p = PitchCell{cell->x, cell->y, static_cast<int16_t>(cell->x + w - 1), static_cast<int16_t>(cell->y + h - 1),
                    static_cast<int16_t>(index), 0, type};
    }
    store.push_back(p);
    ++block.cellCount;
  }
}

// Accepts across extents of 12 to 640 pixels, and along extents of at least 12 pixels and 6
// percent of the across extent.
void CheckBlockShape(PitchBlock& b) {
  b.flags = 0;
  if (b.cellCount == 0) {
    b.flags |= kBlockNoCell;
    return;
  }
  int across = AcrossExtent(b), along = AlongExtent(b);
  if (across <= 11 || across >= 641) b.flags |= kBlockTooThinOrThick;
  if (along <= 11 || along * 100 < 6 * across) b.flags |= kBlockTooShortAlong;
}

bool Usable(const PitchBlock& b) { return (b.flags & kBlockUnusable) == 0; }
bool Sound(const PitchBlock& b) { return (b.flags & kBlockSkipped) == 0; }

// Marks the blocks whose across extent departs from the dominant one. Returns 0 to go on, 1 when
// no block is consistent and -1 on a histogram failure. A single usable block has nothing to be
// compared with and counts as consistent.
int SelectConsistentBlocks(Analysis& an) {
  PitchLine& line = an.line;
  int n = static_cast<int>(an.blocks.size());
  int usable = 0, consistent = 0;
  if (n == 1) {
    CheckBlockShape(an.blocks[0]);
    usable = consistent = Usable(an.blocks[0]) ? 1 : 0;
  } else {
    std::vector<int32_t> extents;
    int64_t alongSum = 0;
    for (PitchBlock& b : an.blocks) {
      CheckBlockShape(b);
      if (!Usable(b)) continue;
      extents.push_back(AcrossExtent(b));
      alongSum += AlongExtent(b);
    }
    usable = static_cast<int>(extents.size());
    if (usable == 1) {
      consistent = 1;
    } else if (usable > 1) {
      int built = BuildHistogram(extents.data(), usable, 640, 2.5, 0.5, 0, 1.5);
      if (built < 0) return -1;
      HistogramPeak peak{};
      int e;
      // FindPeaks reads the histogram that BuildHistogram has just left in the attached storage;
      // without a peak the mean extent stands in.
      if (built > 0 && FindPeaks(&peak, 1) > 0) {
        e = peak.position;
      } else {
        int64_t sum = 0;
        for (int v : extents) sum += v;
        e = static_cast<int>(sum / usable);
      }
      int meanAlong = static_cast<int>(alongSum / usable);
      if (e > 11 && e <= 640 && meanAlong > 11) {
        for (PitchBlock& b : an.blocks) {
          if (!Usable(b)) continue;
          int across = AcrossExtent(b) * 100;
          // For e = 40, extents of 24 to 50 avoid the size flag and 16 to 64 keep the block
          // consistent.
          if (across < 60 * e || across > 125 * e) b.flags |= kBlockSizeOutside;
          if (across < 40 * e || across > 160 * e) b.flags |= kBlockInconsistent;
          if (AlongExtent(b) * 100 < 25 * meanAlong) b.flags |= kBlockShort;
          if (!(b.flags & kBlockInconsistent)) ++consistent;
        }
      }
    }
  }
  if (usable != n) line.flags |= kLineSomeUnusable;
  if (consistent != usable) line.flags |= kLineSomeInconsistent;
  line.usableCount = usable;
  line.consistentCount = consistent;
  if (consistent <= 0) {
    line.flags |= kLineNoConsistent;
    return 1;
  }
  if (consistent == 1) line.flags |= kLineOneConsistent;
  return 0;
}

double FitSlope(const std::vector<std::pair<int, int>>& points) {
  if (points.size() < 16) return 0;
  double mx = 0, my = 0;
  for (auto& p : points) {
    mx += p.first;
    my += p.second;
  }
  mx /= points.size();
  my /= points.size();
  double sxy = 0, sxx = 0;
  for (auto& p : points) {
    sxy += (p.first - mx) * (p.second - my);
    sxx += (p.first - mx) * (p.first - mx);
  }
  return sxx > 0 ? sxy / sxx : 0;
}

void CorrectLineSkew(Analysis& an) {
  double slope = 0;
  if (an.cellTotal >= 16) {
    std::vector<std::pair<int, int>> top, bottom;
    for (PitchBlock& b : an.blocks) {
      if (!Sound(b)) continue;
      int half = AcrossExtent(b) / 2;
      for (int i = 0; i < b.cellCount; ++i) {
        const PitchCell& c = b.cells[i];
        // Both distances are measured inward from the block's edges, so on a drifting line they
        // change in opposite directions; that is why the bottom slope is negated below.
        int t = c.acrossStart - b.acrossStart;
        int u = b.acrossEnd - c.acrossEnd;
        if (c.type == 2 && t < half) top.emplace_back(c.alongStart, t);
        if (u < half) bottom.emplace_back(c.alongStart, u);
      }
    }
    double sTop = FitSlope(top);
    double d = -FitSlope(bottom);
    // Top and bottom have to lean the same way, and the smaller slope is used.
    if (sTop * d > 0) slope = std::fabs(sTop) < std::fabs(d) ? sTop : d;
  }
  int L = an.box->width;
  int O = an.box->left;
  if (std::fabs(slope) < 0.05 && std::fabs(slope) * L > 1) {
    int A = slope >= 0 ? static_cast<int>(std::trunc(slope * L)) : 0;
    for (PitchBlock& b : an.blocks) {
      for (int i = 0; i < b.cellCount; ++i) {
        PitchCell& c = b.cells[i];
        int shift = A - static_cast<int>(std::trunc(slope * (c.alongStart - O)));
        c.acrossStart = static_cast<int16_t>(c.acrossStart + shift);
        c.acrossEnd = static_cast<int16_t>(c.acrossEnd + shift);
        // Kept so that TestCrossings and EmitPitchBoxes can return to page coordinates.
        c.shift = static_cast<int16_t>(shift);
      }
    }
  } else {
    slope = 0;
  }
  an.line.slope = slope;
}

// values must not be empty, as the fallback divides by their number. The range of 150 covers three
// block heights, since ClassifyWidths passes fiftieths of H.
int PeakOf(std::vector<int32_t>& values) {
  int built = BuildHistogram(values.data(), static_cast<int>(values.size()), 150, 2.0, 0, 0, 0);
  if (built < 0) return -1;
  if (built == 0) {
    // Every value is beyond the histogram's range: take their mean.
    int64_t sum = 0;
    for (int v : values) sum += v;
    return static_cast<int>(sum / static_cast<int64_t>(values.size()));
  }
  HistogramPeak peak{};
  FindPeaks(&peak, 1);
  return peak.position;
}

// Measures cell widths relative to the block height and chooses how the line is decided. Returns 1
// when the line is settled as wide, 0 to go on and -1 on failure.
int ClassifyWidths(Analysis& an) {
  int wide = 0, narrow = 0, unmeasured = 0, broad = 0, slim = 0;
  for (PitchBlock& b : an.blocks) {
    if (!Sound(b)) continue;
    int top = b.acrossEnd, bottom = b.acrossStart;
    for (int i = 0; i < b.cellCount; ++i) {
      if (b.cells[i].acrossStart < top) top = b.cells[i].acrossStart;
      if (b.cells[i].acrossEnd > bottom) bottom = b.cells[i].acrossEnd;
    }
    b.cellTop = static_cast<int16_t>(top);
    b.cellBottom = static_cast<int16_t>(bottom);
    int H = bottom - top + 1;
    b.H = static_cast<int16_t>(H);
    if (H <= 11 || H > 480) {
      b.flags |= kBlockUnusable;
      ++unmeasured;
      continue;
    }
    std::vector<int32_t> widths, pitches, gaps;
    for (int i = 0; i + 1 < b.cellCount; ++i) {
      const PitchCell& c = b.cells[i];
      const PitchCell& n = b.cells[i + 1];
      if (c.type != 2) continue;
      // All three lists are in fiftieths of H. With H = 40, a cell from 100 to 135 and the next
      // from 140, the width is 45, the pitch 51 and the gap 7; pitch less gap, 44 * 0.02 = 0.88,
      // is the kind of figure the dominant ratio holds.
      widths.push_back((c.alongEnd - c.alongStart + 1) * 50 / H);
      if (n.type == 2) {
        pitches.push_back((n.alongStart - c.alongStart + 1) * 50 / H);
        gaps.push_back((n.alongStart - c.alongEnd + 1) * 50 / H);
      }
    }
    b.pairCount = static_cast<int16_t>(pitches.size());
    double mean = 0;
    if (!widths.empty()) {
      int64_t sum = 0;
      for (int v : widths) sum += v;
      mean = static_cast<double>(sum) / widths.size() * 0.02;
    }
    bool measured = false;
    if (pitches.empty()) {
      b.meanWidthRatio = b.dominantWidthRatio = 0;
      b.flags |= kBlockNoPair;
    } else {
      b.meanWidthRatio = mean;
      // Up to three pairs are too few for histogram peaks, so the mean stands in and the block
      // counts as unmeasured.
      if (pitches.size() <= 3) {
        b.dominantWidthRatio = mean;
        b.flags |= kBlockFewPairs;
      } else {
        int g = PeakOf(gaps);
        int p = PeakOf(pitches);
        if (g < 0 || p < 0) return -1;
        b.dominantWidthRatio = (p - g) * 0.02;
        measured = true;
      }
    }
    if (measured) {
      if (b.dominantWidthRatio > 0.65) {
        ++wide;
      } else {
        ++narrow;
      }
    } else {
      ++unmeasured;
    }
    if (b.pairCount > 0 && b.meanWidthRatio > 0.9) {
      ++broad;
    } else {
      ++slim;
    }
  }
  PitchLine& line = an.line;
  if (wide + narrow == 0) {
    line.flags |= kLineNoWidths;
    return 0;
  }
  bool few = wide + narrow < 4;
  if (few) line.flags |= kLineFewWidths;
  // Profiles are chosen when over 30 percent of the blocks with a valid height have a mean width
  // above 0.9 of it. Otherwise more than half of the blocks, unmeasured ones included, have to be
  // wide, with at least four measured, to settle the line here.
  if (broad + slim > 0 && broad * 100 > 30 * (broad + slim)) {
    line.flags |= kLineByProfiles;
  } else if (wide * 100 > 50 * (unmeasured + narrow + wide) && !few) {
    line.flags |= kLineWide;
    return 1;
  } else {
    line.flags |= kLineByOffsets;
  }
  return 0;
}

bool Ink(const OcrImageDescriptor& im, int x, int y) {
  if (x < 0 || y < 0 || x >= im.bytesPerLine * 8 || y >= im.height) return false;
  return (im.data[static_cast<size_t>(y) * im.bytesPerLine + x / 8] >> (7 - (x & 7))) & 1;
}

// Runs met by a scan across a cell, in pixel pairs; stops early above 4.
int CountCrossings(const OcrImageDescriptor& im, int x0, int y0, int x1, int y1, bool vertical) {
  int most = 0;
  if (!vertical) {
    for (int x = x0 & ~1; x <= x1; x += 2) {
      auto in = [&](int px, int py) { return px >= x0 && px <= x1 && Ink(im, px, py); };
      int runs = 0;
      bool open = false;
      for (int y = y0; y <= y1; ++y) {
        bool a = in(x, y), b = in(x + 1, y);
        // A run opens only on two inked pixels and closes only on two blank ones, so a speck or
        // gap one pixel wide does not change the count.
        if (!open && a && b) {
          open = true;
          ++runs;
        } else if (open && !a && !b) {
          open = false;
        }
      }
      if (runs > 4) return runs;
      if (runs > most) most = runs;
    }
    return most;
  }
  for (int y = y0; y + 1 <= y1; y += 2) {
    int runs = 0;
    bool open = false;
    for (int x = x0; x <= x1; ++x) {
      bool a = Ink(im, x, y), b = Ink(im, x, y + 1);
      if (!open && a && b) {
        open = true;
        ++runs;
      } else if (open && !a && !b) {
        open = false;
      }
    }
    if (runs > 4) return runs;
    if (runs > most) most = runs;
  }
  return most;
}

// Looks for cells with more than four ink runs across. One in a consistent block ends the chain
// with return 1; one in an inconsistent block is only noted in the flags.
int TestCrossings(Analysis& an) {
  bool anyComplex = false;
  for (PitchBlock& b : an.blocks) {
    if (b.flags & kBlockUnusable) continue;
    bool complex = false;
    for (int i = 0; i < b.cellCount && !complex; ++i) {
      const PitchCell& c = b.cells[i];
      if (c.type != 2 && c.type != 3) continue;
      int a0 = c.acrossStart - c.shift, a1 = c.acrossEnd - c.shift;
      int n = an.vertical ? CountCrossings(*an.image, a0, c.alongStart, a1, c.alongEnd, true)
                          : CountCrossings(*an.image, c.alongStart, a0, c.alongEnd, a1, false);
      if (n > 4) complex = true;
    }
    if (complex) {
      if (!(b.flags & kBlockInconsistent)) {
        an.line.flags |= kLineComplex;
        return 1;
      }
      anyComplex = true;
    }
  }
  an.line.flags |= anyComplex ? kLineComplexInconsistent : kLineNoComplex;
  return 0;
}

// Steps A to E; -1 on failure.
int RunPitchChain(Analysis& an) {
  int r = SelectConsistentBlocks(an);
  // A positive return means the flags already hold the answer, so the chain stops without being a
  // failure.
  if (r != 0) return r < 0 ? -1 : 0;
  CorrectLineSkew(an);
  r = ClassifyWidths(an);
  if (r != 0) return r < 0 ? -1 : 0;
  if (TestCrossings(an) != 0) return 0;
  an.line.blocks = an.blocks.data();
  an.line.blockCount = static_cast<int32_t>(an.blocks.size());
  an.line.data = an.image->data;
  an.line.bytesPerLine = an.image->bytesPerLine;
  an.line.rows = an.image->height;
  an.line.vertical = an.vertical;
  int64_t verdict = (an.line.flags & kLineByProfiles) ? DecideByProfiles(an.line) : DecideByCellOffsets(an.line);
  if (verdict < 0) return -1;
  an.line.flags |= static_cast<uint32_t>(verdict);
  return 0;
}

void EmitPitchBoxes(Analysis& an) {
  for (PitchBlock& b : an.blocks) {
    if (!(b.flags & kBlockRegular)) continue;
    for (int i = 0; i < b.cellCount; ++i) {
      const PitchCell& c = b.cells[i];
      int along = c.alongEnd - c.alongStart + 1;
      int across = c.acrossEnd - c.acrossStart + 1;
      // Cells at least twice as long as the distance between the block's two lines are left out.
      // With no list the capacity is 0, and the first candidate ends the loop.
      if (c.type != 2 || along >= 2 * (b.bottomLine - b.topLine)) continue;
      if (an.written >= an.capacity) return;
      PitchBox box = an.vertical ? PitchBox{c.acrossStart - c.shift, c.alongStart, across, along}
                                 : PitchBox{c.alongStart, c.acrossStart - c.shift, along, across};
      an.out[an.written++] = box;
    }
  }
}

// Cuts leading blocks that were flagged bad off the box. With top 100, height 200 and the first
// good block at row 130, the box becomes top 130, height 170. Nothing changes when that block is
// the first or last, or when all are bad.
void TrimLineBox(Analysis& an) {
  const uint32_t bad = kBlockUnusable | kBlockInconsistent | kBlockShort;
  int n = static_cast<int>(an.blocks.size());
  for (int i = 0; i < n; ++i) {
    if (an.blocks[i].flags & bad) continue;
    if (i == 0 || i == n - 1) return;
    const PitchBlock& b = an.blocks[i];
    if (an.vertical) {
      an.box->width = b.acrossEnd - an.box->left + 1;
    } else {
      int bottom = an.box->top + an.box->height - 1;
      an.box->top = b.acrossStart;
      an.box->height = bottom - b.acrossStart + 1;
    }
    return;
  }
}

// These carry the caller's list to AnalyzeLinePitchCore, which has no parameter for it; a direct
// call to the core finds null and 0 and emits nothing.
PitchBox* g_boxes = nullptr;
int g_capacity = 0;
int g_written = 0;

}  // namespace

int CheckPitchAnalysisInput(const OcrImageDescriptor* im, const LineBox* box) {
  // Block and cell coordinates are stored as int16_t, hence the limits of 32767.
  if (im == nullptr || im->data == nullptr || im->bytesPerLine <= 0 || im->width <= 0 || im->height <= 0 ||
      im->width > im->bytesPerLine * 8 || im->dpi <= 0 || im->bytesPerLine * 8 > 32767 || im->height > 32767) {
    return 0;
  }
  if (box == nullptr || box->left < 0 || box->top < 0 || box->width <= 0 || box->height <= 0) return 0;
  if (box->left + box->width > im->width || box->top + box->height > im->height) return 0;
  return 1;
}

// Order matters: no consistent block beats wide or complex, and both beat the verdict. The bits
// 0x20000, 0x100000 and 0x2 together give 1 + 8 + 16 = 25.
int32_t PitchResultCode(uint32_t flags) {
  if (flags & kLineNoConsistent) return 0;
  if (flags & (kLineWide | kLineComplex)) return 5;
  int32_t code = (flags & 0x20000) ? 1 : (flags & 0x40000) ? 2 : 3;
  if (flags & 0x100000) code += 8;
  if (flags & (kLineSomeUnusable | kLineSomeInconsistent)) code += 16;
  return code;
}

int32_t AnalyzeLinePitchCore(const OcrImageDescriptor* image, LineBox* box, int vertical) {
  if (!CheckPitchAnalysisInput(image, box)) return kPitchInputRejected;
  SegmenterContext* context = CreateSegmenter(SegmenterSize(-1, -1, -1, 0));
  if (context == nullptr) return kPitchInputRejected;
  uint32_t workSize = SegmenterWorkSize(image);
  uint8_t* work = workSize ? static_cast<uint8_t*>(std::malloc(workSize)) : nullptr;
  if (work == nullptr) {
    DestroySegmenter(context);
    return kPitchInputRejected;
  }
  bool failed = false;
  int32_t result = 0;
  SegmenterOptions options{};
  options.direction = static_cast<uint8_t>(vertical);
  int bands = box->width / 250;
  options.bandMode = static_cast<uint8_t>(bands < 1 ? 1 : bands > 6 ? 6 : bands);
  SegmenterLengths lengths{};
  SegmenterBuffer buffer{work, 0, workSize};
  if (BeginSegmenterLine(context, image, box, &options, &lengths) != 0 ||
      AttachSegmenterBuffer(context, &buffer, 1) != 0) {
    failed = true;
  }
  int blockCount = 0, cellCount = 0;
  while (!failed) {
    CharacterBlock* block = NextCharacterBlock(context);
    if (block == nullptr) break;
    if (CutBlockIntoCells(block, 0) != nullptr) {
      ++blockCount;
      // Capped as in FillCellRecords, so the later reserve holds every record.
      cellCount += block->cellCount < kPitchCellsPerBlock ? block->cellCount : kPitchCellsPerBlock;
    } else {
      int e = GetSegmenterError(context);
      // These two errors only leave this block out; others end the analysis.
      if (e != SegNoRunPassed && e != SegNoBlock) failed = true;
    }
  }
  if (!failed && blockCount > 0 && cellCount > 0) {
    Analysis an;
    an.image = image;
    an.box = box;
    an.vertical = vertical;
    an.out = g_boxes;
    an.capacity = g_capacity;
    int S = box->width > box->height ? box->width : box->height;
    int B = S > 300 ? S : 300;
    std::vector<double> bins(static_cast<size_t>(B));
    std::vector<uint8_t> marks(static_cast<size_t>(B));
    AttachHistogramStorage(bins.data(), marks.data(), B);
    an.cells.reserve(static_cast<size_t>(cellCount));
    an.cellTotal = cellCount;
    int taken = 0;
    std::vector<int> firstCell;
    for (CharacterBlock* block = OldestBlock(context); block && taken < blockCount; block = NextBlock(block)) {
      if (FirstCell(block) == nullptr) continue;
      PitchBlock pb{};
      pb.index = taken++;
      if (vertical) {
        pb.acrossStart = static_cast<int16_t>(block->runOrigin - block->runExtent + 1);
        pb.acrossEnd = block->runOrigin;
      } else {
        pb.acrossStart = block->runOrigin;
        pb.acrossEnd = static_cast<int16_t>(block->runOrigin + block->runExtent - 1);
      }
      // An index is kept because the pointers are set only after the last cell has been stored.
      firstCell.push_back(static_cast<int>(an.cells.size()));
      FillCellRecords(block, pb, an.cells, vertical);
      an.blocks.push_back(pb);
    }
    for (size_t i = 0; i < an.blocks.size(); ++i) {
      PitchBlock& pb = an.blocks[i];
      pb.cells = an.cells.data() + firstCell[i];
      if (pb.cellCount > 0) {
        pb.alongStart = pb.cells[0].alongStart;
        pb.alongEnd = pb.cells[pb.cellCount - 1].alongEnd;
      }
    }
    if (RunPitchChain(an) != 0) {
      failed = true;
    } else {
      EmitPitchBoxes(an);
      TrimLineBox(an);
      result = PitchResultCode(an.line.flags);
      g_written = an.written;
    }
    // bins and marks are about to go out of scope, so the histogram must let go of them.
    AttachHistogramStorage(nullptr, nullptr, 0);
  }
  if (EndSegmenterLine(context) != 0) failed = true;
  std::free(work);
  DestroySegmenter(context);
  return failed ? -1 : result;
}

// count holds the capacity on entry and the number of boxes written on return, 0 after a failure;
// without a usable list it is left alone.
int32_t AnalyzeLinePitch(const OcrImageDescriptor* image, LineBox* box, int vertical, PitchBox* boxes, int* count) {
  g_written = 0;
  bool list = boxes != nullptr && count != nullptr && *count > 0;
  g_boxes = list ? boxes : nullptr;
  g_capacity = list ? *count : 0;
  int32_t r = AnalyzeLinePitchCore(image, box, vertical);
  if (list) *count = g_written;
  g_boxes = nullptr;
  g_capacity = 0;
  return r;
}

}  // namespace orientocr
