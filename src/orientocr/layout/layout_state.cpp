/*
 * Defines the option word, the modes and the run state that layout stages share, throws failures
 * with their source position and resets a run.
 */
#include "layout_types.h"

#include <cstring>

namespace orientocr::layout {

uint32_t LayoutOptions = 0;
int16_t WritingDirectionMode = kWritingAutomatic;
int16_t CellLayoutMode = 0;

LayoutRun CurrentRun{};

void LayoutFail(int code, std::source_location where) {
  throw LayoutFailure{static_cast<int16_t>(code), where.file_name(), static_cast<uint32_t>(where.line())};
}

void ResetLayoutRun() { CurrentRun = LayoutRun{}; }

}  // namespace orientocr::layout
