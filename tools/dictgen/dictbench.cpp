// Glyph benchmark of both classifiers with the compiled tables: held-out
// fonts x every class x the quarter turns.
//
//   dictbench [kanji|alnum]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "alnum_classifier.h"
#include "class_sets.h"
#include "glyph_renderer.h"
#include "kanji_classifier.h"
#include "template_matching.h"
#include "training_fonts.h"

using namespace dictgen;
using namespace orientocr;

namespace {

// Fonts that are not installed are skipped through this test, so a missing package shortens the
// report and does not stop the run.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Neither 31 nor 46 is a pixel size of the training or validation styles, and the shifts are in
// 1/64 pixel, so 10 and 30 move the outline by about 0.16 and 0.47 of a pixel before it is
// rasterised.
std::vector<RenderStyle> BenchStyles() { return {{31, 128, 0, 10, 20}, {46, 128, 0, 30, 5}}; }

// Renders each class of the compiled dictionary in each installed held-out font, turns it through
// four quarter turns and classifies every view. The counters are per font, so one report line
// comes out for each font. A failed allocation ends the benchmark without output.
void BenchKanji() {
  if (AllocKanjiClassifier() != 0) return;
  const KanjiDictionary* dic = KanjiDictionaryHeader();
  std::vector<uint16_t> codes(dic->classCodes, dic->classCodes + dic->classCount);
  for (const FontRef& ref : KanjiHeldOutFonts()) {
    if (!Exists(ref.path)) continue;
    FontFace font(ref.path);
    long chars = 0, top1 = 0, orient = 0, recalled = 0, candidates = 0, votable = 0, votedRight = 0;
    long kanaKanji = 0, kanaKanjiOrient = 0;
    double seconds = 0;
    for (int c = 0; c < dic->classCount; ++c) {
      // Kana and kanji, without the symbols, Latin, Greek and Cyrillic (many
      // of which look alike or like each other when turned).
      const bool isKanaKanji = (codes[c] >> 8) == 0x24 || (codes[c] >> 8) == 0x25 || (codes[c] >> 8) >= 0x30;
      uint32_t u = JisToUnicode(codes[c]);
      const uint16_t row = codes[c] >> 8;
      // Symbol, Latin, Greek and Cyrillic rows get a second chance through the alphanumeric
      // mapping when the font lacks the first code point. Kana and kanji get none, and a class
      // still without a glyph is left out of the counts.
      if (!font.HasGlyph(u) && (row <= 0x23 || row == 0x26 || row == 0x27)) u = AlnumUnicode(codes[c]);
      if (!font.HasGlyph(u)) continue;
      for (const RenderStyle& style : BenchStyles()) {
        Glyph g = font.Render(u, style);
        // Both sides must be under 5 pixels to skip, so a dash of 20 x 3 is still measured while a
        // 4 x 4 dot is not.
        if (g.width < 5 && g.height < 5) continue;
        // The turn number is both the count of clockwise quarter turns applied to g and the index
        // of the correct entry in r.
        for (int turn = 0; turn < 4; ++turn) {
          // The descriptor points into the packed rows, so p has to stay alive until the
          // classifier returns.
          const PackedGlyph p = Pack(g);
          const OcrImageDescriptor image{p.rows.data(), p.bytesPerLine, g.width, g.height, 300};
          const KanjiBox box{0, 0, static_cast<int16_t>(g.width), static_cast<int16_t>(g.height)};
          KanjiOrientationResult r[4];
          // The clock covers the classifier call alone; rendering, packing and the recall check
          // below stay out of the time per character.
          const auto t0 = std::chrono::steady_clock::now();
          const int err = ClassifyCharacterKanji(&image, box, 0, 7, r);
          seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          if (err == 0) {
            ++chars;
            int best = 0, worst = 0;
            for (int k = 1; k < 4; ++k) {
              // The comparison is strict, so on equal distances the lower orientation index wins.
              if (r[k].bestDistance < r[best].bestDistance) best = k;
              if (r[k].bestDistance > r[worst].bestDistance) worst = k;
            }
            if (best == turn) ++orient;
            if (isKanaKanji) {
              ++kanaKanji;
              if (best == turn) ++kanaKanjiOrient;
            }
            // The code is read from the true orientation even if another one had the smaller
            // distance, which keeps character accuracy separate from orientation accuracy.
            if (r[turn].code == codes[c]) ++top1;
            candidates += r[turn].candidateCount;
            // Signature recall: the true class among the candidates of the true orientation.
            ContourFeatures f;
            GlyphFeatures(g, &f);
            // The features come from the turned image, so they are rotated as many times as the
            // glyph was turned: not at all for the upright view, three times for the last one.
            for (int k = 0; k < turn; ++k) RotateFeaturesQuarter(&f);
            int16_t q[24];
            ProjectFeatures(f.value, dic->projection, q);
            // A class passes when its mask shares no bit with the signature of the sample. One
            // shared bit is enough to count as a miss.
            if ((MakeSignature(q, dic->mean) & dic->signatureMasks[c]) == 0) ++recalled;
            // The confidence rule of the voting: would this character vote, and for what.
            int d[4] = {r[0].bestDistance, r[1].bestDistance, r[2].bestDistance, r[3].bestDistance};
            int sorted[4];
            std::copy(d, d + 4, sorted);
            std::sort(sorted, sorted + 4);
            const int gap = sorted[1] - sorted[0];
            // Three conditions must hold together. Distances 3000, 4200, 5100 and 6000 would vote,
            // since the worst reaches 5000, the best is below 7500 and the gap is 1200. With 3500
            // in second place the gap is 500 and the character stays silent.
            if (sorted[3] >= 5000 && sorted[0] < 7500 && gap >= 1001) {
              ++votable;
              if (best == turn) ++votedRight;
            }
          }
          // This stands outside the error test on purpose of the count: a view the classifier
          // rejects must still be turned, or turn would no longer match the image.
          g = TurnClockwise(g);
        }
      }
    }
    // Most shares are taken over the classified views. The two in brackets have their own base,
    // kana and kanji views or votes cast, and the maximum with 1 prevents a division by zero when
    // there were none.
    std::printf("kanji %-20s chars %6ld  top1 %5.1f%%  orientation %5.1f%% (kana and kanji %5.1f%%)  recall %5.2f%%  "
                "candidates %6.1f  voting %5.1f%% (right %5.1f%%)  %6.1f us/char\n",
                ref.path.substr(ref.path.rfind('/') + 1).c_str(), chars, 100.0 * top1 / chars, 100.0 * orient / chars,
                100.0 * kanaKanjiOrient / std::max(kanaKanji, 1L),
                100.0 * recalled / chars, double(candidates) / chars, 100.0 * votable / chars,
                100.0 * votedRight / std::max(votable, 1L), 1e6 * seconds / chars);
  }
  FreeKanjiClassifier();
}

// Measures the alphanumeric matcher on upright and half-turned glyphs. One call fills two codes
// and two distances, entry 0 for the image as it stands and entry 1 for the half turn. The
// dictionary has to be initialised before the first match.
void BenchAlnum() {
  InitAlnumDictionary();
  for (const FontRef& ref : LatinHeldOutFonts()) {
    if (!Exists(ref.path)) continue;
    FontFace font(ref.path);
    long chars = 0, top1 = 0, decided = 0, right = 0, under = 0;
    double seconds = 0;
    for (const ClassEntry& e : AlnumBaseClasses()) {
      if (!font.HasGlyph(e.unicode)) continue;
      for (const RenderStyle& style : BenchStyles()) {
        Glyph g = font.Render(e.unicode, style);
        if (g.width == 0) continue;
        for (int half = 0; half < 2; ++half) {
          ContourFeatures f;
          // Leaves the loop over both halves, so a glyph refused upright is not tried upside down
          // either.
          if (!GlyphFeatures(g, &f)) break;
          uint16_t codes[2];
          int32_t dist[2];
          const auto t0 = std::chrono::steady_clock::now();
          MatchAlnumCharacter(f, codes, dist);
          seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          ++chars;
          const int own = half;  // the orientation that reads the glyph upright
          for (int c = 0; c < kAlnumClassCount; ++c) {
            // The winning code is looked up among the templates and compared through its base
            // class, so a hit on a variant template of the rendered character counts as correct.
            if (kAlnumClassCodes[c] == codes[own] && kAlnumTemplateBase[c] == e.code) ++top1;
          }
          if (dist[own] >= 0 && dist[own] <= 9999) ++under;
          // The line recognizer's scoring: distances 0 and above 9999 count as 10000.
          auto clip = [](int32_t d) { return (d <= 0 || d > 9999) ? 10000 : d; };
          const int a = clip(dist[0]), b = clip(dist[1]);
          const uint16_t w = a < b ? codes[0] : codes[1], o = a < b ? codes[1] : codes[0];
          const uint8_t tw = AlnumAmbiguityByte(w), to = AlnumAmbiguityByte(o);
          // The winner is ambiguous when its byte is 0xFF, or when it is not zero and the loser
          // has the same low six bits but other top bits. Bytes 0x41 and 0x81 clash that way,
          // while two equal bytes do not.
          const bool ambiguous = tw == 0xFF || (tw != 0 && to != tw && (to & 0x3F) == (tw & 0x3F));
          // Equal scores give no decision. This includes the case where both distances were
          // clipped to 10000.
          if (!ambiguous && a != b) {
            ++decided;
            // Entry 0 should win for the upright glyph and entry 1 for the turned one, so the
            // result is right when both tests agree.
            if ((a < b) == (half == 0)) ++right;
          }
          g = TurnClockwise(TurnClockwise(g));
        }
      }
    }
    std::printf("alnum %-28s chars %5ld  top1 %5.1f%%  own distance <= 9999 %5.1f%%  scored %5.1f%%  half-turn right %5.1f%%  %5.1f us/char\n",
                ref.path.substr(ref.path.rfind('/') + 1).c_str(), chars, 100.0 * top1 / chars, 100.0 * under / chars,
                100.0 * decided / chars, 100.0 * right / std::max(decided, 1L), 1e6 * seconds / chars);
  }
}

}  // namespace

// Without an argument both benchmarks run, the alphanumeric one first.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "alnum") BenchAlnum();
  if (only.empty() || only == "kanji") BenchKanji();
  return 0;
}
