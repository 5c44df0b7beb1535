/*
 * Hands out the working memory of the layout code from one malloc block used from both ends, and
 * keeps finished results in a separate heap that outlives it. Bottom blocks grow upward, top
 * blocks grow downward, and temporary cells are stacked above the bottom end while it is frozen.
 * Frees at either end must run in reverse order of allocation with the same size. The Layout
 * functions wrap the Arena functions around one shared arena and turn a failure into LayoutFail,
 * so OpenLayoutArena has to come first. Results sit in slots of malloc chunks, released by the
 * address of a slot's first chunk.
 */
#include "work_arena.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "area_record.h"
#include "component_node.h"
#include "layout_types.h"
#include "never_destroyed.h"

#ifdef QF_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace orientocr::layout {

namespace {

// Positions are compared as integers because a pointer handed in by a caller may lie outside the
// arena, where ordering raw pointers is not defined.
uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Bytes between two arena positions (lo <= hi).
size_t Span(const uint8_t* lo, const uint8_t* hi) { return static_cast<size_t>(hi - lo); }

#ifndef QF_ARENA_ASAN
constexpr uint8_t kGuardByte = 0xA5;
#endif

// The free space of the arena: nothing may read or write it.
void Poison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#ifdef QF_ARENA_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

// A block handed out: its n bytes open, its padding and guard closed.
void OpenBlock(uint8_t* p, [[maybe_unused]] size_t n) {
  if constexpr (kArenaGuard == 0) return;
#ifdef QF_ARENA_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  // The guard starts after the rounded size, so an overrun that stays inside the padding goes
  // unnoticed in this build.
  std::memset(p + ArenaBlockSize(n), kGuardByte, kArenaGuard);
#endif
}

// A block given back: without AddressSanitizer its guard is checked here,
// the one place a write past its end can still be seen.
void CloseBlock(uint8_t* p, size_t n) {
  if constexpr (kArenaGuard == 0) return;
#ifndef QF_ARENA_ASAN
  const uint8_t* guard = p + ArenaBlockSize(n);
  for (size_t i = 0; i < kArenaGuard; ++i) {
    if (guard[i] != kGuardByte) {
      std::fprintf(stderr, "layout arena: a write past the block of %zu bytes at %p\n", n, static_cast<void*>(p));
      std::abort();
    }
  }
#endif
  Poison(p, ArenaFootprint(n));
}

// The working image table remembered by AllocImageRows.
uint8_t** imageRows = nullptr;
// Kept because a bottom block can only be freed with the size it was allocated with.
size_t imageRowsBytes = 0;

}  // namespace

WorkArena* LayoutArena = nullptr;

// Reuses the given arena when the rounded size matches: both ends are reset without a new malloc,
// and every block handed out before becomes invalid. With another size the old arena is freed
// first, so the caller must replace its pointer with the result, even when that is null.
WorkArena* ArenaCreate(WorkArena* arena, size_t size) {
  // Keeps the rounding up from wrapping around near SIZE_MAX.
  if (size > SIZE_MAX - kArenaAlign) return nullptr;
  const size_t rounded = ArenaBlockSize(size);
  // The header lives at the start of the same block, so a size that leaves nothing behind it is
  // refused.
  if (rounded <= kArenaHeaderSize) return nullptr;
  if (arena) {
    if (arena->blockSize == rounded) {
      arena->bottom = arena->base;
      arena->top = arena->end;
      arena->tempMark = nullptr;
      Poison(arena->base, Span(arena->base, arena->end));
      return arena;
    }
    ArenaDestroy(arena);
  }
  void* block = std::malloc(rounded);
  if (!block) return nullptr;
  auto* a = static_cast<WorkArena*>(block);
  auto* bytes = static_cast<uint8_t*>(block);
  a->base = bytes + kArenaHeaderSize;
  a->end = bytes + rounded;
  a->bottom = a->base;
  a->top = a->end;
  a->tempMark = nullptr;
  a->blockSize = rounded;
  Poison(a->base, Span(a->base, a->end));
  return a;
}

int ArenaDestroy(WorkArena* arena) {
  if (!arena) return 1;
#ifdef QF_ARENA_ASAN
  // Marks set by hand must be lifted before the memory goes back to the heap, and before the
  // header is cleared.
  ASAN_UNPOISON_MEMORY_REGION(arena, arena->blockSize);
#endif
  std::memset(arena, 0, sizeof(WorkArena));
  std::free(arena);
  return 0;
}

void* ArenaAllocBottom(WorkArena* arena, size_t n) {
  const size_t size = ArenaFootprint(n);
  // Temporary cells start at bottom, so moving bottom while they are open would hand out the same
  // bytes twice.
  if (arena->tempMark || Span(arena->bottom, arena->top) < size) return nullptr;
  uint8_t* p = arena->bottom;
  arena->bottom += size;
  OpenBlock(p, n);
  return p;
}

