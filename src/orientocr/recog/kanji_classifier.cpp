/*
 * Matches one character box against a dictionary of class templates in four orientations. The
 * pixels are read once into contour features; for each orientation these are projected to a short
 * vector, reduced to a signature, used to pick candidate classes and compared with their
 * templates, then turned a quarter for the next round. The steps pass their results through the
 * shared g_buffers and g_query, so they must run in that order, after AllocKanjiClassifier, and
 * for one character at a time.
 */
#include "kanji_classifier.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "checked_reads.h"
#include "template_matching.h"

namespace orientocr {

namespace {

constexpr int kGridSide = kKanjiMaxBoxSide + 3;  // border and one spare row and column

// Written by the projection and read by the signature and matching steps, through
// g_kanji.projectedQuery.
int16_t g_query[24];

KanjiDictionary g_kanji = {
    {}, 1, kKanjiClassCount, 0, kKanjiClassCount, kKanjiSignatureMasks, kKanjiMean, kKanjiProjection,
    kKanjiClassCodes, kKanjiTemplates, g_query, kKanjiCategory, kKanjiExtensionCategory};

struct KanjiBuffers {
  ContourFeatures* features = nullptr;
  uint8_t* grid = nullptr;
  int32_t* classValues = nullptr;
  uint16_t* candidates = nullptr;
  uint8_t* candidateFlags = nullptr;
  uint8_t* work96 = nullptr;
  uint8_t* work32 = nullptr;
  int candidateCount = 0;
  uint32_t signature = 0;
};

KanjiBuffers g_buffers;

void ReleaseBuffers() {
  std::free(g_buffers.features);
  std::free(g_buffers.grid);
  std::free(g_buffers.classValues);
  std::free(g_buffers.candidates);
  std::free(g_buffers.candidateFlags);
  std::free(g_buffers.work96);
  std::free(g_buffers.work32);
  g_buffers = KanjiBuffers{};
}

// One pointer can stand for all of them, because a failed allocation releases the whole set.
bool BuffersHeld() { return g_buffers.features != nullptr; }

inline int PixelAt(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Runs after g_kanji is initialised, because it is defined later in the same source file.
struct NameInit {
  NameInit() { std::memcpy(g_kanji.name, kKanjiDictionaryName, sizeof g_kanji.name); }
} g_nameInit;

}  // namespace

KanjiDictionary* KanjiDictionaryHeader() { return &g_kanji; }

// Points the header back at the built-in tables and counts, undoing changes made through
// KanjiDictionaryHeader(). The work buffers are left alone.
void ResetKanjiDictionary() {
  g_kanji = KanjiDictionary{{}, 1, kKanjiClassCount, 0, kKanjiClassCount, kKanjiSignatureMasks,
                            kKanjiMean, kKanjiProjection, kKanjiClassCodes, kKanjiTemplates, g_query,
                            kKanjiCategory, kKanjiExtensionCategory};
  std::memcpy(g_kanji.name, kKanjiDictionaryName, sizeof g_kanji.name);
}

int AllocKanjiClassifier() {
  if (BuffersHeld()) return 0;
  g_buffers.features = static_cast<ContourFeatures*>(std::calloc(1, sizeof(ContourFeatures)));
  g_buffers.grid = static_cast<uint8_t*>(std::calloc(kGridSide * kGridSide, 1));
  g_buffers.classValues = static_cast<int32_t*>(std::calloc(kKanjiBufferClasses, sizeof(int32_t)));
  g_buffers.candidates = static_cast<uint16_t*>(std::calloc(kKanjiBufferClasses, sizeof(uint16_t)));
  g_buffers.candidateFlags = static_cast<uint8_t*>(std::calloc(kKanjiBufferClasses, 1));
  g_buffers.work96 = static_cast<uint8_t*>(std::calloc(96, 1));
  g_buffers.work32 = static_cast<uint8_t*>(std::calloc(32, 1));
  if (!g_buffers.features || !g_buffers.grid || !g_buffers.classValues || !g_buffers.candidates ||
      !g_buffers.candidateFlags || !g_buffers.work96 || !g_buffers.work32) {
    ReleaseBuffers();
    return KanjiNoMemory;
  }
  return 0;
}

int FreeKanjiClassifier() {
  ReleaseBuffers();
  return 0;
}

ContourFeatures* KanjiFeatureBuffer() { return g_buffers.features; }
uint32_t KanjiSignature() { return g_buffers.signature; }

int ExtractKanjiFeatures(const uint8_t* rows, int bytesPerLine, int height, int left, int width) {
  // An empty height would leave a flat grid of no rows to scale by.
  if (width <= 0 || height <= 0) return KanjiBadWidth;
  if (!BuffersHeld()) return KanjiNoMemory;
  // Rows are the box's own; its columns must lie inside them.
  layout::CheckImageRead("ExtractKanjiFeatures", left, 0, left + width - 1, height - 1, bytesPerLine, height);
  int mx = 0, my = 0;
  // A box of 100 x 20 has ratio 20, so my = (200 - 100) / 10 = 10 and the height grows to 40.
  const int ratio = height * 100 / width;
  if (ratio < 40) {
    my = (2 * width - 5 * height) / 10;
  } else if (ratio > 250) {
    mx = (2 * height - 5 * width) / 10;
  }
  // The stride covers columns 0 to w + 2: the border on both sides and the one position more that
  // an empty end zone reads. Rows need the same three extra.
  const int w = width + 2 * mx, h = height + 2 * my;
  // Boxes of at most 266 pixels a side keep the enlarged grid inside the buffer.
  const int stride = w + 3;
  if (int64_t{stride} * (h + 3) > int64_t{kGridSide} * kGridSide) return KanjiBoxTooLarge;
  uint8_t* grid = g_buffers.grid;
  // Ink left from the previous character would otherwise be counted again.
  std::memset(grid, 0, static_cast<size_t>(stride) * (h + 3));
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rows + static_cast<ptrdiff_t>(y) * bytesPerLine;
    uint8_t* cell = grid + static_cast<size_t>(1 + my + y) * stride + 1 + mx;
    for (int x = 0; x < width; ++x) {
      if (PixelAt(row, left + x)) cell[x] = 8;
    }
  }
  CountContourFeatures(
      w, h, [&](int y, int x) { return grid[static_cast<size_t>(y) * stride + x] != 0 ? 1 : 0; },
      g_buffers.features);
  return 0;
}

void ProjectKanjiFeatures() {
  ProjectFeatures(g_buffers.features->value, g_kanji.projection, g_kanji.projectedQuery);
}

void MakeKanjiSignature() { g_buffers.signature = MakeSignature(g_kanji.projectedQuery, g_kanji.mean); }

// Closes the gaps between code ranges to get one table index: 0x217E gives 92 and 0x2221 follows
// with 93. Past 349 a further stretch is taken out, so 0x2330 goes from 364 to 200 before the
// range check.
int KanjiExtensionCategoryIndex(uint16_t code) {
  int index = code < 0x2221 ? code - 0x2122 : code - 0x21C4;
  if (index > 349) index -= 164;
  if (index < 0 || index >= kKanjiExtensionCategoryCount) return -1;
  return index;
}

// Low mode bits of 7 admit the base classes whose mask shares no bit with the signature. Other
// values admit classes by category, and 0 admits none. Bit 0x80 adds the classes past the base
// ones, unfiltered under 7 and by category otherwise.
void SelectKanjiCandidates(int mode) {
  // The header is open to callers, so its counts are clamped to what the candidate arrays hold.
  const int classCount = g_kanji.classCount < kKanjiBufferClasses ? g_kanji.classCount : kKanjiBufferClasses;
  const int baseCount = g_kanji.baseClassCount < classCount ? g_kanji.baseClassCount : classCount;
  std::memset(g_buffers.candidateFlags, 0, kKanjiBufferClasses);
  int n = 0;
  auto add = [&](int c) {
    g_buffers.candidateFlags[c] = 1;
    g_buffers.candidates[n++] = static_cast<uint16_t>(c);
  };
  if ((mode & 7) == 7) {
    for (int c = 0; c < baseCount; ++c) {
      if ((g_kanji.signatureMasks[c] & g_buffers.signature) == 0) add(c);
    }
    if (mode & 0x80) {
      for (int c = baseCount; c < classCount; ++c) add(c);
    }
  } else {
    const int last = kKanjiCategoryLastClass < baseCount - 1 ? kKanjiCategoryLastClass : baseCount - 1;
    for (int c = kKanjiCategoryFirstClass; c <= last; ++c) {
      if (g_kanji.category[c - kKanjiCategoryFirstClass] & (mode & 7)) add(c);
    }
    if (mode & 0x80) {
      for (int c = baseCount; c < classCount; ++c) {
        const int index = KanjiExtensionCategoryIndex(g_kanji.classCodes[c]);
        if (index >= 0 && (g_kanji.extensionCategory[index] & (mode & 7))) add(c);
      }
    }
  }
  g_buffers.candidateCount = n;
}

// Keeps the two smallest distances and gives their gap in 1/1024 of the best: 200 and 250 make 50
// * 1024 / 200 = 256. Without candidates the result has the starting distance, margin 0 and the
// code of class 0, so only candidateCount tells that nothing matched.
int MatchKanjiCandidates(KanjiOrientationResult* result) {
  uint32_t best = 0x0FFFFFFF, second = 0x0FFFFFFF;
  int bestClass = 0;
  const int n = g_buffers.candidateCount;
  for (int i = 0; i < n; ++i) {
    const int c = g_buffers.candidates[i];
    const uint32_t d = static_cast<uint32_t>(CityBlockDistance(g_kanji.projectedQuery, g_kanji.templates[c]));
    g_buffers.classValues[c] = static_cast<int32_t>(d);
    // A distance equal to the best becomes second, which brings the margin to 0 and keeps the
    // earlier class.
    if (d < second) {
      second = d;
      if (d < best) {
        second = best;
        best = d;
        bestClass = c;
      }
    }
  }
  // A lone candidate has no rival; second would still hold its starting value and give a huge
  // margin.
  if (n <= 1) second = best;
  uint32_t margin = 0;
  if (best != 0) margin = static_cast<uint32_t>((uint64_t{second} - best) * 1024 / best);
  result->bestDistance = static_cast<int32_t>(best);
  result->margin = static_cast<int32_t>(margin);
  result->code = g_kanji.classCodes[bestClass];
  result->candidateCount = n;
  return n;
}

void RotateKanjiFeatures() { RotateFeaturesQuarter(g_buffers.features); }

// Each error return comes before the loop, so results is then left unwritten.
int ClassifyCharacterKanji(const OcrImageDescriptor* image, const KanjiBox& box, int vertical, int mode,
                           KanjiOrientationResult results[4]) {
  if (g_kanji.baseClassCount <= 0) return KanjiNoClasses;
  if (box.width > kKanjiMaxBoxSide || box.height > kKanjiMaxBoxSide) return KanjiBoxTooLarge;
  // The size floor applies only when both sides are under 5, so a 3 x 20 stroke is still
  // classified.
  if ((box.width < 5 && box.height < 5) || box.width <= 0 || box.height <= 0) return KanjiBoxTooSmall;
  // A box reaching outside the page would read memory that is not the image.
  if (image == nullptr || image->data == nullptr || box.left < 0 || box.top < 0 ||
      box.left + box.width > image->width || box.top + box.height > image->height) {
    return KanjiBoxTooSmall;
  }
  if (!BuffersHeld()) return KanjiNoMemory;
  const uint8_t* rows = image->data + static_cast<ptrdiff_t>(box.top) * image->bytesPerLine;
  const int error = ExtractKanjiFeatures(rows, image->bytesPerLine, box.height, box.left, box.width);
  if (error != 0) return error;
  if (mode & ~0x87) return KanjiBadMode;

  for (int k = 0; k < 4; ++k) {
    // In mode 3 two orientations are skipped: 0 and 2 when vertical is set, 1 and 3 otherwise.
    const bool across = vertical ? (k == 0 || k == 2) : (k == 1 || k == 3);
    if (mode == 3 && across) {
      results[k] = KanjiOrientationResult{kKanjiSkippedDistance, 0, 0, 0};
    } else {
      ProjectKanjiFeatures();
      MakeKanjiSignature();
      SelectKanjiCandidates(mode);
      MatchKanjiCandidates(&results[k]);
    }
    // The turn is needed after a skipped orientation too, or the next result would belong to the
    // wrong angle. The fourth turn brings the features back to where they started.
    RotateKanjiFeatures();
  }
  return 0;
}

}  // namespace orientocr
