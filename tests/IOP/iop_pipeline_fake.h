// A scanner behind the manager's scan port that delivers grey frames: as
// 8-bit lines when the manager set the driver's bit depth to 8, else as 1-bit
// lines thresholded at 128. Reads never cross a frame; a frame's last read
// answers end of page.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "iop_capabilities.h"
#include "iop_scan_port.h"
#include "test_driver.h"

namespace ioptest {

// Feeds drawn grey pages to the code under test in place of a scanner. DrawGrey makes a frame, the
// port hands it out in pieces, and Threshold gives both the port's 1-bit data and the result a
// test expects. SetCapability picks the format through bits, which the geometry and the reads then
// follow. The mutex guards the read position, so geometry can be asked for while another thread
// reads.
struct GreyFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<unsigned char> grey;  // width bytes a line
  unsigned char At(uint32_t x, uint32_t y) const { return grey[size_t{y} * width + x]; }
};

inline GreyFrame DrawGrey(uint32_t width, uint32_t height, uint32_t seed) {
  GreyFrame f;
  f.width = width;
  f.height = height;
  f.grey.resize(size_t{width} * height);
  // The pattern depends only on position and seed, so frames can be redrawn for comparison: x = 2,
  // y = 1, seed 1 gives 74 + 11 + 53 = 138.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      f.grey[size_t{y} * width + x] = static_cast<unsigned char>((x * 37 + y * 11 + seed * 53) % 256);
  return f;
}

// 1-bit rows of (width + 7) / 8 bytes, 1 for levels of 128 and up.
inline std::vector<unsigned char> Threshold(const GreyFrame& f) {
  const size_t row = (size_t{f.width} + 7) / 8;
  std::vector<unsigned char> out(row * f.height, 0);
  // The leftmost pixel takes the top bit: x = 10 lands in byte 1 as 0x80 >> 2 = 0x20. Padding bits
  // stay 0.
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x)
      if (f.At(x, y) >= 128) out[y * row + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  return out;
}

class GreyFilmPort : public IopScanPort {
public:
  explicit GreyFilmPort(TestDriver& driver) : driver_(driver) {}

  int GetCapabilityValue(uint32_t id, uint32_t* value) override {
    if (id == IOP_CAP_FEEDERLOADED) {
      *value = 1;
      return 0;
    }
    if (id == IOP_CAP_AUTOFEED) {
      *value = 0;
      return 0;
    }
    return driver_.GetCapabilityValue(id, value);
  }
  int SetCapability(uint32_t id, uintptr_t value) override {
    // Other capabilities are accepted without effect and do not reach the test driver.
    if (id == IOP_ICAP_BITDEPTH) bits = static_cast<uint32_t>(value);
    return 0;
  }
  int GetCapabilityList(uint32_t** ids, uint32_t* count) override { return driver_.GetCapabilityList(ids, count); }
  int GetScanInfo(DrvScanInfo* info) override { return GetOriginalScanInfo(info); }
  int GetOriginalScanInfo(DrvScanInfo* info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *info = DrvScanInfo{};
    // Also keeps size() - 1 below from wrapping around when there are no frames.
    if (frames.empty()) return 0;
    // Once the last frame is read, the geometry stays that of this frame.
    const GreyFrame& f = frames[std::min(next_, frames.size() - 1)];
    info->width = f.width;
    info->height = f.height;
    info->xres = info->yres = 200;
    info->bitsPerPixel = static_cast<uint8_t>(bits == 8 ? 8 : 1);
    info->bytesPerLine = info->bytesPerLine2 = bits == 8 ? f.width : (f.width + 7) / 8;
    return 0;
  }
  int StartScan() override {
    // Counted before the outcome is decided, so a refused start counts as well.
    ++starts;
    return failStart ? -1 : 0;
  }
  int StopScan() override {
    ++stops;
    return 0;
  }
  int GetDataImage(char* buffer, int length, uint32_t* got) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *got = 0;
    if (failReads) return -1;
    if (next_ >= frames.size()) return DRV_ERR_NO_PAPER;
    const GreyFrame& f = frames[next_];
    while (thresholded_.size() <= next_) thresholded_.push_back(Threshold(frames[thresholded_.size()]));
    // The offset counts bytes of the chosen format, so bits must not change while a frame is
    // partly read.
    const std::vector<unsigned char>& data = bits == 8 ? f.grey : thresholded_[next_];
    size_t n = std::min(data.size() - offset_, static_cast<size_t>(length));
    // Reads of an odd size end inside a line, as a driver may.
    if (oddReads && n > 7) n -= 7;
    std::memcpy(buffer, data.data() + offset_, n);
    offset_ += n;
    *got = static_cast<uint32_t>(n);
    // The end of page comes together with the last bytes, so a caller has to keep those before
    // acting on the code. With oddReads a 20-byte rest arrives as 13 and then 7, as pieces of 7 or
    // less are not shortened.
    if (offset_ == data.size()) {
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
    ++nameCalls;
    if (failName) return -1;
    // A buffer that is too small is answered with the length needed, so the caller can ask again;
    // failName fails without giving one.
    if (*length < nameNeeds) {
      *length = nameNeeds;
      return -1;
    }
    std::strncpy(buffer, deviceName.c_str(), static_cast<size_t>(*length));
    return 0;
  }

  // Fill this before a scan starts: the lock is private, so a test cannot take it while adding
  // frames.
  std::vector<GreyFrame> frames;
  // Atomic, like the flags and counters below, because a test thread sets or reads them while a
  // scan thread runs.
  std::atomic<uint32_t> bits{1};
  std::atomic<bool> oddReads{false};
  std::atomic<bool> failStart{false};
  std::atomic<bool> failReads{false};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> nameCalls{0};
  bool failName = false;
  // Room for "QF90" and its terminating zero; a longer name needs a larger number here, or strncpy
  // may leave it unterminated.
  int nameNeeds = 5;
  std::string deviceName = "QF90";

private:
  TestDriver& driver_;
  std::mutex mutex_;
  size_t next_ = 0;
  size_t offset_ = 0;
  std::vector<std::vector<unsigned char>> thresholded_;
};

}  // namespace ioptest
