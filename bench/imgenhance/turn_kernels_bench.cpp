// Throughput of the 1-bit turn kernels on whole A4 pages, beside a plain
// per-pixel turn; before timing, both are checked to agree on random pages
// of odd sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "turn_kernels.h"

namespace {

using imgenh::BitRowBytes;
using imgenh::TurnSource;
using Kernel = int (*)(const TurnSource&, size_t, uint8_t*);

// A 1-bit page with rows BitRowBytes(width) apart. The leftmost pixel is the top bit of its byte,
// the order in which ReferenceTurn reads it.
struct Page {
    size_t width;
    size_t height;
    std::vector<uint8_t> bytes;
};

// Every byte is random, so the unused bits past the last pixel of a row are noise too, and a
// kernel that carried them into its output would differ from ReferenceTurn. A given size and seed
// fill the same page again.
Page RandomPage(size_t w, size_t h, uint32_t seed) {
    Page p{w, h, std::vector<uint8_t>(BitRowBytes(w) * h)};
    std::mt19937 rng(seed);
    for (auto& b : p.bytes) b = static_cast<uint8_t>(rng());
    return p;
}

bool Quarter(int kind) { return kind == 4 || kind == 5; }

// Any kind outside 4 to 6 falls to the plain copy, as the default case of ReferenceTurn does; the
// two switches must stay in step.
Kernel KernelOf(int kind) {
    switch (kind) {
    case 4: return imgenh::TurnQuarterClockwise;
    case 5: return imgenh::TurnQuarterCounterClockwise;
    case 6: return imgenh::TurnHalf;
    default: return imgenh::CopyBits;
    }
}

// One pixel at a time, straight from the mapping of each turn.
void ReferenceTurn(const Page& src, int kind, size_t outPitch, uint8_t* out) {
    const size_t w = src.width, h = src.height, inPitch = BitRowBytes(w);
    // A quarter turn swaps the sides: a page of 13x29 comes out as 29x13.
    const size_t outW = Quarter(kind) ? h : w, outH = Quarter(kind) ? w : h;
    // Pixel 10 of a row is in byte 1, and a shift by 5 brings it to the lowest bit.
    auto get = [&](size_t x, size_t y) { return (src.bytes[y * inPitch + x / 8] >> (7 - x % 8)) & 1; };
    for (size_t y = 0; y < outH; ++y) {
        uint8_t* row = out + y * outPitch;
        // Pixels are only ORed in below, so the whole row is cleared first. This lets BM_PerPixel
        // reuse one buffer and leaves the bits past outW zero.
        for (size_t k = 0; k < outPitch; ++k) row[k] = 0;
        for (size_t x = 0; x < outW; ++x) {
            int v;
            switch (kind) {
            // The output's top left comes from the source's bottom left: with h = 29, (0, 0) reads
            // (0, 28). Case 5 starts from the source's top right instead.
            case 4: v = get(y, h - 1 - x); break;
            case 5: v = get(w - 1 - y, x); break;
            case 6: v = get(w - 1 - x, h - 1 - y); break;
            default: v = get(x, y); break;
            }
            if (v) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }
}

bool KernelsAgreeWithReference() {
    // All sides are odd, so no row, upright or turned, ends on a whole byte; single rows and
    // columns are among them.
    const size_t sizes[][2] = {{1, 1}, {1, 77}, {77, 1}, {13, 29}, {97, 61}, {255, 3}, {3, 255}, {1001, 517}};
    uint32_t seed = 7;
    for (const auto& s : sizes) {
        const Page page = RandomPage(s[0], s[1], seed++);
        for (int kind = 4; kind <= 7; ++kind) {
            const size_t outPitch = BitRowBytes(Quarter(kind) ? page.height : page.width);
            const size_t outRows = Quarter(kind) ? page.width : page.height;
            std::vector<uint8_t> fast(outPitch * outRows), slow(outPitch * outRows);
            const TurnSource src{page.bytes.data(), BitRowBytes(page.width), page.height, 0, 0, page.width,
                                 page.height};
            // A kernel answers 0 on success; anything else fails the check without a message.
            if (KernelOf(kind)(src, outPitch, fast.data()) != 0) return false;
            ReferenceTurn(page, kind, outPitch, slow.data());
            // The whole buffers are compared, so a kernel must also leave the unused bits of each
            // row zero.
            if (fast != slow) {
                std::fprintf(stderr, "kind %d differs from the per-pixel turn at %zux%zu\n", kind, page.width,
                             page.height);
                return false;
            }
        }
    }
    return true;
}

// The count is for one iteration; the flag multiplies it by the iterations and divides by the
// time. A 2480x3508 page counts 8,699,840 pixels.
void SetPixelRate(benchmark::State& state, const Page& page) {
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(page.width * page.height),
                                                  benchmark::Counter::kIsIterationInvariantRate,
                                                  benchmark::Counter::kIs1000);
}

void BM_Kernel(benchmark::State& state, int kind) {
    const Page page = RandomPage(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)), 1);
    const size_t outPitch = BitRowBytes(Quarter(kind) ? page.height : page.width);
    // Page and output are allocated before the loop, so only the turn itself is timed.
    std::vector<uint8_t> out(outPitch * (Quarter(kind) ? page.width : page.height));
    const TurnSource src{page.bytes.data(), BitRowBytes(page.width), page.height, 0, 0, page.width, page.height};
    const Kernel kernel = KernelOf(kind);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel(src, outPitch, out.data()));
        // Makes the compiler treat the output as read, so that the writes are not dropped.
        benchmark::ClobberMemory();
    }
    SetPixelRate(state, page);
}

void BM_PerPixel(benchmark::State& state, int kind) {
    const Page page = RandomPage(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)), 1);
    const size_t outPitch = BitRowBytes(Quarter(kind) ? page.height : page.width);
    std::vector<uint8_t> out(outPitch * (Quarter(kind) ? page.width : page.height));
    for (auto _ : state) {
        ReferenceTurn(page, kind, outPitch, out.data());
        benchmark::ClobberMemory();
    }
    SetPixelRate(state, page);
}

// A4 at 300 dpi and at 400 dpi.
void PageSizes(benchmark::internal::Benchmark* b) {
    b->Args({2480, 3508})->Args({3307, 4677})->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Kernel, quarter_clockwise, 4)->Apply(PageSizes);
BENCHMARK_CAPTURE(BM_Kernel, quarter_counter_clockwise, 5)->Apply(PageSizes);
BENCHMARK_CAPTURE(BM_Kernel, half, 6)->Apply(PageSizes);
BENCHMARK_CAPTURE(BM_Kernel, copy, 7)->Apply(PageSizes);
BENCHMARK_CAPTURE(BM_PerPixel, quarter_clockwise, 4)->Apply(PageSizes);
BENCHMARK_CAPTURE(BM_PerPixel, quarter_counter_clockwise, 5)->Apply(PageSizes);
BENCHMARK_CAPTURE(BM_PerPixel, half, 6)->Apply(PageSizes);
BENCHMARK_CAPTURE(BM_PerPixel, copy, 7)->Apply(PageSizes);

}  // namespace

int main(int argc, char** argv) {
    // A kernel that turns pages wrongly gets no figures: the program ends with status 1 before any
    // benchmark runs.
    if (!KernelsAgreeWithReference()) return 1;
    std::printf("turn kernels agree with the per-pixel turn on odd sizes\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
