// Page orientation on pages rendered here: Latin and Japanese text, several
// fonts and sizes, 150 to 400 dpi, clean or blurred with noise and binarised
// at three thresholds, horizontal and vertical writing, each page in all four
// quarter turns. For each of the six exports it prints how many turns came
// out correct, wrong and undecided, and the milliseconds per page. A wrong
// turn spoils a page that was right; an undecided one leaves it as scanned.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "analyze_layout.h"
#include "direction_decision.h"
#include "layout_entry.h"
#include "orientocr_entry.h"

namespace {

// An export answers 0 on success and writes the angle in degrees through its second argument.
struct Export {
  const char* name;
  int (*call)(OcrImageDescriptor*, int*);
};
const Export kExports[] = {
    {"OcrRecognizeDirection", OcrRecognizeDirection},     {"OcrRecognizeDirection_J", OcrRecognizeDirection_J},
    {"OcrRecognizeDirection_E", OcrRecognizeDirection_E}, {"F_OcrRecognizeDirection", F_OcrRecognizeDirection},
    {"F_OcrRecognizeDirection_J", F_OcrRecognizeDirection_J},
    {"F_OcrRecognizeDirection_E", F_OcrRecognizeDirection_E},
};
// Must equal the number of rows in kExports: it sizes the tally and bounds the loops over the
// exports.
constexpr int kExportCount = 6;

const char* const kLatinText =
    "The committee met on Tuesday to review the quarterly figures and agreed that the new "
    "warehouse would open in spring. Shipping costs rose by four percent, mostly because of "
    "fuel prices, while returns fell to their lowest level in three years. Several members "
    "asked for a clearer breakdown of regional sales before the next meeting, and the "
    "chairman promised a written summary by the end of the month. Questions about the pension "
    "plan were deferred until the auditors have finished their work on the accounts.";

// One element to a character, so RenderPage can step through the text by index.
const char32_t* const kJapaneseText =
    U"本日の会議では来年度の予算案について議論が行われました。新しい倉庫は春に開設される予定で、"
    U"輸送費は燃料価格の上昇により四パーセント増加しました。一方で返品の件数は過去三年間で最も"
    U"少なくなりました。複数の委員から地域別の売上について詳しい資料を求める意見があり、議長は"
    U"月末までに報告書をまとめると約束しました。年金制度に関する質問は監査が終わるまで保留とされ"
    U"ました。次回の会議は来月の第二火曜日に開かれます。";

// The values also index the second dimension of the tally in main, so they must stay 0 and 1.
enum Script { kLatin, kJapanese };

struct PageRecipe {
  Script script;
  bool vertical;
  const char* font;
  double points;
  int dpi;
  int degrade;  // 0 clean at 128; 1, 2, 3 blurred with noise at 96, 128, 170
};

// When a font cannot be opened from its path, RenderPage gives a blank page, which is still run
// and tallied.
const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char* const kLiberationSerif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
const char* const kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const char* const kGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char* const kMincho = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf";

const PageRecipe kPages[] = {
    {kLatin, false, kLiberationSerif, 10, 150, 0},
    {kLatin, false, kLiberationSerif, 12, 300, 2},
    {kLatin, false, kDejaVuSans, 10, 200, 1},
    {kLatin, false, kDejaVuSans, 14, 400, 3},
    {kLatin, false, kLiberationSans, 9, 300, 0},
    {kLatin, false, kLiberationSans, 12, 150, 2},
    {kLatin, false, kDejaVuSerif, 11, 240, 3},
    {kLatin, false, kDejaVuSerif, 16, 300, 1},
    {kJapanese, false, kMincho, 10.5, 150, 0},
    {kJapanese, false, kMincho, 12, 300, 1},
    {kJapanese, false, kGothic, 10.5, 200, 2},
    {kJapanese, false, kGothic, 14, 400, 3},
    {kJapanese, true, kMincho, 10.5, 300, 0},
    {kJapanese, true, kMincho, 14, 150, 3},
    {kJapanese, true, kGothic, 12, 240, 1},
    {kJapanese, true, kGothic, 10.5, 400, 2},
};

// A grey page, 0 white to 255 black.
struct Grey {
  int width, height;
  std::vector<uint8_t> v;
  Grey(int w, int h) : width(w), height(h), v(static_cast<size_t>(w) * h, 0) {}
  // Does not check its bounds; the glyph drawing clips before it calls this.
  uint8_t& at(int x, int y) { return v[static_cast<size_t>(y) * width + x]; }
};

// A 1-bit page, 1 for ink, the leftmost pixel in the top bit. Rows start out clear and Set only
// adds ink, so a new picture needs a new object.
struct Bits {
  int width, height, bytesPerLine;
  std::vector<uint8_t> rows;
  Bits(int w, int h) : width(w), height(h), bytesPerLine((w + 7) / 8), rows(static_cast<size_t>(bytesPerLine) * h) {}
  bool Get(int x, int y) const { return (rows[static_cast<size_t>(y) * bytesPerLine + x / 8] >> (7 - x % 8)) & 1; }
  void Set(int x, int y) { rows[static_cast<size_t>(y) * bytesPerLine + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
};

// Owns one FreeType face, hence no copies: two owners would free it twice. The library must
// outlive it. Check ok() before drawing, since a face that did not open is null.
class Font {
 public:
  Font(FT_Library lib, const char* path, int pixels) {
    if (FT_New_Face(lib, path, 0, &face_) != 0) face_ = nullptr;
    // A width of 0 means the same as the height.
    if (face_) FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
  }
  ~Font() {
    if (face_) FT_Done_Face(face_);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  bool ok() const { return face_ != nullptr; }
  // Draws the glyph with its origin at (x, baseline); answers the advance.
  int Draw(Grey& page, char32_t ch, int x, int baseline) const {
    // The glyph is rendered as 8-bit coverage into the face's single slot, which the next load
    // overwrites. One that does not load draws nothing and advances by 0.
    if (FT_Load_Char(face_, ch, FT_LOAD_RENDER) != 0) return 0;
    const FT_GlyphSlot g = face_->glyph;
    const FT_Bitmap& bm = g->bitmap;
    for (int r = 0; r < static_cast<int>(bm.rows); ++r) {
      for (int c = 0; c < static_cast<int>(bm.width); ++c) {
        // bitmap_top counts upwards from the baseline while page rows count downwards, so it is
        // subtracted.
        const int px = x + g->bitmap_left + c, py = baseline - g->bitmap_top + r;
        if (px < 0 || py < 0 || px >= page.width || py >= page.height) continue;
        uint8_t& p = page.at(px, py);
        // Keeps the darker value, so that the empty edge of one glyph's box does not wipe out ink
        // of its neighbour.
        p = std::max(p, bm.buffer[r * bm.pitch + c]);
      }
    }
    // The advance is in 64ths of a pixel; the shift drops the fraction.
    return static_cast<int>(g->advance.x >> 6);
  }
  // Draws the glyph centred in a square cell of `cell` pixels at (x, y).
  void DrawCentred(Grey& page, char32_t ch, int x, int y, int cell) const {
    if (FT_Load_Char(face_, ch, FT_LOAD_RENDER) != 0) return;
    const FT_GlyphSlot g = face_->glyph;
    const FT_Bitmap& bm = g->bitmap;
    // Centres the inked box and ignores the glyph's own bearings: a bitmap of 30x20 in a cell of
    // 40 starts 5 pixels in and 10 down. Small marks such as a full stop thus land in the middle
    // of their cell.
    const int ox = x + (cell - static_cast<int>(bm.width)) / 2, oy = y + (cell - static_cast<int>(bm.rows)) / 2;
    for (int r = 0; r < static_cast<int>(bm.rows); ++r) {
      for (int c = 0; c < static_cast<int>(bm.width); ++c) {
        const int px = ox + c, py = oy + r;
        if (px < 0 || py < 0 || px >= page.width || py >= page.height) continue;
        uint8_t& p = page.at(px, py);
        p = std::max(p, bm.buffer[r * bm.pitch + c]);
      }
    }
  }

 private:
  FT_Face face_ = nullptr;
};

std::u32string Utf32(const char* s) {
  std::u32string out;
  // Widens byte by byte, which is right for ASCII alone. The cast to unsigned char keeps a byte
  // above 127 from becoming a huge code.
  for (; *s; ++s) out += static_cast<char32_t>(static_cast<unsigned char>(*s));
  return out;
}

// A text page of the given size in tenths of an inch with 0.4 inch margins.
Grey RenderPage(FT_Library lib, const PageRecipe& recipe, int tenthsWide = 60, int tenthsHigh = 45) {
  // The default size is 6 x 4.5 inches: 1800x1350 pixels at 300 dpi, with margins of 120.
  const int W = recipe.dpi * tenthsWide / 10, H = recipe.dpi * tenthsHigh / 10, margin = recipe.dpi * 2 / 5;
  // A point is 1/72 inch: 10.5 points at 150 dpi is 21.875, rounded to 22 pixels.
  const int px = static_cast<int>(std::lround(recipe.points * recipe.dpi / 72.0));
  Grey page(W, H);
  Font font(lib, recipe.font, px);
  if (!font.ok()) return page;
  const std::u32string text = recipe.script == kLatin ? Utf32(kLatinText) : std::u32string(kJapaneseText);
  size_t i = 0;
  auto next = [&] {
    // Starts the text again at its end, so it fills a page of any size.
    const char32_t c = text[i % text.size()];
    ++i;
    return c;
  };
  if (recipe.script == kLatin) {
    const int lead = px * 3 / 2;
    // The third of the size below the baseline leaves room for descenders above the bottom margin.
    for (int baseline = margin + px; baseline + px / 3 < H - margin; baseline += lead) {
      int x = margin;
      // Break at a space once the line is full.
      while (x < W - margin - px * 8) x += font.Draw(page, next(), x, baseline);
      // Goes on from eight sizes short of the margin to the next space, which is not drawn. If the
      // margin comes first, the word is cut there and the character already fetched is lost.
      for (char32_t c = next(); c != U' ' && x < W - margin; c = next()) x += font.Draw(page, c, x, baseline);
    }
  } else if (!recipe.vertical) {
    const int lead = px * 7 / 4;
    for (int y = margin; y + px < H - margin; y += lead) {
      for (int x = margin; x + px < W - margin; x += px) font.DrawCentred(page, next(), x, y, px);
    }
  } else {
    const int lead = px * 7 / 4;
    // Vertical writing: the first column stands at the right margin, each is filled from top to
    // bottom, and the next lies to its left.
    for (int x = W - margin - px; x >= margin; x -= lead) {
      for (int y = margin; y + px < H - margin; y += px) font.DrawCentred(page, next(), x, y, px);
    }
  }
  return page;
}

// Takes the page by value because the blurred one replaces it. The same page, settings and seed
// give the same bits again.
Bits Binarise(Grey page, int degrade, int dpi, unsigned seed) {
  static const int kThreshold[] = {128, 96, 128, 170};
  if (degrade > 0) {
    // Box blur of radius dpi / 150, then Gaussian noise and a few specks.
    const int r = std::max(1, dpi / 150);
    Grey blurred(page.width, page.height);
    std::vector<int> col(static_cast<size_t>(page.width));
    for (int y = 0; y < page.height; ++y) {
      std::fill(col.begin(), col.end(), 0);
      int n = 0;
      // Sums each column over the rows around y, with n the number of rows that lie on the page.
      for (int yy = std::max(0, y - r); yy <= std::min(page.height - 1, y + r); ++yy, ++n) {
        for (int x = 0; x < page.width; ++x) col[static_cast<size_t>(x)] += page.at(x, yy);
      }
      int sum = 0, m = 0;
      // Starts with the first r columns; the loop below adds column x + r and drops x - r - 1.
      // With r = 2, x = 0 covers columns 0 to 2 and x = 3 covers 1 to 5.
      for (int x = 0; x < std::min(page.width, r); ++x, ++m) sum += col[static_cast<size_t>(x)];
      for (int x = 0; x < page.width; ++x) {
        if (x + r < page.width) {
          sum += col[static_cast<size_t>(x + r)];
          ++m;
        }
        if (x - r - 1 >= 0) {
          sum -= col[static_cast<size_t>(x - r - 1)];
          --m;
        }
        // Divides by the pixels really summed, m columns by n rows, so the borders do not fade
        // towards white.
        blurred.at(x, y) = static_cast<uint8_t>(sum / (m * n));
      }
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 28.0);
    std::uniform_int_distribution<int> speck(0, 4999);
    for (uint8_t& p : blurred.v) {
      // About one pixel in 5000 becomes a black speck; the others get noise.
      const int v = speck(rng) == 0 ? 255 : static_cast<int>(std::lround(p + noise(rng)));
      // Without the clamp a value such as 280 would wrap to 24 and turn black into near white.
      p = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    page = std::move(blurred);
  }
  Bits out(page.width, page.height);
  // Ink is dark here, so the low threshold of 96 thickens strokes and 170 thins them.
  const int t = kThreshold[degrade];
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      if (page.at(x, y) >= t) out.Set(x, y);
    }
  }
  return out;
}

Bits TurnClockwise(const Bits& in) {
  Bits out(in.height, in.width);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // The top left pixel comes from the bottom left of the input. Four such turns give the first
      // page back.
      if (in.Get(y, in.height - 1 - x)) out.Set(x, y);
    }
  }
  return out;
}

struct Tally {
  int correct = 0, wrong = 0, undecided = 0;
  double ms = 0;
  int runs() const { return correct + wrong + undecided; }
};

void PrintRow(const char* name, const char* script, const Tally& t) {
  // With no runs the mean is printed as 0.0 instead of dividing by zero.
  std::printf("%-27s %-9s %5d %7d %5d %9d %9.1f\n", name, script, t.runs(), t.correct, t.wrong, t.undecided,
              t.runs() ? t.ms / t.runs() : 0.0);
}

// Areas, lines, segments and components of a result tree and a sum over
// their boxes: the engine's answer in a few figures.
struct TreeFigures {
  long areas = 0, lines = 0, segments = 0, components = 0, boxSum = 0;
  void Add(const orientocr::layout::AreaRecord* a) {
    ++areas;
    // The sum depends on the order of the boxes as well as their values, so a reordered tree shows
    // too. Before the remainder it reaches about 31 times 1000000007, which needs a long of 64
    // bits.
    boxSum = (boxSum * 31 + a->left + 7 * a->top + 11 * a->right + 13 * a->bottom) % 1000000007;
    for (const auto* line = a->firstChild; line; line = line->next) {
      ++lines;
      for (const auto* s = line->firstSegment; s; s = s->next) {
        ++segments;
        // Ends at the segment's last component and not only at a null link, so components linked
        // on behind it are not counted here.
        for (const auto* c = s->first; c; c = c == s->last ? nullptr : c->next) {
          ++components;
          boxSum = (boxSum * 31 + c->left + 7 * c->top + 11 * c->right + 13 * c->bottom) % 1000000007;
        }
      }
    }
    // Takes in the areas nested below this one, to any depth.
    for (const auto* sub = a->firstSub; sub; sub = sub->next) Add(sub);
  }
};

// CPU time of the calling thread in milliseconds.
double CpuMs() {
  timespec t{};
  // The thread's own clock leaves out the time spent waiting while other programs run.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The layout engine alone on full letter pages of text, upright and turned a
// quarter (a turned page makes the first areas grow across its lines): the
// least CPU time of three runs, and the figures of the tree it found, which
// must not change when the engine gets faster.
void TimeLayoutOnLetterPages(FT_Library lib) {
  namespace layout = orientocr::layout;
  const PageRecipe recipes[] = {{kLatin, false, kLiberationSerif, 10, 300, 0},
                                {kLatin, false, kLiberationSans, 8, 300, 2},
                                {kLatin, false, kDejaVuSans, 12, 200, 1},
                                {kJapanese, false, kMincho, 10.5, 300, 0}};
  for (const PageRecipe& recipe : recipes) {
    // 85 by 110 tenths of an inch is a letter page: 2550x3300 pixels at 300 dpi.
    Bits page = Binarise(RenderPage(lib, recipe, 85, 110), recipe.degrade, recipe.dpi, 1);
    for (int turns = 0; turns < 2; ++turns) {
      double best = 1e30;
      TreeFigures figures;
      for (int run = 0; run < 3; ++run) {
        // Set again for each run, because the end of the run puts the options back to 0.
        layout::SetLayoutOptions(0x20F30);
        int16_t error = 0, skew = 0;
        const double start = CpuMs();
        // The engine takes 16-bit sizes, so no side may pass 32767 pixels. The width given is that
        // of the padded row, 2552 for a page of 2550, while the right and bottom edges are the
        // last pixels themselves.
        layout::AreaRecord* root = layout::AnalyzeLayout(
            page.rows.data(), static_cast<int16_t>(page.bytesPerLine * 8), static_cast<int16_t>(page.height), 0, 0,
            static_cast<int16_t>(page.width - 1), static_cast<int16_t>(page.height - 1), 2, 2, 0,
            static_cast<int16_t>(recipe.dpi), &skew, 256, &error);
        // Read before the tree is walked and freed, so that neither counts as the engine's time.
        best = std::min(best, CpuMs() - start);
        // Started afresh for each run: the figures printed are those of the last run, not a sum of
        // three.
        figures = TreeFigures{};
        if (root) figures.Add(root);
        // The tree is released while the engine is still up; TermLayout comes after.
        if (root) layout::FreeLayoutResult(root);
        layout::TermLayout();
        layout::SetLayoutOptions(0);
      }
      std::printf("layout, %s %4.1f pt at %d dpi, degraded %d, turned %2d: %6.1f ms CPU; %ld areas, %ld lines, "
                  "%ld segments, %ld components, boxes %ld\n",
                  recipe.script == kLatin ? "Latin" : "Japanese", recipe.points, recipe.dpi, recipe.degrade,
                  90 * turns, best, figures.areas, figures.lines, figures.segments, figures.components,
                  figures.boxSum);
      page = TurnClockwise(page);
    }
  }
}

}  // namespace

// With the argument "layout" only the layout timing runs.
int main(int argc, char** argv) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) {
    std::fprintf(stderr, "freetype does not start\n");
    return 1;
  }
  if (argc > 1 && std::string(argv[1]) == "layout") {
    TimeLayoutOnLetterPages(lib);
    FT_Done_FreeType(lib);
    return 0;
  }
  // One tally for each export and script.
  Tally tally[kExportCount][2];
  std::printf("page orientation: %zu pages in 4 turns each\n", sizeof(kPages) / sizeof(kPages[0]));
  unsigned seed = 1;
  for (const PageRecipe& recipe : kPages) {
    // Every recipe gets its own seed, so the noise differs between pages but not between runs of
    // the program.
    Bits page = Binarise(RenderPage(lib, recipe), recipe.degrade, recipe.dpi, seed++);
    for (int turns = 0; turns < 4; ++turns) {
      // A page turned clockwise k times is answered with k quarter turns.
      const int expected = 90 * turns;
      for (int e = 0; e < kExportCount; ++e) {
        OcrImageDescriptor image{page.rows.data(), page.bytesPerLine, page.width, page.height, recipe.dpi};
        // Starts as undecided, so an export that returns without writing an angle is counted so
        // and not as 0 degrees.
        int angle = orientocr::OcrAngleUndecided;
        const auto start = std::chrono::steady_clock::now();
        const int result = kExports[e].call(&image, &angle);
        const auto end = std::chrono::steady_clock::now();
        Tally& t = tally[e][recipe.script];
        // Only the call is timed, by wall clock; rendering and turning the page stay outside.
        t.ms += std::chrono::duration<double, std::milli>(end - start).count();
        // A call that reports an error counts as undecided whatever angle it left.
        if (result != 0 || angle == orientocr::OcrAngleUndecided) {
          ++t.undecided;
        } else if (angle == expected) {
          ++t.correct;
        } else {
          ++t.wrong;
        }
      }
      // Turns the page already turned, so the quarter turns add up; after the fourth pass no
      // further one is needed.
      if (turns < 3) page = TurnClockwise(page);
    }
  }
  // The layout timing belongs to the full run too, and its lines come before the table.
  TimeLayoutOnLetterPages(lib);
  FT_Done_FreeType(lib);
  std::printf("%-27s %-9s %5s %7s %5s %9s %9s\n", "export", "script", "pages", "correct", "wrong", "undecided",
              "ms/page");
  for (int e = 0; e < kExportCount; ++e) {
    // Adds both scripts, times included, so the mean is over all pages and not a mean of the two
    // means.
    Tally all;
    for (int s = 0; s < 2; ++s) {
      PrintRow(kExports[e].name, s == kLatin ? "Latin" : "Japanese", tally[e][s]);
      all.correct += tally[e][s].correct;
      all.wrong += tally[e][s].wrong;
      all.undecided += tally[e][s].undecided;
      all.ms += tally[e][s].ms;
    }
    PrintRow(kExports[e].name, "all", all);
  }
  return 0;
}
