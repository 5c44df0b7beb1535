// Pages in and out of layoutdump: 1-bit PBM or PNG in, RGB PNG out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BitPage {
  int width = 0;
  int height = 0;
  int bytesPerLine = 0;
  std::vector<uint8_t> bits;  // bit 7 leftmost, 1 = ink
  bool Ink(int x, int y) const { return (bits[static_cast<size_t>(y) * bytesPerLine + x / 8] >> (7 - x % 8)) & 1; }
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Reads a P1/P4 PBM or a PNG (pixels darker than half grey are ink).
bool ReadPage(const std::string& path, BitPage* page, std::string* error);
bool WritePng(const std::string& path, const RgbImage& image, std::string* error);
