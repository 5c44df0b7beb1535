// Reads that checked builds stop (those with arena guards: debug, sanitizers,
// fuzzing; see work_arena.h). A reader that would leave what it reads stops
// at once and names itself, its caller and what it was about to read: the
// run tables of a node (CheckRunRows, component_node.h) and the pixels of a
// page (CheckImageRead, for both halves of orientocr.so). Release builds
// (NDEBUG) compile the checks out.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

#include "work_arena.h"

namespace orientocr::layout {

constexpr bool kCheckedReads = kArenaGuard != 0;

[[noreturn, gnu::cold, gnu::noinline]] inline void ReportImageReadOutside(const char* reader, int left, int top,
                                                                          int right, int bottom, int bytesPerLine,
                                                                          int rows,
                                                                          const std::source_location& where) {
  std::fprintf(stderr, "%s:%u (%s): %s reads pixels %d,%d-%d,%d outside the page of %d columns and %d rows\n",
               where.file_name(), static_cast<unsigned>(where.line()), where.function_name(), reader, left, top, right,
               bottom, bytesPerLine * 8, rows);
  std::abort();
}

// `reader` is about to read the pixels left..right, top..bottom (inclusive;
// an empty box reads nothing) of a page of `rows` rows of `bytesPerLine`
// bytes.
inline void CheckImageRead(const char* reader, int left, int top, int right, int bottom, int bytesPerLine, int rows,
                           const std::source_location& where = std::source_location::current()) {
  if constexpr (kCheckedReads) {
    if (right >= left && bottom >= top &&
        (left < 0 || top < 0 || right >= bytesPerLine * 8 || bottom >= rows)) {
      ReportImageReadOutside(reader, left, top, right, bottom, bytesPerLine, rows, where);
    }
  }
}

}  // namespace orientocr::layout
