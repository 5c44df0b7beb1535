#pragma once

#include <algorithm>
#include <stdexcept>

namespace dictgen {

inline bool IsSmallKana(uint16_t code) {
  static constexpr uint16_t kSmall[] = {0x2421, 0x2423, 0x2425, 0x2427, 0x2429, 0x2443, 0x2463, 0x2465,
                                        0x2467, 0x246E, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529, 0x2543,
                                        0x2563, 0x2565, 0x2567, 0x256E, 0x2575, 0x2576};
  return std::find(std::begin(kSmall), std::end(kSmall), code) != std::end(kSmall);
}

// The category table covers classes 2..225 (up to 'y'): 25 numeric classes,
// 51 letters and 46 other symbols.
inline uint8_t KanjiCategory(uint16_t code) {
  if (code >= 0x2330 && code <= 0x2339) return 1;
  static constexpr uint16_t kNumeric[] = {0x2124, 0x2125, 0x215C, 0x215D, 0x215E, 0x215F, 0x2160, 0x2161,
                                          0x216F, 0x2170, 0x2171, 0x2172, 0x2173, 0x216B, 0x2127};
  if (std::find(std::begin(kNumeric), std::end(kNumeric), code) != std::end(kNumeric)) return 1;
  if ((code >= 0x2341 && code <= 0x235A) || (code >= 0x2361 && code <= 0x237A)) return 2;
  static constexpr uint16_t kSymbols[] = {
      0x2128, 0x2129, 0x212A, 0x212E, 0x212F, 0x2130, 0x2133, 0x2134, 0x2135, 0x2136, 0x2137, 0x2138,
      0x2139, 0x213A, 0x213B, 0x213C, 0x213D, 0x213E, 0x213F, 0x2140, 0x2141, 0x2142, 0x2143, 0x2146,
      0x2147, 0x2148, 0x2149, 0x214A, 0x214B, 0x214C, 0x214D, 0x214E, 0x214F, 0x2150, 0x2151, 0x2162,
      0x2163, 0x2164, 0x2165, 0x2166, 0x2174, 0x2175, 0x2176, 0x2177, 0x2178, 0x216C};
  if (std::find(std::begin(kSymbols), std::end(kSymbols), code) != std::end(kSymbols)) return 2;
  return 0;
}

template <typename HasGlyph>
std::vector<ClassEntry> KanjiClasses(HasGlyph hasGlyph) {
  std::vector<uint16_t> codes;
  auto usable = [&](uint16_t c) {
    const uint32_t u = JisToUnicode(c);
    return u != 0 && hasGlyph(u);
  };
  // Row 0x21 without the space and five marks too small or flat to carry a
  // direction.
  for (uint16_t c = 0x2122; c <= 0x217E; ++c) {
    if (c == 0x2126 || c == 0x2131 || c == 0x2132 || c == 0x2144 || c == 0x2145) continue;
    codes.push_back(c);
  }
  // Row 0x22: the 53 symbols of the base set, then 12 of the extended set
  // that the fonts draw: 0x225A (which the voting looks for) and the first 11
  // others.
  {
    std::vector<uint16_t> row, extra;
    if (usable(0x225A)) extra.push_back(0x225A);
    for (uint16_t c = 0x2221; c <= 0x227E; ++c) {
      const bool base = (c <= 0x222E) || (c >= 0x223A && c <= 0x2241) || (c >= 0x224A && c <= 0x2250) ||
                        (c >= 0x225C && c <= 0x226A) || (c >= 0x2272 && c <= 0x2279) || c == 0x227E;
      if (base) {
        row.push_back(c);
      } else if (extra.size() < 12 && c != 0x225A && usable(c)) {
        extra.push_back(c);
      }
    }
    row.insert(row.end(), extra.begin(), extra.end());
    std::sort(row.begin(), row.end());
    codes.insert(codes.end(), row.begin(), row.end());
  }
  // Row 0x23: digits and letters with 12 extended symbols before 'y' and three
  // after 'z', so that 'y' is class 225.
  {
    std::vector<uint16_t> row;
    int before = 0, after = 0;
    for (uint16_t c = 0x2321; c <= 0x237E; ++c) {
      const bool alnum = (c >= 0x2330 && c <= 0x2339) || (c >= 0x2341 && c <= 0x235A) || (c >= 0x2361 && c <= 0x237A);
      if (alnum) {
        row.push_back(c);
      } else if (c < 0x2379 && before < 12 && usable(c)) {
        row.push_back(c);
        ++before;
      } else if (c > 0x237A && after < 3 && usable(c)) {
        row.push_back(c);
        ++after;
      }
    }
    codes.insert(codes.end(), row.begin(), row.end());
  }
  for (uint16_t c = 0x2421; c <= 0x2473; ++c) {
    if (!IsSmallKana(c)) codes.push_back(c);
  }
  for (uint16_t c = 0x2521; c <= 0x2576; ++c) {
    if (!IsSmallKana(c)) codes.push_back(c);
  }
  // Greek without the small omicron, which is the Latin o.
  for (uint16_t c = 0x2621; c <= 0x2638; ++c) codes.push_back(c);
  for (uint16_t c = 0x2641; c <= 0x2658; ++c) {
    if (c != 0x264F) codes.push_back(c);
  }
  // Cyrillic: the capitals and five small letters unlike any Latin one.
  for (uint16_t c = 0x2721; c <= 0x2741; ++c) codes.push_back(c);
  for (uint16_t c : {0x2752, 0x2755, 0x2758, 0x275A, 0x275D}) codes.push_back(c);
  // First level in full.
  for (uint16_t row = 0x30; row <= 0x4F; ++row) {
    for (uint16_t cell = 0x21; cell <= 0x7E; ++cell) {
      const uint16_t c = static_cast<uint16_t>(row << 8 | cell);
      if (c > 0x4F53) break;
      codes.push_back(c);
    }
  }
  // Second level: 543 codes spread evenly over the level, its last code
  // included.
  {
    std::vector<uint16_t> level2;
    for (uint16_t row = 0x50; row <= 0x74; ++row) {
      for (uint16_t cell = 0x21; cell <= 0x7E; ++cell) {
        const uint16_t c = static_cast<uint16_t>(row << 8 | cell);
        if (c > 0x7426) break;
        if (JisToUnicode(c) != 0) level2.push_back(c);
      }
    }
    const size_t n = level2.size();
    for (size_t i = 0; i < 543; ++i) codes.push_back(level2[i * (n - 1) / 542]);
  }
  if (codes.size() != 3970) throw std::runtime_error("kanji class count " + std::to_string(codes.size()));
  std::vector<ClassEntry> classes;
  for (size_t i = 0; i < codes.size(); ++i) {
    const uint16_t c = codes[i];
    classes.push_back(ClassEntry{c, JisToUnicode(c), static_cast<int>(i), 0, 0, KanjiCategory(c)});
  }
  return classes;
}

}  // namespace dictgen
