// The fonts the dictionaries are trained from (Debian packages listed in
// scripts/deps) and the render styles.
#pragma once

#include <string>
#include <vector>

#include "glyph_renderer.h"

namespace dictgen {

struct FontRef {
  std::string path;
  int group;  // 0 sans, 1 serif, 2 monospaced
};

inline const std::string kFontRoot = "/usr/share/fonts/";

inline std::vector<FontRef> KanjiTrainingFonts() {
  return {{kFontRoot + "opentype/ipafont-gothic/ipag.ttf", 0}, {kFontRoot + "opentype/ipafont-mincho/ipam.ttf", 1}};
}

// Latin faces for the alphanumeric dictionary and for the Latin, Greek and
// symbol classes of the kanji dictionary.
inline std::vector<FontRef> LatinTrainingFonts() {
  const std::string dv = kFontRoot + "truetype/dejavu/", lb = kFontRoot + "truetype/liberation2/";
  return {{dv + "DejaVuSans.ttf", 0},           {dv + "DejaVuSans-Bold.ttf", 0},
          {dv + "DejaVuSans-Oblique.ttf", 0},   {lb + "LiberationSans-Regular.ttf", 0},
          {lb + "LiberationSans-Bold.ttf", 0},  {kFontRoot + "opentype/ipafont-gothic/ipag.ttf", 0},
          {dv + "DejaVuSerif.ttf", 1},          {dv + "DejaVuSerif-Bold.ttf", 1},
          {lb + "LiberationSerif-Regular.ttf", 1}, {lb + "LiberationSerif-Bold.ttf", 1},
          {lb + "LiberationSerif-Italic.ttf", 1}, {kFontRoot + "opentype/ipafont-mincho/ipam.ttf", 1},
          {dv + "DejaVuSansMono.ttf", 2},       {lb + "LiberationMono-Regular.ttf", 2}};
}

// Faces never seen in training, for the glyph benchmark (skipped when not
// installed).
inline std::vector<FontRef> KanjiHeldOutFonts() {
  return {{kFontRoot + "opentype/ipaexfont-gothic/ipaexg.ttf", 0},
          {kFontRoot + "opentype/ipaexfont-mincho/ipaexm.ttf", 1},
          {kFontRoot + "truetype/vlgothic/VL-Gothic-Regular.ttf", 0},
          {kFontRoot + "truetype/horai-umefont/ume-tgo4.ttf", 0},
          {kFontRoot + "truetype/horai-umefont/ume-tmo3.ttf", 1}};
}

inline std::vector<FontRef> LatinHeldOutFonts() {
  const std::string dv = kFontRoot + "truetype/dejavu/";
  return {{dv + "DejaVuSansCondensed.ttf", 0},
          {dv + "DejaVuSerifCondensed.ttf", 1},
          {dv + "DejaVuSansMono-Bold.ttf", 2},
          {kFontRoot + "truetype/vlgothic/VL-Gothic-Regular.ttf", 0},
          {kFontRoot + "opentype/urw-base35/NimbusSans-Regular.otf", 0},
          {kFontRoot + "opentype/urw-base35/NimbusRoman-Regular.otf", 1}};
}

// About 6 to 15 pt at 300 dpi, at three stroke weights.
inline std::vector<RenderStyle> TrainingStyles() {
  std::vector<RenderStyle> styles;
  for (int size : {25, 33, 44, 58}) {
    styles.push_back({size, 128, 0, 0, 0});
    styles.push_back({size, 64, 0, 0, 0});
    styles.push_back({size, 200, 0, 0, 0});
    styles.push_back({size, 128, size * 64 / 24, 0, 0});
  }
  return styles;
}

// Shifted and noisy renders that stay out of the tables and check the masks.
inline std::vector<RenderStyle> ValidationStyles() {
  return {{29, 128, 0, 24, 40}, {38, 96, 0, 40, 8}, {50, 160, 0, 12, 52}};
}

}  // namespace dictgen
