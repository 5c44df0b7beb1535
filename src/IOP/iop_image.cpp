// Band budgets, the width rule of turned pages and the memory of images.
#include "iop_image.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "iop_errors.h"
#include "win32/files.h"

// The whole height is one band if it fits the budget, else 64 lines if they fit, else as many as
// the budget holds, rounded up to a multiple of 8. At 300 dpi with 7650 bytes per line and 3300
// lines the budget is 262144 bytes: 64 lines need 489600, so 262144 / 7650 = 34 becomes 40.
uint32_t IopLinesInaBand(uint32_t xResolution, uint32_t bytesPerLine, uint32_t height, bool autoPageSize) {
  const uint64_t budget = xResolution > 500 ? 0xA0000 : xResolution > 400 ? 0x60000 : xResolution > 200 ? 0x40000 : 0x20000;
  if (autoPageSize) return 64;
  // Answers before the division below, which needs a line length other than zero.
  if (bytesPerLine == 0) return height ? height : 64;
  if (uint64_t{bytesPerLine} * height <= budget) return height;
  if (uint64_t{bytesPerLine} * 64 <= budget) return 64;
  uint64_t lines = budget / bytesPerLine;
  if (lines % 8) lines += 8 - lines % 8;
  // A single line longer than the budget gives 0 here, and a band must hold at least one line.
  return lines ? static_cast<uint32_t>(lines) : 1;
}

uint32_t IopStoreLinesInaBand(uint32_t bytesPerLine) {
  const uint32_t lines = bytesPerLine ? 0x20000 / bytesPerLine : 0;
  return lines < 2 ? 1 : lines;
}

// Rounds 1-bit widths up to a multiple of 8 and 24-bit widths to a multiple of 4: 1001 becomes
// 1008 or 1004. A zero width gets a small minimum at these depths and at 8 bits; other depths pass
// through, zero included.
uint32_t IopTurnedScaledWidth(uint32_t width, uint32_t bits) {
  switch (bits) {
    case 1: return width ? (width + 7) / 8 * 8 : 32;
    case 8: return width ? width : 8;
    case 24: return width ? (width + 3) / 4 * 4 : 8;
    default: return width;
  }
}

namespace {

std::atomic<uint64_t (*)()> addressSpaceProbe{nullptr};
std::atomic<uint64_t (*)()> physicalProbe{nullptr};

uint64_t PageSize() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint64_t>(page) : 4096;
}

// Bytes of address space the process maps now.
uint64_t MappedNow() {
  // The first field of statm is the total program size in pages. If it cannot be read, the result
  // is 0 and the caller counts nothing as used.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0;
  if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
  std::fclose(f);
  return pages * PageSize();
}

uint64_t SystemAddressSpace() {
  // A 64-bit process has 128 TiB of user address space unless a limit says less.
  uint64_t total = uint64_t{1} << 47;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < total)
    total = limit.rlim_cur;
  const uint64_t used = MappedNow();
  // The comparison keeps the unsigned subtraction from wrapping to a huge free size.
  return used < total ? total - used : 0;
}

uint64_t SystemPhysicalMemory() {
  // sysconf gives -1 when the figure is not available; that counts as no free memory, which sends
  // IopPrepareBands to temporary files.
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  return pages > 0 ? static_cast<uint64_t>(pages) * PageSize() : 0;
}

// A private file in the temporary folder.
int PrivateMappingFile() {
  char folder[MAX_PATH] = {};
  std::string path = GetTempPathA(sizeof folder, folder) ? folder : "/tmp/";
  if (path.empty() || path.back() != '/') path += '/';
  return IopPrivateTempFile(path + "iopXXXXXX");
}

}  // namespace

IopImageMemory::~IopImageMemory() { Release(); }

uint32_t IopImageMemory::Release() {
  // Returns before any field changes, so after a failed unmap the object still owns the memory and
  // Release can be called again.
  if (data_ && munmap(data_, mappedBytes_) != 0) return IOP_ERR_MEMORY_RELEASE;
  if (file_ >= 0) close(file_);
  data_ = nullptr;
  size_ = 0;
  mappedBytes_ = 0;
  file_ = -1;
  return 0;
}

