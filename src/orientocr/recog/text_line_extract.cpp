// The one caller of the layout engine: one run per page, its tree read
// before the engine's memory is released.
#include <cstring>

#include "entry_passes.h"
#include "layout_entry.h"
#include "text_lines.h"

namespace orientocr {

// Returns the number of lines written, or -1 for a refused image or rectangle, -2 when memory runs
// out, -3 for another engine failure and -4 for an unknown mode.
int ExtractLayoutLines(const LayoutPage& page, const PageRect* rect, TextLineRecord* lines, int maxLines,
                       int layoutMode) {
  if (!CheckPageImage(page)) return -1;
  // Corners are inclusive, hence the - 1.
  PageRect r = rect ? *rect : PageRect{0, 0, page.width - 1, page.height - 1};
  if (rect != nullptr && !CheckPageRect(page, r)) return -1;
  if (layoutMode == 0) {
    layout::SetLayoutOptions(0xC00);
  } else if (layoutMode == 1) {
    layout::SetLayoutOptions(0x20F30);
  } else {
    return -4;
  }
  int16_t error = 0;
  int16_t skew = 0;
  // The second argument is the full row width in pixels, padding included, not page.width.
  layout::AreaRecord* root = layout::AnalyzeLayout(
      page.data, static_cast<int16_t>(page.bytesPerLine * 8), static_cast<int16_t>(page.height),
      static_cast<int16_t>(r.x0), static_cast<int16_t>(r.y0), static_cast<int16_t>(r.x1), static_cast<int16_t>(r.y1),
      2, 2, 0, static_cast<int16_t>(page.dpi), &skew, 256, &error);
  if (root != nullptr) {
    // The records receive plain numbers and no pointers into the tree, so they stay valid after
    // the release below.
    int n = CollectTextLines(page, root, lines, maxLines);
    layout::FreeLayoutResult(root);
    layout::TermLayout();
    return n;
  }
  layout::TermLayout();
  return error == layout::kLayoutArenaExhausted ? -2 : -3;
}

int ExtractTextLines(const OcrImageDescriptor* image, TextLineRecord* lines, int maxLines, int layoutMode) {
  // A missing page is refused here: the engine would read through it.
  if (image == nullptr || image->data == nullptr) return -1;
  // Clearing comes before the other checks, so after a failure, or past the returned count, the
  // entries read as zero.
  if (maxLines > 0) std::memset(lines, 0, sizeof(TextLineRecord) * static_cast<size_t>(maxLines));
  LayoutPage page{image->data, image->bytesPerLine, image->width, image->height, image->dpi, 1};
  PageRect rect{0, 0, image->width - 1, image->height - 1};
  return ExtractLayoutLines(page, &rect, lines, maxLines, layoutMode);
}

}  // namespace orientocr
