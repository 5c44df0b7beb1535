// The emulated scanner's drawing of one frame for a scan window, against the
// same drawing done one pixel at a time: a letter page (the scan road's
// film) and a built-in page over the scanner's whole area at 200, 300 and
// 400 dpi, thresholded as the road scans and halftoned. Prints the best of
// several runs in ms per page and whether the two drew the same bytes;
// never fails on time.
//
//   emulator_drawing_bench [--runs R]     (default 5)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "drawing_reference.h"
#include "emulator/film_carrier.h"
#include "emulator/page_drawing.h"
#include "road_setup.h"

namespace {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename Draw>
double BestMs(int runs, Draw draw, qfemu::RenderedFrame* last) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = Now();
        *last = draw();
        best = std::min(best, Now() - start);
    }
    return best * 1000;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: emulator_drawing_bench [--runs R]\n");
            return 2;
        }
    }
    if (runs < 1 || runs > 100) return 2;
    struct Film {
        const char* name;
        qfemu::FilmFrame frame;
    };
    const Film films[] = {{"letter page", scanroad::Frame(0)}, {"built-in page", qfemu::DrawBuiltInPage(0)}};
    std::printf("emulated scanner, one frame drawn over the whole area (8.52 x 11.72 in), best of %d;\n"
                "ms per page, pixel by pixel against the emulator's drawing\n",
                runs);
    std::printf("  %-14s %-10s %5s  %12s  %10s  %8s  %s\n", "film", "tone", "dpi", "pixel/pixel", "emulator",
                "speed-up", "bytes");
    for (const Film& film : films) {
        for (const bool halftone : {false, true}) {
            for (const uint16_t dpi : {200, 300, 400}) {
                qfemu::RenderSettings settings;
                settings.divisor = 400;
                qfemu::ScanWindow& w = settings.window;
                w.defined = true;
                w.xres = w.yres = dpi;
                w.width = qfemu::kPhysicalWidth400;
                w.length = qfemu::kPhysicalHeight400;
                w.bitsPerPixel = 1;
                w.brightness = w.threshold = 17;
                w.composition = halftone ? 1 : 0;
                w.padding = 0x80;
                qfemu::RenderedFrame reference, drawn;
                const double plain =
                    BestMs(runs, [&] { return qfemutest::DrawPixelByPixel(film.frame, settings); }, &reference);
                const double fast = BestMs(runs, [&] { return qfemu::RenderFrame(film.frame, settings); }, &drawn);
                std::printf("  %-14s %-10s %5u  %12.2f  %10.2f  %7.2fx  %s\n", film.name,
                            halftone ? "halftone" : "threshold", dpi, plain, fast, fast > 0 ? plain / fast : 0,
                            drawn.bits == reference.bits ? "identical" : "DIFFERENT");
            }
        }
    }
    return 0;
}
