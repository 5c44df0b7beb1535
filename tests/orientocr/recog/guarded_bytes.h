// Bytes laid flush against memory that cannot be read, so that a read one
// byte past their end (or one before their start) stops the process in any
// build, not only under AddressSanitizer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace orientocr {

class GuardedBytes {
 public:
  enum Side { kGuardAfter, kGuardBefore };

  GuardedBytes(const uint8_t* bytes, size_t n, Side side) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (n + page - 1) / page * page;
    size_ = body + 2 * page;
    void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<uint8_t*>(base);
    if (mprotect(base_, page, PROT_NONE) != 0 || mprotect(base_ + page + body, page, PROT_NONE) != 0) {
      munmap(base_, size_);
      throw std::runtime_error("mprotect");
    }
    data_ = side == kGuardAfter ? base_ + page + body - n : base_ + page;
    if (n) std::memcpy(data_, bytes, n);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { munmap(base_, size_); }

  const uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace orientocr
