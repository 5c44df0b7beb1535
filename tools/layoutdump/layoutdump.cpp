// layoutdump [--dpi N] [--rect x0,y0,x1,y1] page.(pbm|png) out
// Reduces the page to the working image, labels it by contour tracing and
// writes out.txt (one line per component) and out.png (the page with the
// component boxes coloured by type, inner regions in green).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "contour_trace.h"
#include "layout_params.h"
#include "layout_types.h"
#include "page_io.h"
#include "page_labelling.h"
#include "work_arena.h"

using namespace orientocr::layout;

namespace {

struct Colour {
  uint8_t r, g, b;
};

// Horizontal and vertical rules share one colour, and so do the two frame types. Types without a
// case of their own come out grey.
Colour TypeColour(uint16_t type) {
  switch (type) {
    case kTypeCharacter: return {0, 0, 255};
    case kTypeTextRegion: return {0, 160, 0};
    case kTypeFigureRegion: return {255, 140, 0};
    case kTypeTable: return {128, 0, 160};
    case kTypeHorizontalRule:
    case kTypeVerticalRule: return {0, 180, 180};
    case kTypeFrame:
    case kTypeTextFrame: return {220, 0, 220};
    case kTypeCell: return {200, 200, 0};
    case kTypeUndetermined: return {230, 0, 0};
    default: return {120, 120, 120};
  }
}

// Both corners are inclusive, so a box with x0 = x1 is still drawn as a line one pixel wide.
void DrawBox(RgbImage* img, int x0, int y0, int x1, int y1, Colour c) {
  // Clips each pixel separately, so a box reaching over the edge keeps its visible part. Pixels
  // take three bytes: in an image 100 wide, (5, 2) starts at byte 615.
  auto put = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= img->width || y >= img->height) return;
    uint8_t* p = &img->rgb[(static_cast<size_t>(y) * img->width + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  };
  for (int x = x0; x <= x1; ++x) {
    put(x, y0);
    put(x, y1);
  }
  for (int y = y0; y <= y1; ++y) {
    put(x0, y);
    put(x1, y);
  }
}

// The exit code 2 sets a wrong command line apart from the 1 returned for failures while working
// on the page.
int Usage() {
  std::fprintf(stderr, "usage: layoutdump [--dpi N] [--rect x0,y0,x1,y1] page.(pbm|png) out\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int dpi = 300;
  // Left, top, right and bottom, all inclusive. A negative right or bottom stands for the page
  // edge and is replaced once the page size is known.
  int rect[4] = {0, 0, -1, -1};
  std::string input, out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dpi" && i + 1 < argc) {
      dpi = std::atoi(argv[++i]);
    } else if (a == "--rect" && i + 1 < argc) {
      // All four numbers must be read, or the command line is rejected.
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &rect[0], &rect[1], &rect[2], &rect[3]) != 4) return Usage();
    } else if (input.empty()) {
      input = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return Usage();
    }
  }
  if (input.empty() || out.empty()) return Usage();

  BitPage page;
  std::string error;
  if (!ReadPage(input, &page, &error)) {
    std::fprintf(stderr, "layoutdump: %s\n", error.c_str());
    return 1;
  }
  if (rect[2] < 0) rect[2] = page.width - 1;
  if (rect[3] < 0) rect[3] = page.height - 1;
  // Runs after the defaults are filled in. A resolution that is not a number becomes 0 through
  // atoi and is caught here as well.
  if (rect[0] < 0 || rect[1] < 0 || rect[2] >= page.width || rect[3] >= page.height || rect[0] > rect[2] ||
      rect[1] > rect[3] || dpi < 75 || dpi > 600) {
    std::fprintf(stderr, "layoutdump: bad rectangle or resolution\n");
    return 1;
  }

  std::ofstream text(out + ".txt");
  // Starts white and takes the ink of the whole page in grey, including parts outside the
  // rectangle. Boxes are drawn over it later.
  RgbImage overlay{page.width, page.height, std::vector<uint8_t>(static_cast<size_t>(page.width) * page.height * 3, 255)};
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      if (page.Ink(x, y)) {
        uint8_t* p = &overlay.rgb[(static_cast<size_t>(y) * page.width + x) * 3];
        p[0] = p[1] = p[2] = 90;
      }

  try {
    // The order matters: the reset comes before the run is given its page and rectangle, and the
    // parameters must be set before the switch reads the reduction factor.
    ResetLayoutRun();
    // Holds a pointer to the bits of page, which therefore has to outlive the layout run.
    CurrentRun.page = {page.bits.data(), page.bytesPerLine, page.height, dpi};
    // Turns inclusive corners into origin and size: 0,0,99,49 becomes 0,0 with width 100 and
    // height 50.
    CurrentRun.rect = {rect[0], rect[1], rect[2] - rect[0] + 1, rect[3] - rect[1] + 1};
    OpenLayoutArena(256, page.height, page.bytesPerLine);
    SetLayoutParameters(dpi);
    const LayoutRect& r = CurrentRun.rect;
    switch (CurrentRun.params.factor) {
      case 1: CopyImageRows(page.bytesPerLine, r, &CurrentRun.image, page.bits.data()); break;
      case 2: ReduceImageBy2(page.bytesPerLine, r, &CurrentRun.image, page.bits.data()); break;
      // Every factor other than 1 and 2 ends up here and is reduced by 4.
      default: ReduceImageBy4(page.bytesPerLine, r, &CurrentRun.image, page.bits.data()); break;
    }
    const int W = CurrentRun.image.width, H = CurrentRun.image.height;
    uint8_t** im = CurrentRun.image.rows;
    // The root covers the whole working image with inclusive borders. The components found by the
    // labelling hang below it as children.
    ComponentNode* root = AllocComponentNodes(1);
    root->left = 0;
    root->right = static_cast<int16_t>(W - 1);
    root->top = 0;
    root->bottom = static_cast<int16_t>(H - 1);
    root->width = static_cast<int16_t>(W);
    root->height = static_cast<int16_t>(H);
    LongRunTable table = AllocLongRunTable(W, H);
    RowEdgeLists edges = AllocRowEdgeLists(H);
    // Has to run before the dump, which walks the children of root and reuses the same run table
    // and edge lists for its statistics.
    LinkRunsIntoComponents(im, root, &table, edges);

    const CoordinateMaps& m = CurrentRun.maps;
    const LayoutParams& p = CurrentRun.params;
    text << "page " << page.width << "x" << page.height << " dpi " << dpi << " factor " << p.factor << " working "
         << W << "x" << H << " L1 " << p.L1 << " L2 " << p.L2 << " L6 " << p.L6 << " L24 " << p.L24 << "\n";
    text << "components " << root->childCount << " erased dots ";
    int dots = 0;
    for (const ErasedDot* d = CurrentRun.ErasedDots; d; d = d->next) ++dots;
    text << dots << "\n";
    text << "# seq type working(left,top,right,bottom) page(left,top,right,bottom) ink% fill% run10 gap10 "
            "longrow% holes\n";
    // Each component, then what its inner regions hold, indented below it.
    auto dump = [&](auto&& self, ComponentNode* n, int depth) -> void {
      int16_t ink = 0, fill = 0, longRows = 0, run10 = 0, gap10 = 0;
      ComputeInkStatistics(n, &table, im, &ink, &fill, &longRows, &run10, &gap10, edges);
      // Working coordinates go back to page coordinates through the first page position of the
      // left and top borders and the last one of the right and bottom, so the box drawn encloses
      // all page pixels of its outer working pixels.
      const int pl = m.colFirst[n->left], pr = m.colLast[n->right], pt = m.rowFirst[n->top], pb = m.rowLast[n->bottom];
      char line[256];
      // The star width pads an empty string to twice the depth, so a component at depth 2 is
      // indented by four spaces.
      std::snprintf(line, sizeof line, "%*s%d 0x%04x %d,%d,%d,%d %d,%d,%d,%d %d %d %d %d %d %d\n", 2 * depth, "",
                    n->seqNo, n->type, n->left, n->top, n->right, n->bottom, pl, pt, pr, pb, ink, fill, run10, gap10,
                    longRows, n->cellCount);
      text << line;
      DrawBox(&overlay, pl, pt, pr, pb, TypeColour(n->type));
      // All holes of a component are listed before anything found inside them.
      for (const InnerRegion* h = n->memberHead; h; h = h->next) {
        text << std::string(static_cast<size_t>(2 * depth + 2), ' ') << "hole " << h->left << "," << h->top << ","
             << h->right << "," << h->bottom << "\n";
        DrawBox(&overlay, m.colFirst[h->left], m.rowFirst[h->top], m.colLast[h->right], m.rowLast[h->bottom],
                {0, 200, 0});
      }
      // Ends the recursion: a component without inner regions has nothing further to label.
      if (!n->memberHead) return;
      // Remembers the last child before the inner regions are labelled, because new components are
      // expected behind it. With children A and B before and C and D added, the walk starts at C;
      // with none before, it starts at the head.
      ComponentNode* before = n->childTail;
      LabelInnerRegions(n, im, &table, edges);
      for (ComponentNode* c = before ? before->next : n->childHead; c; c = c->next) self(self, c, depth + 1);
    };
    // The lambda cannot refer to itself by name, so it receives itself as its first argument and
    // passes that on at each level.
    for (ComponentNode* n = root->childHead; n; n = n->next) dump(dump, n, 0);
  } catch (const LayoutFailure& f) {
    // The text file keeps the lines written before the failure, while no image is written. The
    // arena is closed on this path too.
    std::fprintf(stderr, "layoutdump: layout error %d (%s:%u)\n", f.code, f.file, f.line);
    CloseLayoutArena();
    return 1;
  }
  CloseLayoutArena();
  // Needs nothing from the layout run, as the overlay owns its pixels, so it can follow the
  // closing of the arena.
  if (!WritePng(out + ".png", overlay, &error)) {
    std::fprintf(stderr, "layoutdump: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
