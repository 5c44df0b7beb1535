// Reduction by 2 and by 4 and raster labelling of a synthetic A4 text page
// at 300 and 600 dpi. Figures are megapixels of the scanned page per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "contour_trace.h"
#include "layout_params.h"
#include "layout_types.h"
#include "page_labelling.h"
#include "work_arena.h"

using namespace orientocr::layout;

namespace {

struct TextPage {
  int width, height, bytesPerLine;
  std::vector<uint8_t> bits;
};

// Lines of small hollow and barred glyphs about 1/10 inch high, as a page of
// printed text looks to the engine.
TextPage MakeTextPage(int dpi) {
  TextPage p;
  // In whole pixels, 300 dpi gives 2481x3507, with 311 bytes to a line.
  p.width = dpi * 827 / 100;
  p.height = dpi * 1169 / 100;
  p.bytesPerLine = (p.width + 7) / 8;
  p.bits.assign(static_cast<size_t>(p.bytesPerLine) * p.height, 0);
  // Does not check its bounds: the loops below keep every glyph inside a margin of one inch.
  auto set = [&](int x, int y) { p.bits[static_cast<size_t>(y) * p.bytesPerLine + x / 8] |= 0x80 >> (x % 8); };
  std::mt19937 rng(17);
  const int ch = dpi / 10, cw = dpi / 14, stroke = std::max(1, dpi / 100), lineGap = dpi / 6;
  for (int top = dpi; top + ch < p.height - dpi; top += ch + lineGap) {
    for (int left = dpi; left + cw < p.width - dpi; left += cw + cw / 3) {
      if (rng() % 9 == 0) continue;  // word gap
      const int kind = static_cast<int>(rng() % 3);
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          const bool side = x < stroke || x >= cw - stroke;
          const bool bar = y < stroke || y >= ch - stroke || (y >= ch / 2 && y < ch / 2 + stroke);
          // Kind 0 is a box with a middle bar, kind 1 a left stem with three bars, and kind 2 two
          // stems that do not touch, so it labels as two components.
          if ((kind == 0 && (side || bar)) || (kind == 1 && (x < stroke || bar)) || (kind == 2 && side))
            set(left + x, top + y);
        }
    }
  }
  return p;
}

// The first call builds both pages, whichever is asked for, and they live until the program ends.
// Any dpi other than 300 gets the 600 dpi page.
const TextPage& Page(int dpi) {
  static const TextPage p300 = MakeTextPage(300);
  static const TextPage p600 = MakeTextPage(600);
  return dpi == 300 ? p300 : p600;
}

// CurrentRun keeps a pointer to the page's bits, so the page must outlive the run; the static
// pages of Page do. The factor is written last, so that it stands whatever SetLayoutParameters
// puts there. Each call needs a CloseLayoutArena after the loop.
void Setup(const TextPage& p, int dpi, int factor) {
  ResetLayoutRun();
  CurrentRun.page = {p.bits.data(), p.bytesPerLine, p.height, dpi};
  CurrentRun.rect = {0, 0, p.width, p.height};
  OpenLayoutArena(256, p.height, p.bytesPerLine);
  SetLayoutParameters(dpi);
  CurrentRun.params.factor = static_cast<int16_t>(factor);
}

void Reduce(const TextPage& p, int factor) {
  if (factor == 2) {
    ReduceImageBy2(p.bytesPerLine, CurrentRun.rect, &CurrentRun.image, p.bits.data());
  } else {
    ReduceImageBy4(p.bytesPerLine, CurrentRun.rect, &CurrentRun.image, p.bits.data());
  }
}

void Report(benchmark::State& state, const TextPage& p) {
  // Counts the pixels before reduction, so both factors are measured against the same page: about
  // 8.7 megapixels at 300 dpi.
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(p.width) * p.height / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Reduce(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0)), factor = static_cast<int>(state.range(1));
  const TextPage& p = Page(dpi);
  Setup(p, dpi, factor);
  const size_t size = LayoutArena->blockSize;
  for (auto _ : state) {
    // Without the reset, the images of all iterations would pile up in the arena. It is part of
    // the measured time.
    ArenaCreate(LayoutArena, size);  // same size: the arena is only reset
    Reduce(p, factor);
    benchmark::DoNotOptimize(CurrentRun.image.rows[1][2]);
  }
  CloseLayoutArena();
  Report(state, p);
}

void BM_LabelTextPage(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  const TextPage& p = Page(dpi);
  Setup(p, dpi, 4);
  const size_t size = LayoutArena->blockSize;
  size_t components = 0;
  for (auto _ : state) {
    // The arena, the reduced image, the tables and the ErasedDots list are made anew with the
    // clock stopped, so each labelling starts from the same state and is timed alone.
    state.PauseTiming();
    ArenaCreate(LayoutArena, size);
    Reduce(p, 4);
    const int W = CurrentRun.image.width, H = CurrentRun.image.height;
    ComponentNode* page = AllocComponentNodes(1);
    LongRunTable table = AllocLongRunTable(W, H);
    RowEdgeLists edges = AllocRowEdgeLists(H);
    CurrentRun.ErasedDots = CurrentRun.ErasedDotsTail = nullptr;
    state.ResumeTiming();
    LinkRunsIntoComponents(CurrentRun.image.rows, page, &table, edges);
    // Reported beside the speed: the page is fixed, so a changed count means that the labelling
    // itself changed.
    components = static_cast<size_t>(page->childCount);
  }
  CloseLayoutArena();
  state.counters["components"] = static_cast<double>(components);
  Report(state, p);
}

}  // namespace

// The arguments are the dpi, then the reduction factor.
BENCHMARK(BM_Reduce)->Args({300, 2})->Args({300, 4})->Args({600, 2})->Args({600, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelTextPage)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
