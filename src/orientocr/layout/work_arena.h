// The engine's work memory: one block per run with a bottom stack growing up,
// a top stack growing down and a short-lived temporary region above the
// bottom stack; each stack is freed strictly last in, first out. The
// returned tree lives in the result heap, released whole by its root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>

namespace orientocr::layout {

struct ComponentNode;
struct AreaRecord;
struct RowBucketIndex;
struct SweepSlot;

struct WorkArena {
  uint8_t* base;      // first usable byte
  uint8_t* end;       // one past the block
  uint8_t* bottom;    // next free byte of the bottom stack
  uint8_t* top;       // lowest byte in use by the top stack
  uint8_t* tempMark;  // top of the temporary region, null when closed
  size_t blockSize;   // size of the whole block, header included
};

// Every block of the arena is rounded by this one function, both when it is
// taken and when it is given back, so a free never mismatches its allocation.
constexpr size_t kArenaAlign = 8;
constexpr size_t ArenaBlockSize(size_t n) { return (n + kArenaAlign - 1) & ~(kArenaAlign - 1); }
constexpr size_t kArenaHeaderSize = ArenaBlockSize(sizeof(WorkArena));

// Checked builds (debug, AddressSanitizer, fuzzing) keep a guard after every
// block, so an overrun or an overlap of two blocks inside the arena is caught
// where it happens: AddressSanitizer sees the free space, the guards and the
// padding of every block as poisoned; without it, the guards hold a pattern
// that a free checks. Release builds pack the blocks.
#if defined(__SANITIZE_ADDRESS__)
#define QF_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QF_ARENA_ASAN 1
#endif
#endif
#if defined(QF_ARENA_ASAN) || !defined(NDEBUG)
constexpr size_t kArenaGuard = kArenaAlign;
#else
constexpr size_t kArenaGuard = 0;
#endif
// Arena bytes one block of n bytes takes, its guard included.
constexpr size_t ArenaFootprint(size_t n) { return ArenaBlockSize(n) + kArenaGuard; }

// Raw arena operations: they answer null or 1 and never raise engine errors.
WorkArena* ArenaCreate(WorkArena* arena, size_t size);
int ArenaDestroy(WorkArena* arena);
void* ArenaAllocBottom(WorkArena* arena, size_t n);
int ArenaFreeBottom(WorkArena* arena, void* p, size_t n);
void ArenaBeginTemp(WorkArena* arena);
void ArenaEndTemp(WorkArena* arena);
void* ArenaAllocTemp(WorkArena* arena, size_t n);
void* ArenaAllocTop(WorkArena* arena, size_t n);
int ArenaFreeTop(WorkArena* arena, void* p, size_t n);

// The engine's arena (module-level).
extern WorkArena* LayoutArena;

// Engine wrappers: failures leave through LayoutFail with the engine's codes.
int OpenLayoutArena(int blocks, int32_t height, int32_t bytesPerLine);
void CloseLayoutArena();

void* LayoutAllocBottom(size_t n);
void* LayoutAllocBottomZeroed(size_t n);
void LayoutFreeBottom(void* p, size_t n, std::source_location where = std::source_location::current());
void* LayoutAllocTop(size_t n);
void* LayoutAllocTopZeroed(size_t n);
void LayoutFreeTop(void* p, size_t n, std::source_location where = std::source_location::current());

template <class T>
T* LayoutAllocTopArray(size_t count, bool zero = true) {
  void* p = zero ? LayoutAllocTopZeroed(count * sizeof(T)) : LayoutAllocTop(count * sizeof(T));
  return static_cast<T*>(p);
}
template <class T>
void LayoutFreeTopArray(T* p, size_t count, std::source_location where = std::source_location::current()) {
  LayoutFreeTop(p, count * sizeof(T), where);
}

int16_t* LayoutAllocShorts(size_t n, int zero);
void LayoutFreeShorts(int16_t* p, size_t n, std::source_location where = std::source_location::current());

uint8_t** LayoutAllocRowTable(size_t n, size_t rowBytes);
void LayoutFreeRowTable(uint8_t** table, size_t n, size_t rowBytes,
                        std::source_location where = std::source_location::current());
size_t RowTableBytes(size_t n, size_t rowBytes);

int16_t** LayoutAllocShortRows(size_t n, size_t k);
void LayoutFreeShortRows(int16_t** table, size_t n, size_t k,
                         std::source_location where = std::source_location::current());
size_t ShortRowsBytes(size_t n, size_t k);

ComponentNode* AllocComponentNodes(size_t n);
AreaRecord* AllocAreas(size_t n);
RowBucketIndex* AllocRowBucketIndex();
SweepSlot* AllocSweepSlot(ComponentNode* member);

void LayoutBeginTemp();
void LayoutEndTemp();

// A cell of the temporary region: a value word, then a link word.
struct TempCell {
  int16_t value;
  TempCell* link;
};
TempCell* LayoutAllocTempCell();

uint8_t** AllocImageRows(size_t n, size_t rowBytes);
void FreeImageRows();

// Result heap: ten slots, each a chain of malloc'd chunks keyed by the
// address of its first chunk (the copied root).
constexpr int kResultSlots = 10;
constexpr size_t kResultChunkMin = 65536;

void* AllocResult(size_t n, int first);
int ReleaseResultHeap(const void* key);
int ResultHeapOpenSlots();
size_t ResultHeapChunkSize();
void OpenResultSlot();
// Frees every heap (process teardown and tests).
void ResetResultHeaps();

}  // namespace orientocr::layout