// Accepts only the block allocated last. If bottom is at base + 96 and the last block has a
// footprint of 32, only base + 64 with that size passes. Anything else, null included, returns 1
// and changes nothing.
int ArenaFreeBottom(WorkArena* arena, void* p, size_t n) {
  const size_t size = ArenaFootprint(n);
  if (Addr(p) % kArenaAlign != 0 || arena->tempMark) return 1;
  if (Addr(p) < Addr(arena->base) || Addr(p) > Addr(arena->bottom)) return 1;
  if (Addr(arena->bottom) - Addr(p) != size) return 1;
  CloseBlock(static_cast<uint8_t*>(p), n);
  arena->bottom = static_cast<uint8_t*>(p);
  return 0;
}

void ArenaBeginTemp(WorkArena* arena) { arena->tempMark = arena->bottom; }

// Drops all temporary cells at once by forgetting the mark; bottom never moved, so bottom
// allocation resumes where it stood.
void ArenaEndTemp(WorkArena* arena) {
  if (arena->tempMark) Poison(arena->bottom, Span(arena->bottom, arena->tempMark));
  arena->tempMark = nullptr;
}

void* ArenaAllocTemp(WorkArena* arena, size_t n) {
  const size_t size = ArenaFootprint(n);
  if (!arena->tempMark || Span(arena->tempMark, arena->top) < size) return nullptr;
  uint8_t* p = arena->tempMark;
  arena->tempMark += size;
  OpenBlock(p, n);
  return p;
}

void* ArenaAllocTop(WorkArena* arena, size_t n) {
  const size_t size = ArenaFootprint(n);
  // While temporary cells are open they reach above bottom, so the top end has to stop at their
  // mark instead.
  const uint8_t* limit = arena->tempMark ? arena->tempMark : arena->bottom;
  if (Span(limit, arena->top) < size) return nullptr;
  arena->top -= size;
  OpenBlock(arena->top, n);
  return arena->top;
}

// The newest top block begins exactly at top, so only that pointer is accepted. The size is
// checked merely against the end of the arena; the caller must pass the one used to allocate.
int ArenaFreeTop(WorkArena* arena, void* p, size_t n) {
  const size_t size = ArenaFootprint(n);
  if (p != arena->top) return 1;
  if (Span(arena->top, arena->end) < size) return 1;
  CloseBlock(arena->top, n);
  arena->top += size;
  return 0;
}

// Sizes the arena in blocks of 65536 bytes, where 0 means 64 blocks or 4 MiB. Returns the number
// of open result slots after opening one for this run.
int OpenLayoutArena(int blocks, int32_t height, int32_t bytesPerLine) {
  if (blocks == 0) blocks = 64;
  if (blocks < 0) LayoutFail(kLayoutArenaExhausted);
  const uint64_t page = static_cast<uint64_t>(height > 0 ? height : 0) *
                        static_cast<uint64_t>(bytesPerLine > 0 ? bytesPerLine : 0);
  // The page alone, rounded up to whole blocks, must not exceed the arena. For example, 3508 lines
  // of 312 bytes are 1094496 bytes and need 17 blocks. Negative dimensions count as 0, and the
  // 64-bit product cannot overflow.
  if ((page + 65535) / 65536 > static_cast<uint64_t>(blocks)) LayoutFail(kLayoutArenaExhausted);
  WorkArena* a = ArenaCreate(LayoutArena, static_cast<size_t>(blocks) * 65536);
  // Stored before the null check, since ArenaCreate may already have freed the old arena and its
  // pointer must not survive a failure.
  LayoutArena = a;
  if (!a) LayoutFail(kLayoutNoMemory);
  // The remembered image table lay in the arena that was just reset or replaced.
  imageRows = nullptr;
  imageRowsBytes = 0;
  OpenResultSlot();
  return ResultHeapOpenSlots();
}

void CloseLayoutArena() {
  ArenaDestroy(LayoutArena);
  LayoutArena = nullptr;
  imageRows = nullptr;
  imageRowsBytes = 0;
}

void* LayoutAllocBottom(size_t n) {
  void* p = LayoutArena ? ArenaAllocBottom(LayoutArena, n) : nullptr;
  if (!p) LayoutFail(kLayoutArenaExhausted);
  return p;
}

void* LayoutAllocBottomZeroed(size_t n) {
  void* p = LayoutAllocBottom(n);
  std::memset(p, 0, n);
  return p;
}

// Passes on the location given by the caller, so a free out of order is reported there and not in
// this wrapper.
void LayoutFreeBottom(void* p, size_t n, std::source_location where) {
  if (!LayoutArena || ArenaFreeBottom(LayoutArena, p, n)) LayoutFail(kLayoutBottomFreeOrder, where);
}