uint32_t IopImageMemory::Allocate(size_t bytes, uint64_t freeAddressSpace) {
  if (uint32_t r = Release()) return r;
  if (bytes == 0) return 0;
  const uint64_t page = PageSize();
  // Whole pages are mapped, 8192 bytes for 5000 with 4096-byte pages. size_ keeps the requested
  // count, while mappedBytes_ keeps the rounded one that munmap needs.
  const size_t rounded = static_cast<size_t>((bytes + page - 1) / page * page);
  // With 300 MiB free, 100 MiB still gets private pages and one byte more goes to a file. Dividing
  // the free size avoids an overflow that tripling bytes could cause.
  if (freeAddressSpace / 3 < bytes) {
    const int fd = PrivateMappingFile();
    if (fd < 0) return IOP_ERR_NO_MEMORY;
    // The file must have its full length before it is used through the mapping, since touching
    // pages beyond its end raises SIGBUS. The extension reads as zeros.
    if (ftruncate(fd, static_cast<off_t>(rounded)) != 0) {
      close(fd);
      return IOP_ERR_NO_MEMORY;
    }
    void* view = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
      close(fd);
      return IOP_ERR_SYSTEM;
    }
    file_ = fd;
    data_ = static_cast<unsigned char*>(view);
  } else {
    void* pages = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return IOP_ERR_NO_MEMORY;
    data_ = static_cast<unsigned char*>(pages);
  }
  size_ = bytes;
  mappedBytes_ = rounded;
  return 0;
}

bool IopImageMemory::operator==(const std::vector<unsigned char>& other) const {
  // An empty image has a null data_, so the size test must come before memcmp.
  return other.size() == size_ && (size_ == 0 || std::memcmp(data_, other.data(), size_) == 0);
}

uint64_t IopFreeAddressSpace() {
  // Loaded once, so the pointer tested is the pointer called even if IopSetMemoryProbes swaps it
  // meanwhile.
  auto probe = addressSpaceProbe.load();
  return probe ? probe() : SystemAddressSpace();
}

uint64_t IopFreePhysicalMemory() {
  auto probe = physicalProbe.load();
  return probe ? probe() : SystemPhysicalMemory();
}

void IopSetMemoryProbes(uint64_t (*addressSpace)(), uint64_t (*physical)()) {
  addressSpaceProbe = addressSpace;
  physicalProbe = physical;
}

void GetSystemMemoryInfo(unsigned long* pageSize, unsigned long* granularity) {
  // Mappings here start on any page.
  if (pageSize) *pageSize = static_cast<unsigned long>(PageSize());
  if (granularity) *granularity = static_cast<unsigned long>(PageSize());
}

uint32_t IopInitializeImageMemory(IopImage& image) {
  std::lock_guard<std::mutex> lock(image.dataMutex);
  // Released ahead of Allocate, which would do it too, so that a failed release leaves the bands
  // as they were.
  if (uint32_t r = image.data.Release()) return r;
  image.bands.Clear();
  return image.data.Allocate(image.totalBytes, IopFreeAddressSpace());
}

uint32_t CreateMemoryMappingFile(IopImage* image) {
  if (!image) return IOP_ERR_NO_MEMORY;
  std::lock_guard<std::mutex> lock(image->dataMutex);
  // A free size of 0 makes Allocate choose the file for any size but zero. The bands are kept,
  // unlike in IopInitializeImageMemory.
  return image->data.Allocate(image->totalBytes, 0);
}

uint32_t IopPrepareBands(IopImage& image, uint32_t lines, uint32_t bytesPerLine) {
  // Zero lines are estimated as 0x1100 = 4352, but Prepare still gets the zero. At 7650 bytes per
  // line that is 33292800 bytes, so memory is chosen from 49939200 free bytes up.
  const uint64_t total = uint64_t{lines ? lines : 0x1100u} * bytesPerLine;
  const bool inMemory = IopFreePhysicalMemory() * 2 / 3 >= total;
  const uint32_t linesPerBand = image.linesPerBand ? image.linesPerBand : IopStoreLinesInaBand(bytesPerLine);
  return image.bands.Prepare(lines, linesPerBand, bytesPerLine, inMemory);
}
