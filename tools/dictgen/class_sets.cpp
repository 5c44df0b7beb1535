/*
 * Turns two-byte JIS codes into the Unicode characters drawn for them and builds the base
 * alphanumeric class list. Each listed code is converted through iconv, folded to its plain form,
 * then given its half-turn byte. A character of 0 means that no conversion was found, and it
 * passes through the later steps unchanged. No state is kept between calls.
 */
#include "class_sets.h"

#include <iconv.h>

#include <cstring>

namespace dictgen {

namespace {

uint32_t Convert(const char* encoding, uint16_t code) {
  iconv_t cd = iconv_open("UTF-32LE", encoding);
  // An encoding iconv doesn't know gives 0, just like a code without a character.
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  // EUC is the JIS code with the high bit of both bytes set: 0x2341 becomes 0xA3 0xC1.
  char in[2] = {static_cast<char>((code >> 8) | 0x80), static_cast<char>((code & 0xFF) | 0x80)};
  unsigned char out[8] = {};
  char* inp = in;
  char* outp = reinterpret_cast<char*>(out);
  size_t inLeft = 2, outLeft = sizeof out;
  const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  // One character exactly; sequences that combine into two are not taken.
  if (r == static_cast<size_t>(-1) || inLeft != 0 || sizeof out - outLeft != 4) return 0;
  // The last byte is widened to unsigned first, since shifting an int by 24 could reach its sign
  // bit.
  return out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
}

}  // namespace

uint32_t JisToUnicode(uint16_t code) {
  // EUC-JP wins wherever it has the code; the larger set only fills its gaps.
  if (uint32_t u = Convert("EUC-JP", code)) return u;
  return Convert("EUC-JISX0213", code);
}

uint32_t AlnumUnicode(uint16_t code) {
  uint32_t u = JisToUnicode(code);
  // Fullwidth A, U+FF21, becomes 0x41. The yen sign and macron lie outside this range and need
  // their own lines.
  if (u >= 0xFF01 && u <= 0xFF5E) return u - 0xFEE0;
  if (u == 0xFFE5) return 0x00A5;  // yen
  if (u == 0xFFE3) return 0x00AF;
  if (u == 0x2015) return 0x2014;
  return u;
}

uint8_t AlnumAmbiguity(uint32_t u) {
  // Cropped to its ink, a comma is the closing quote: it pairs with the opening one.
  if (u == U',') u = 0x2019;
  // Alike after half a turn.
  static constexpr char32_t kSymmetric[] = U"08HINOSXZlosxz-=+:/\\|%*#$._\u00D7\u00F7\u00B1\u00A8\u2212\u00B0\u00A7";
  for (char32_t s : kSymmetric) {
    // The array ends in a zero; without the first test an unconverted code would count as
    // symmetric.
    if (s != 0 && s == u) return 0xFF;
  }
  // Pairs that turn into each other: number n for one, 64 + n for the other.
  static constexpr char32_t kPairs[][2] = {
      {U'6', U'9'}, {U'b', U'q'}, {U'd', U'p'}, {U'n', U'u'}, {U'M', U'W'}, {U'(', U')'},
      {U'[', U']'}, {U'{', U'}'}, {U'<', U'>'}, {0x2018, 0x2019}, {0x201C, 0x201D}, {0x25B2, 0x25BC},
      {0x25B3, 0x25BD}, {0x2192, 0x2190}, {0x2191, 0x2193}, {U'm', U'w'}, {0x00B4, U'`'}, {U'v', U'^'}};
  for (size_t i = 0; i < sizeof kPairs / sizeof kPairs[0]; ++i) {
    // For example '6' gives 1 and '9' gives 65. With 18 pairs the numbers stop at 18 and 82, clear
    // of 0 and 0xFF.
    if (kPairs[i][0] == u) return static_cast<uint8_t>(i + 1);
    if (kPairs[i][1] == u) return static_cast<uint8_t>(64 + i + 1);
  }
  return 0;
}

std::vector<ClassEntry> AlnumBaseClasses() {
  static constexpr uint16_t kRow1[] = {
      0x2124, 0x2125, 0x2127, 0x2128, 0x2129, 0x212A, 0x212E, 0x212F, 0x2130, 0x2132,
      0x213F, 0x2140, 0x2143, 0x2146, 0x2147, 0x2148, 0x2149, 0x214A, 0x214B, 0x214E,
      0x214F, 0x2150, 0x2151, 0x215C, 0x215D, 0x215E, 0x215F, 0x2160, 0x2161, 0x2163,
      0x2164, 0x216B, 0x216F, 0x2170, 0x2173, 0x2174, 0x2175, 0x2176, 0x2177, 0x2178};
  static constexpr uint16_t kRow2[] = {0x2224, 0x2225, 0x2226, 0x2227, 0x222A, 0x222B, 0x222C,
                                       0x222D, 0x224C, 0x225F, 0x2265, 0x2267, 0x2272};
  // A code's position becomes its class index, so a lost entry would shift all later ones; the
  // digits start at 53.
  static_assert(sizeof kRow1 / sizeof kRow1[0] == 40);
  static_assert(sizeof kRow2 / sizeof kRow2[0] == 13);
  std::vector<uint16_t> codes(std::begin(kRow1), std::end(kRow1));
  codes.insert(codes.end(), std::begin(kRow2), std::end(kRow2));
  for (uint16_t c = 0x2330; c <= 0x2339; ++c) codes.push_back(c);
  for (uint16_t c = 0x2341; c <= 0x235A; ++c) codes.push_back(c);
  for (uint16_t c = 0x2361; c <= 0x237A; ++c) codes.push_back(c);
  std::vector<ClassEntry> classes;
  for (size_t i = 0; i < codes.size(); ++i) {
    const uint32_t u = AlnumUnicode(codes[i]);
    // Codes without a character are kept too, so the indices stay 0 to 114.
    classes.push_back(ClassEntry{codes[i], u, static_cast<int>(i), 0, AlnumAmbiguity(u), 0});
  }
  return classes;
}

}  // namespace dictgen