void* LayoutAllocTop(size_t n) {
  void* p = LayoutArena ? ArenaAllocTop(LayoutArena, n) : nullptr;
  if (!p) LayoutFail(kLayoutArenaExhausted);
  return p;
}

void* LayoutAllocTopZeroed(size_t n) {
  void* p = LayoutAllocTop(n);
  std::memset(p, 0, n);
  return p;
}

void LayoutFreeTop(void* p, size_t n, std::source_location where) {
  if (!LayoutArena || ArenaFreeTop(LayoutArena, p, n)) LayoutFail(kLayoutTopFreeOrder, where);
}

// Only the value 1 asks for cleared memory; any other value, nonzero ones included, does not.
int16_t* LayoutAllocShorts(size_t n, int zero) {
  return LayoutAllocTopArray<int16_t>(n, zero == 1);
}

void LayoutFreeShorts(int16_t* p, size_t n, std::source_location where) { LayoutFreeTop(p, n * 2, where); }

// Size of a pointer table followed directly by its rows, shared by allocation and free so that
// both agree. With 8-byte pointers, 3 rows of 10 bytes take 24 + 30 = 54 bytes, and row 2 starts
// at offset 44.
size_t RowTableBytes(size_t n, size_t rowBytes) { return n * sizeof(uint8_t*) + n * rowBytes; }

uint8_t** LayoutAllocRowTable(size_t n, size_t rowBytes) {
  auto* table = static_cast<uint8_t**>(LayoutAllocTopZeroed(RowTableBytes(n, rowBytes)));
  auto* rows = reinterpret_cast<uint8_t*>(table + n);
  for (size_t i = 0; i < n; ++i) table[i] = rows + i * rowBytes;
  return table;
}

void LayoutFreeRowTable(uint8_t** table, size_t n, size_t rowBytes, std::source_location where) {
  LayoutFreeTop(table, RowTableBytes(n, rowBytes), where);
}

size_t ShortRowsBytes(size_t n, size_t k) { return n * sizeof(int16_t*) + n * k * sizeof(int16_t); }

// Unlike the byte row table this comes from the bottom end and is not cleared; k counts values,
// not bytes.
int16_t** LayoutAllocShortRows(size_t n, size_t k) {
  auto* table = static_cast<int16_t**>(LayoutAllocBottom(ShortRowsBytes(n, k)));
  auto* values = reinterpret_cast<int16_t*>(table + n);
  for (size_t i = 0; i < n; ++i) table[i] = values + i * k;
  return table;
}

void LayoutFreeShortRows(int16_t** table, size_t n, size_t k, std::source_location where) {
  LayoutFreeBottom(table, ShortRowsBytes(n, k), where);
}

ComponentNode* AllocComponentNodes(size_t n) {
  auto* nodes = LayoutAllocTopArray<ComponentNode>(n);
  for (size_t i = 0; i < n; ++i) nodes[i].type = kTypeUndetermined;
  return nodes;
}

AreaRecord* AllocAreas(size_t n) {
  auto* areas = LayoutAllocTopArray<AreaRecord>(n);
  for (size_t i = 0; i < n; ++i) {
    areas[i].kind = kAreaFree;
    areas[i].direction = kDirectionUndetermined;
  }
  return areas;
}

RowBucketIndex* AllocRowBucketIndex() { return LayoutAllocTopArray<RowBucketIndex>(1); }

SweepSlot* AllocSweepSlot(ComponentNode* member) {
  auto* slot = LayoutAllocTopArray<SweepSlot>(1);
  slot->state = 1;
  slot->member = member;
  return slot;
}

void LayoutBeginTemp() {
  if (!LayoutArena) LayoutFail(kLayoutArenaExhausted);
  ArenaBeginTemp(LayoutArena);
}

void LayoutEndTemp() {
  if (LayoutArena) ArenaEndTemp(LayoutArena);
}

// Needs an open LayoutBeginTemp. Only link is set; the other contents are whatever the memory held
// before.
TempCell* LayoutAllocTempCell() {
  void* p = LayoutArena ? ArenaAllocTemp(LayoutArena, sizeof(TempCell)) : nullptr;
  if (!p) LayoutFail(kLayoutArenaExhausted);
  auto* cell = static_cast<TempCell*>(p);
  cell->link = nullptr;
  return cell;
}

// Only the latest table is remembered, so a second call before FreeImageRows makes the first one
// unreachable for it.
uint8_t** AllocImageRows(size_t n, size_t rowBytes) {
  const size_t bytes = RowTableBytes(n, rowBytes);
  auto* table = static_cast<uint8_t**>(LayoutAllocBottomZeroed(bytes));
  auto* rows = reinterpret_cast<uint8_t*>(table + n);
  for (size_t i = 0; i < n; ++i) table[i] = rows + i * rowBytes;
  imageRows = table;
  imageRowsBytes = bytes;
  return table;
}

