// A film scanner behind the manager's scan port: frames of 1-bit pages,
// read the way the driver delivers them (a read never crosses a frame; the
// frame's last read answers end of page; after the last frame, no paper).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "iop_scan_port.h"
#include "test_driver.h"

namespace ioptest {

struct FilmPage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<unsigned char> data;  // (width + 7) / 8 bytes a line, top line first
  uint32_t BytesPerLine() const { return (width + 7) / 8; }
  bool Pixel(uint32_t x, uint32_t y) const { return data[y * BytesPerLine() + x / 8] & (0x80 >> (x % 8)); }
};

// A page with a pattern that tells every turn apart; padding bits clear.
inline FilmPage DrawPage(uint32_t width, uint32_t height, uint32_t seed) {
  FilmPage p;
  p.width = width;
  p.height = height;
  p.data.assign(size_t{p.BytesPerLine()} * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (((x * 7 + y * 13 + seed * 5) % 11 < 4) || (x < width / 3 && y < height / 5))
        p.data[y * p.BytesPerLine() + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  return p;
}

class FakeFilmPort : public IopScanPort {
public:
  explicit FakeFilmPort(TestDriver& driver) : driver_(driver) {}

  int GetCapabilityValue(uint32_t id, uint32_t* value) override {
    if (id == IOP_CAP_FEEDERLOADED) {
      ++loadedQueries;
      if (failLoadedQuery) return -1;
      *value = loaded ? 1 : 0;
      return 0;
    }
    if (id == IOP_CAP_AUTOFEED) {
      *value = 0;
      return 0;
    }
    return driver_.GetCapabilityValue(id, value);
  }
  int SetCapability(uint32_t, uintptr_t) override { return 0; }
  int GetCapabilityList(uint32_t** ids, uint32_t* count) override { return driver_.GetCapabilityList(ids, count); }
  int GetScanInfo(DrvScanInfo* info) override { return GetOriginalScanInfo(info); }
  int GetOriginalScanInfo(DrvScanInfo* info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *info = DrvScanInfo{};
    const FilmPage& p = frames.empty() ? empty_ : frames[std::min(next_, frames.size() - 1)];
    info->width = p.width;
    info->height = p.height;
    info->xres = info->yres = 200;
    info->bitsPerPixel = 1;
    info->bytesPerLine = info->bytesPerLine2 = p.BytesPerLine();
    return 0;
  }
  int StartScan() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++starts;
    if (!loaded) return DRV_ERR_NO_PAPER;
    scanning_ = true;
    return 0;
  }
  int StopScan() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stops;
    scanning_ = false;
    return 0;
  }
  int GetDataImage(char* buffer, int length, uint32_t* got) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *got = 0;
    ++reads;
    if (!scanning_) {
      ++readsOutsideScan;
      return -70;
    }
    if (next_ >= frames.size()) return DRV_ERR_NO_PAPER;
    const FilmPage& p = frames[next_];
    const size_t left = p.data.size() - offset_;
    const size_t n = std::min(left, static_cast<size_t>(length));
    std::memcpy(buffer, p.data.data() + offset_, n);
    offset_ += n;
    *got = static_cast<uint32_t>(n);
    if (offset_ == p.data.size()) {
      ++next_;
      offset_ = 0;
      return DRV_ERR_END_OF_PAGE;
    }
    return 0;
  }
  int GetDataSize(DrvSize* size) override {
    *size = DrvSize{};
    return 0;
  }
  int GetDataFS(char* status) override {
    *status = 0x10;
    return 0;
  }
  int GetDeviceName(char* buffer, int* length) override {
    std::strncpy(buffer, "QF90", static_cast<size_t>(*length));
    return 0;
  }

  std::vector<FilmPage> frames;
  std::atomic<bool> loaded{true};
  std::atomic<bool> failLoadedQuery{false};
  std::atomic<int> loadedQueries{0};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> reads{0};
  std::atomic<int> readsOutsideScan{0};

private:
  TestDriver& driver_;
  std::mutex mutex_;
  FilmPage empty_;
  size_t next_ = 0;
  size_t offset_ = 0;
  bool scanning_ = false;
};

}  // namespace ioptest
