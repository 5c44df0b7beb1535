// The engine's companions of AnalyzeLayout and its recovery point.
#pragma once

#include <cstdint>
#include <new>

#include "area_record.h"
#include "layout_types.h"
#include "work_arena.h"

namespace orientocr::layout {

void SetLayoutOptions(uint32_t word);
// 1 for a null root or a released heap; 0 when no heap has this root (a
// tree that lives in the work arena, or a second release).
int16_t FreeLayoutResult(const AreaRecord* root);
void TermLayout();

// The recovery point of a run: runs `body`; an engine error raised anywhere
// below it closes the work arena and answers its code (0 when the body
// returns normally). Nothing else in the engine catches.
template <class F>
int16_t AtRecoveryPoint(F&& body) noexcept {
  try {
    body();
    return kLayoutOk;
  } catch (const LayoutFailure& failure) {
    CloseLayoutArena();
    return failure.code;
  } catch (const std::bad_alloc&) {
    CloseLayoutArena();
    return kLayoutNoMemory;
  }
}

}  // namespace orientocr::layout
