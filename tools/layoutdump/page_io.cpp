/*
 * Loads a page image into packed one-bit rows and writes RGB pictures as PNG. ReadPage takes in
 * the whole file, picks a decoder by its first bytes, and hands ReadPng the path or ReadPbm the
 * loaded bytes. Both decoders size the page through Allocate before filling it, so a failure in
 * the raster can leave the page resized or partly filled; callers go by the returned bool and
 * *error.
 */
#include "page_io.h"

#include <png.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

void Allocate(BitPage* page, int w, int h) {
  page->width = w;
  page->height = h;
  // Rows are padded to whole bytes: a width of 10 gives (10 + 7) / 8 = 2. P4 rasters use the same
  // layout, so ReadPbm can copy one in a single step.
  page->bytesPerLine = (w + 7) / 8;
  // Clears whatever a reused page held; the P1 and PNG loops only ever set bits.
  page->bits.assign(static_cast<size_t>(page->bytesPerLine) * static_cast<size_t>(h), 0);
}

// Next header token of a PBM, skipping comments.
bool Token(const std::string& data, size_t* pos, std::string* out) {
  out->clear();
  while (*pos < data.size()) {
    const char c = data[*pos];
    if (c == '#') {
      while (*pos < data.size() && data[*pos] != '\n') ++*pos;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++*pos;
    } else {
      break;
    }
  }
  while (*pos < data.size() && !std::isspace(static_cast<unsigned char>(data[*pos]))) *out += data[(*pos)++];
  // *pos stays on the white space that ended the token, which P4 reading counts on to find its
  // raster.
  return !out->empty();
}

bool ReadPbm(const std::string& data, BitPage* page, std::string* error) {
  size_t pos = 0;
  std::string magic, ws, hs;
  if (!Token(data, &pos, &magic) || !Token(data, &pos, &ws) || !Token(data, &pos, &hs)) {
    *error = "truncated PBM header";
    return false;
  }
  const long w = std::strtol(ws.c_str(), nullptr, 10), h = std::strtol(hs.c_str(), nullptr, 10);
  // Text that is no number comes out of strtol as 0 and is refused here too.
  if (w <= 0 || h <= 0 || w > 32767 || h > 32767) {
    *error = "PBM size out of range";
    return false;
  }
  Allocate(page, static_cast<int>(w), static_cast<int>(h));
  if (magic == "P4") {
    ++pos;  // the single white space after the height
    const size_t need = page->bits.size();
    // A file that ends with the height leaves pos one past the end; need is at least 1, so this
    // refuses it before the copy.
    if (data.size() < pos + need) {
      *error = "truncated PBM raster";
      return false;
    }
    std::copy(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + need), page->bits.begin());
    return true;
  }
  if (magic == "P1") {
    for (int y = 0; y < page->height; ++y)
      for (int x = 0; x < page->width; ++x) {
        while (pos < data.size() && data[pos] != '0' && data[pos] != '1') ++pos;
        if (pos >= data.size()) {
          *error = "truncated PBM raster";
          return false;
        }
        // Pixel x = 10 lands in byte 1 as 0x80 >> 2 = 0x20, the bit Ink reads back.
        if (data[pos++] == '1') page->bits[static_cast<size_t>(y) * page->bytesPerLine + x / 8] |= 0x80 >> (x % 8);
      }
    return true;
  }
  *error = "not a PBM (P1 or P4)";
  return false;
}

bool ReadPng(const std::string& path, BitPage* page, std::string* error) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    *error = img.message;
    return false;
  }
  img.format = PNG_FORMAT_GRAY;
  if (img.width == 0 || img.height == 0 || img.width > 32767 || img.height > 32767) {
    // Leaving between begin and finish must free libpng's read state; png_image_finish_read frees
    // it itself.
    png_image_free(&img);
    *error = "PNG size out of range";
    return false;
  }
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, grey.data(), 0, nullptr)) {
    *error = img.message;
    return false;
  }
  Allocate(page, static_cast<int>(img.width), static_cast<int>(img.height));
  // The grey rows have no padding (stride 0 above), hence the index by img.width. A value of 127
  // is ink, 128 is paper.
  for (int y = 0; y < page->height; ++y)
    for (int x = 0; x < page->width; ++x)
      if (grey[static_cast<size_t>(y) * img.width + x] < 128)
        page->bits[static_cast<size_t>(y) * page->bytesPerLine + x / 8] |= 0x80 >> (x % 8);
  return true;
}

}  // namespace

bool ReadPage(const std::string& path, BitPage* page, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() >= 8 && static_cast<unsigned char>(data[0]) == 0x89 && data.compare(1, 3, "PNG") == 0) {
    // libpng opens the file again by its path; the bytes in data served only to tell the format.
    return ReadPng(path, page, error);
  }
  return ReadPbm(data, page, error);
}

bool WritePng(const std::string& path, const RgbImage& image, std::string* error) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(image.width);
  img.height = static_cast<png_uint_32>(image.height);
  img.format = PNG_FORMAT_RGB;
  // Stride 0 means rows without padding, so rgb must hold width * height * 3 bytes.
  if (!png_image_write_to_file(&img, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
    *error = img.message;
    return false;
  }
  return true;
}