void FreeImageRows() {
  if (!imageRows) return;
  uint8_t** table = imageRows;
  // Cleared before the free, so a failure there leaves no pointer for a second attempt. The table
  // must be the last bottom block at this point.
  imageRows = nullptr;
  LayoutFreeBottom(table, imageRowsBytes);
}

// Result heap.
namespace {

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Chunk = std::unique_ptr<uint8_t, FreeDeleter>;

// Slots below openSlots are in use, and current is -1 when none is selected. chunkSize is shared
// by all slots and only grows until ResetResultHeaps.
struct ResultHeapTable {
  std::vector<Chunk> slots[kResultSlots];
  int openSlots = 0;
  int current = -1;
  uint8_t* freePtr = nullptr;
  uint8_t* limit = nullptr;
  size_t chunkSize = kResultChunkMin;
};

ResultHeapTable& Heaps() {
  static ResultHeapTable& table = NeverDestroyed<ResultHeapTable>();
  return table;
}

void NewChunk(ResultHeapTable& h) {
  auto* data = static_cast<uint8_t*>(std::malloc(h.chunkSize));
  if (!data) LayoutFail(kLayoutNoMemory);
  try {
    h.slots[h.current].emplace_back(data);
  } catch (const std::bad_alloc&) {
    // When the vector cannot grow, no Chunk has taken ownership yet, so the memory is freed by
    // hand.
    std::free(data);
    LayoutFail(kLayoutNoMemory);
  }
  h.freePtr = data;
  h.limit = data + h.chunkSize;
}

}  // namespace

void OpenResultSlot() {
  ResultHeapTable& h = Heaps();
  int index = h.openSlots;
  // With all slots taken, slot 0 is used again and the results it held are freed.
  if (index >= kResultSlots) index = 0;
  h.slots[index].clear();
  h.openSlots = index + 1;
  h.current = index;
  h.freePtr = nullptr;
  h.limit = nullptr;
}

// With first equal to 1 the slot's earlier results are freed and the new one starts its first
// chunk, which makes the returned address the key for ReleaseResultHeap. Otherwise results are cut
// one after another from the newest chunk, and earlier ones never move.
void* AllocResult(size_t n, int first) {
  ResultHeapTable& h = Heaps();
  n = ArenaBlockSize(n);
  if (h.current < 0) OpenResultSlot();
  if (first == 1 || h.slots[h.current].empty()) {
    h.slots[h.current].clear();
    if (n > h.chunkSize) h.chunkSize = n;
    // The comparison is strict: with 64 bytes left, a request for 64 opens a new chunk. The unused
    // tail of the old chunk is given up.
    NewChunk(h);
  } else if (!(Span(h.freePtr, h.limit) > n)) {
    if (n > h.chunkSize) h.chunkSize = n;
    NewChunk(h);
  }
  void* p = h.freePtr;
  h.freePtr += n;
  return p;
}

// Frees the whole slot whose first chunk starts at key and returns 1; a null or unknown key
// returns 0 and changes nothing.
int ReleaseResultHeap(const void* key) {
  ResultHeapTable& h = Heaps();
  if (!key) return 0;
  for (int i = 0; i < h.openSlots; ++i) {
    std::vector<Chunk>& slot = h.slots[i];
    if (slot.empty() || slot.front().get() != key) continue;
    slot.clear();
    const int last = h.openSlots - 1;
    if (i != last) {
      // The last slot fills the gap so that open slots stay contiguous. Releasing slot 0 of 3
      // while slot 2 is current moves slot 2 to 0, makes 0 current and leaves 2 open. Only
      // ownership moves, so result addresses stay valid.
      slot = std::move(h.slots[last]);
      h.slots[last].clear();
      if (h.current == last) h.current = i;
    }
    if (h.current == i && slot.empty()) {
      h.freePtr = nullptr;
      h.limit = nullptr;
    }
    h.openSlots = last;
    if (h.current >= h.openSlots) h.current = -1;
    return 1;
  }
  return 0;
}

int ResultHeapOpenSlots() { return Heaps().openSlots; }

size_t ResultHeapChunkSize() { return Heaps().chunkSize; }

void ResetResultHeaps() {
  ResultHeapTable& h = Heaps();
  for (auto& s : h.slots) s.clear();
  h.openSlots = 0;
  h.current = -1;
  h.freePtr = nullptr;
  h.limit = nullptr;
  h.chunkSize = kResultChunkMin;
}

}  // namespace orientocr::layout
