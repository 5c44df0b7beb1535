/*
 * Runs the life of a segmenter context: one zeroed allocation holds header and node area, with the
 * column cache allocated beside it. `lineState` enforces the order of calls: a created context
 * must begin a line, then attach a work buffer, and only then gives out blocks, one per call,
 * until the line is ended. Beginning a line erases the nodes of the one before, while ending it
 * only lets go of the buffer. Scan failures stay in `result`, which callers read through a node of
 * the line.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "segmenter.h"

namespace orientocr {
namespace {

constexpr uint32_t kHeaderBudget = 164;
constexpr uint32_t kBandBudget = 28;
constexpr uint32_t kEstimatorScratch = 540;
constexpr uint32_t kMinContextSize = kHeaderBudget + kEstimatorScratch;

size_t HeaderBytes() { return (sizeof(SegmenterContext) + 7) / 8 * 8; }

uint32_t AlignUp4(uint32_t v) { return (v + 3) / 4 * 4; }

bool ValidImage(const OcrImageDescriptor* im, int* code) {
  if (im->data == nullptr || im->bytesPerLine <= 0 || im->width <= 0 || im->height <= 0 || im->dpi <= 0 ||
      im->bytesPerLine * 8 < im->width) {
    *code = SegBadImage;
    return false;
  }
  // At most 4095 bytes (32760 pixels) per row and 32767 rows, so that page coordinates fit the
  // int16_t fields of blocks and cells.
  if (im->bytesPerLine > 32760 / 8 || im->height > 32767) {
    *code = SegImageTooLarge;
    return false;
  }
  return true;
}

// Defaults go in before the checks, so zeros pass them. `cellEntries` differs: 255 asks for the
// default of 8, and 0 stays 0.
int FillOptions(SegmenterOptions& o, int dpi) {
  if (o.bandMode == 0) o.bandMode = 1;
  for (uint8_t& f : o.features) {
    if (f == 0) f = 1;
  }
  if (o.cellEntries == 255) o.cellEntries = 8;
  if (o.minCharSize == 0) o.minCharSize = static_cast<int16_t>(dpi >= 400 ? 6 : dpi <= 300 ? 8 : 2400 / dpi);
  if (o.maxCharSize == 0) o.maxCharSize = 48;
  if (o.direction > 1) return SegBadOption;
  if (!((o.bandMode >= 1 && o.bandMode <= 8) || o.bandMode == 255)) return SegBadOption;
  for (uint8_t f : o.features) {
    if (f != 1 && f != 255) return SegBadOption;
  }
  if (o.cellEntries > 127) return SegBadOption;
  if (o.minCharSize <= 0 || o.maxCharSize <= 0 || o.minCharSize > o.maxCharSize) return SegBadOption;
  return 0;
}

// L[0] must be filled first because L[5] defaults to half of it, rounded up. At 300 dpi with a
// largest size of 48, L[0] is 2199 / 400 = 5, L[1] is 200, L[4] is 20 and L[5] is 3.
int FillLengths(SegmenterLengths& l, int dpi, int maxCharSize) {
  int32_t* L = l.L;
  if (L[0] == 0) L[0] = (dpi * 6 + 399) / 400;
  if (L[1] == 0) L[1] = dpi * maxCharSize / 72;
  if (L[2] == 0) L[2] = dpi * 100 / 254;
  if (L[3] == 0) L[3] = dpi * 50 / 254;
  if (L[4] == 0) L[4] = dpi * 5 / 72;
  if (L[5] == 0) L[5] = (L[0] + 1) / 2;
  if (L[6] == 0) L[6] = dpi * 3 / 72;
  if (L[7] == 0) L[7] = dpi / 18;
  for (int i = 0; i < 8; ++i) {
    if (L[i] < 0) return SegBadLength;
  }
  if (L[1] < L[0]) return SegBadLength;
  return 0;
}

// Divides the line into bands; false when the band table does not fit.
bool DivideIntoBands(SegmenterContext* c, int n) {
  // Inner band edges lie whole bytes from `origin`, and ends are exclusive. With left 10, width
  // 100 and n = 4 the box touches 13 byte columns, so B = 3 and the bands are 10-32, 32-56, 56-80
  // and 80-110, at projection offsets 0, 3, 6 and 9; the last takes the remainder.
  const LineBox& b = c->box;
  bool vertical = c->options.direction == 1;
  int origin = vertical ? b.top : b.left / 8 * 8;
  int endAlong = vertical ? b.top + b.height : b.left + b.width;
  int B = vertical ? ((b.height + 7) / 8) / n : ((b.left + b.width - 1) / 8 - b.left / 8 + 1) / n;
  if (B == 0) n = 1;
  int start = origin;
  int offset = 0;
  int count = n;
  for (int k = 0; k < n - 1; ++k) {
    ScanBand& band = c->bands[k];
    band.start = start;
    band.projectionOffset = offset;
    band.state = 1;
    band.copied = 0;
    band.scanPosition = 0;
    band.runStart = kNoRun;
    band.end = start + 8 * B;
    if (band.end >= endAlong) {
      count = k + 1;
      break;
    }
    start = band.end;
    offset += B;
  }
  if (count == n) {
    ScanBand& last = c->bands[n - 1];
    last.start = start;
    last.projectionOffset = offset;
  }
  ScanBand& last = c->bands[count - 1];
  last.end = endAlong;
  last.state = 1;
  last.copied = 0;
  last.scanPosition = 0;
  last.runStart = kNoRun;
  // Only the start moves to the true edge; the projection offset still counts from the byte column
  // containing it.
  c->bands[0].start = vertical ? b.top : b.left;
  c->bandCount = static_cast<int8_t>(count);
  return c->size >= kHeaderBudget + kBandBudget * static_cast<uint32_t>(count);
}

SegmenterContext* AsContext(const void* node) {
  if (node == nullptr) return nullptr;
  return ContextOfNode(node);
}

}  // namespace

// The defaults give 164 + 4 * (22 * 8192 + 14 * 256 + 14) = 735452 bytes. Zero entries is a valid
// request; only a negative count takes the default of 8.
uint32_t SegmenterSize(int32_t blocks, int32_t cells, int32_t bands, int32_t entries) {
  if (blocks <= 0) blocks = 256;
  if (cells <= 0) cells = 8192;
  if (bands <= 0) bands = 2;
  if (entries < 0) entries = 8;
  int64_t size = kHeaderBudget + 4 * (static_cast<int64_t>(entries + 14) * cells +
                                      static_cast<int64_t>(bands + 12) * blocks + 7 * static_cast<int64_t>(bands));
  if (size < kMinContextSize) size = kMinContextSize;
  return static_cast<uint32_t>(size);
}

SegmenterContext* CreateSegmenter(uint32_t size) {
  if (size < kMinContextSize) return nullptr;
  void* memory = std::calloc(1, HeaderBytes() + size);
  if (memory == nullptr) return nullptr;
  // The cache owns a std::vector, so it must live outside the block that BeginSegmenterLine clears
  // with memset.
  auto* cache = new (std::nothrow) ColumnCache();
  if (cache == nullptr) {
    std::free(memory);
    return nullptr;
  }
  auto* c = static_cast<SegmenterContext*>(memory);
  c->kind = kNodeContext;
  c->lineState = 1;
  c->ownsMemory = 1;
  c->size = size;
  c->cache = cache;
  c->nodeArea = static_cast<uint8_t*>(memory) + HeaderBytes();
  return c;
}

void DestroySegmenter(SegmenterContext* c) {
  if (c == nullptr || c->kind != kNodeContext) return;
  bool owns = c->ownsMemory == 1;
  delete c->cache;
  size_t total = HeaderBytes() + c->size;
  c->kind = 0;
  std::memset(static_cast<void*>(c), 0, total);
  if (owns) std::free(c);
}

// Mirrors the larger need of AttachSegmenterBuffer: two 4-byte-aligned rows across the width, or
// ten such rows down the height. A 2480 x 3508 page gives max(624, 4400) + 32 = 4432.
uint32_t SegmenterWorkSize(const OcrImageDescriptor* image) {
  if (image == nullptr) return 0;
  uint32_t a = 8 * ((static_cast<uint32_t>(image->width) + 31) / 32);
  uint32_t b = 40 * ((static_cast<uint32_t>(image->height) + 31) / 32);
  return 32 + (a > b ? a : b);
}

// Arguments are checked and defaults filled into local copies first, so an error before the wipe
// leaves the earlier line intact. When DivideIntoBands fails, that line is already gone.
int BeginSegmenterLine(SegmenterContext* c, const OcrImageDescriptor* image, const LineBox* box,
                       const SegmenterOptions* options, const SegmenterLengths* lengths) {
  if (c == nullptr || image == nullptr || box == nullptr || options == nullptr || lengths == nullptr) {
    return SegNullArgument;
  }
  if (c->kind != kNodeContext) return SegNotContext;
  int code = 0;
  if (!ValidImage(image, &code)) return code;
  if (box->left < 0 || box->top < 0 || box->width <= 0 || box->height <= 0) return SegBadBox;
  SegmenterOptions o = *options;
  if (int r = FillOptions(o, image->dpi)) return r;
  SegmenterLengths l = *lengths;
  if (int r = FillLengths(l, image->dpi, o.maxCharSize)) return r;
  if (c->size < kHeaderBudget + kBandBudget) return SegContextTooSmall;

  uint8_t owns = c->ownsMemory;
  uint32_t size = c->size;
  ColumnCache* cache = c->cache;
  uint8_t* area = c->nodeArea;
  // Clears header and node area together, so block and cell pointers from an earlier line must not
  // be used afterwards. What outlives a line is saved above and put back below.
  std::memset(static_cast<void*>(c), 0, HeaderBytes() + size);
  c->ownsMemory = owns;
  c->kind = kNodeContext;
  c->lineState = 0;
  c->size = size;
  c->cache = cache;
  c->nodeArea = area;
  c->image = *image;
  c->box = *box;
  c->options = o;
  c->lengths = l;
  *cache = ColumnCache();

  int bands = 1;
  c->slope = 0;
  // Mode 1, also the default, lets the estimator choose band count and slope; 2 to 8 fixes the
  // count with slope 0, and 255 means one band.
  if (o.bandMode == 1) {
    LineBands est = EstimateLineBands(*image, *box, o.direction, c->estimatorScratch, kEstimatorScratch);
    std::memset(c->estimatorScratch, 0, sizeof(c->estimatorScratch));
    bands = est.bands;
    c->slope = est.slope;
  } else if (o.bandMode != 255) {
    bands = o.bandMode;
  }
  if (!DivideIntoBands(c, bands)) return SegContextTooSmall;
  c->nodeBottom = (kHeaderBudget + kBandBudget * static_cast<uint32_t>(c->bandCount) + 7) / 8 * 8;
  c->nodeTop = size / 8 * 8;
  return 0;
}

// Every check comes before the first write, so a refused buffer leaves the context as it was. Only
// the part behind `used` is taken, and the memory must stay valid until EndSegmenterLine.
int AttachSegmenterBuffer(SegmenterContext* c, const SegmenterBuffer* buffer, uint8_t projection) {
  if (c == nullptr || c->kind != kNodeContext) return SegAttachNotContext;
  if (c->lineState == 2) return SegAlreadyAttached;
  if (c->lineState != 0) return SegNoLine;
  if (buffer == nullptr || buffer->base == nullptr || buffer->used >= buffer->size) return SegNoBuffer;
  uintptr_t begin = reinterpret_cast<uintptr_t>(buffer->base) + buffer->used;
  uintptr_t aligned = (begin + 3) / 4 * 4;
  uintptr_t end = reinterpret_cast<uintptr_t>(buffer->base) + buffer->size;
  if (aligned >= end) return SegNoBuffer;
  uint32_t R = static_cast<uint32_t>(end - aligned);
  uint8_t* A = reinterpret_cast<uint8_t*>(aligned);
  const LineBox& b = c->box;
  bool vertical = c->options.direction == 1;
  uint32_t G = AlignUp4(static_cast<uint32_t>((b.left + b.width - 1) / 8 - b.left / 8 + 1));
  uint32_t F = AlignUp4(static_cast<uint32_t>((b.height + 7) / 8));
  uint8_t* work = nullptr;
  uint8_t* bandRows = nullptr;
  ScannerKind scanner = ScannerKind::TestOnly;
  uint8_t cacheInUse = 0;
  uint32_t need = 32;
  // A vertical line of height 100 with several bands has F = 16 and needs 2 * 16 + 32 + 8 * 16 =
  // 192 bytes.
  if (projection == 1) {
    uint32_t row = vertical ? F : G;
    scanner = c->bandCount >= 2 ? ScannerKind::Bands : ScannerKind::Single;
    need = (scanner == ScannerKind::Bands ? 2 * row : row) + (vertical ? 32 + 8 * F : 32);
    work = A;
    if (scanner == ScannerKind::Bands) bandRows = A + row;
    cacheInUse = vertical ? 1 : 0;
  }
  if (R < need) return SegBufferTooSmall;
  if (work != nullptr) std::memset(work, 0, scanner == ScannerKind::Bands ? 2 * (vertical ? F : G) : (vertical ? F : G));
  c->workRow = work;
  c->bandRows = bandRows;
  c->scanner = scanner;
  c->cacheInUse = cacheInUse;
  c->cacheInitialised = 0;
  c->buffer = *buffer;
  c->lineState = 2;
  c->lastBlock = nullptr;
  c->result = 0;
  return 0;
}

int ScanLine(SegmenterContext* c);

// Null covers misuse as well as any nonzero code from ScanLine; GetSegmenterError gives the
// reason. A code stored during the scan takes precedence over the returned one.
CharacterBlock* NextCharacterBlock(SegmenterContext* c) {
  if (c == nullptr || c->kind != kNodeContext || c->lineState != 2) return nullptr;
  c->result = 0;
  if (!c->cacheInitialised) {
    *c->cache = ColumnCache();
    c->cacheInitialised = 1;
  }
  int r = ScanLine(c);
  if (r == 0) return NewestBlock(c);
  if (c->result == 0) c->result = r;
  return nullptr;
}

// Goes back to the begun state, so another buffer may be attached without a new
// BeginSegmenterLine. Nodes stay in place, but `result` is cleared and GetSegmenterError answers
// 25 from here on, so errors must be read first.
int EndSegmenterLine(SegmenterContext* c) {
  if (c == nullptr || c->kind != kNodeContext || c->lineState != 2) return SegNotAttached;
  c->buffer = SegmenterBuffer{};
  c->workRow = nullptr;
  c->bandRows = nullptr;
  c->lastBlock = nullptr;
  c->cacheInitialised = 0;
  c->cacheInUse = 0;
  for (int i = 0; i < c->bandCount; ++i) c->bands[i].copied = 0;
  c->scanner = ScannerKind::None;
  c->result = 0;
  c->lineState = 0;
  return 0;
}

// 20 for a null or foreign node, 25 when its line has no buffer attached.
int CheckNodeLine(const void* node, SegmenterContext** context) {
  if (node == nullptr) return 20;
  // Works for all three node types because each has `kind` as its first member.
  uint8_t kind = *static_cast<const uint8_t*>(node);
  if (kind < 1 || kind > 3) return 20;
  SegmenterContext* c = AsContext(node);
  if (c == nullptr) return 20;
  if (c->lineState != 2) return 25;
  *context = c;
  return 0;
}

int GetSegmenterError(const void* node) {
  SegmenterContext* c = nullptr;
  if (int r = CheckNodeLine(node, &c)) return r;
  return c->result;
}

int ClearSegmenterError(void* node) {
  SegmenterContext* c = nullptr;
  if (int r = CheckNodeLine(node, &c)) return r;
  c->result = 0;
  return 0;
}

// Makes the next NextCharacterBlock start with an empty column cache. Band positions, existing
// blocks and `result` are left as they are.
int RestartSegmenterLine(void* node) {
  SegmenterContext* c = nullptr;
  if (int r = CheckNodeLine(node, &c)) return r;
  c->cacheInitialised = 0;
  c->lastBlock = nullptr;
  for (int i = 0; i < c->bandCount; ++i) c->bands[i].copied = 0;
  return 0;
}

}  // namespace orientocr
