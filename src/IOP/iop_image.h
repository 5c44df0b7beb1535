// IopImage: one scanned image (the preview image or the final image): its
// geometry, the orientation settings last applied, the orientation state of
// the page pipeline, the band store and, for the preview, the image memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "iop_band_store.h"

// The memory of an image: private read-write pages, or, when address space
// is short, a mapping of a temporary file that is created exclusively,
// readable only by its owner and unlinked at once, so nobody else can open
// it and it is gone when the mapping goes.
class IopImageMemory {
public:
  IopImageMemory() = default;
  ~IopImageMemory();
  IopImageMemory(const IopImageMemory&) = delete;
  IopImageMemory& operator=(const IopImageMemory&) = delete;

  // Releases what is held, then allocates bytes, cleared. The memory is a
  // file mapping when freeAddressSpace / 3 is smaller than bytes. 0, 0xFFFD
  // (no memory, or no file for the mapping) or 0xC000FFD5 (no view).
  uint32_t Allocate(size_t bytes, uint64_t freeAddressSpace);
  // 0, or 0xC000FFD7 when the memory cannot be given back (it stays).
  uint32_t Release();

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // A file backs the memory.
  bool Mapped() const { return file_ >= 0; }

  bool operator==(const std::vector<unsigned char>& other) const;

private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t mappedBytes_ = 0;
  int file_ = -1;
};

struct IopImage {
  IopImageMemory data;  // preview only
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t bytesPerLine = 0;
  uint32_t totalBytes = 0;
  uint32_t xResolution = 0;
  uint32_t yResolution = 0;
  uint32_t bits = 0;
  uint32_t imageClass = 0;
  uint32_t orientation = 0;
  uint32_t flip = 0;
  uint32_t mirror = 0;
  uint32_t invert = 0;
  int state = 0;
  uint32_t writePosition = 0;
  double xScale = 1.0;
  double yScale = 1.0;
  uint32_t linesPerBand = 0;
  IopBandStore bands;
  // Held while the preview thread writes a band into data and while data is
  // read for a bitmap or a histogram on another thread.
  mutable std::mutex dataMutex;
};

// Lines per band for a scan: the budget grows with the driver's x resolution.
uint32_t IopLinesInaBand(uint32_t xResolution, uint32_t bytesPerLine, uint32_t height, bool autoPageSize);
// Lines per band of the band store: 0x20000 / bytes per line, at least 1.
uint32_t IopStoreLinesInaBand(uint32_t bytesPerLine);
// Width adjustment of a turned and scaled page by bit depth.
uint32_t IopTurnedScaledWidth(uint32_t width, uint32_t bits);

// Free address space and free physical memory of the process, in bytes.
// Tests may replace the probes (null restores the system's).
uint64_t IopFreeAddressSpace();
uint64_t IopFreePhysicalMemory();
void IopSetMemoryProbes(uint64_t (*addressSpace)(), uint64_t (*physical)());
void GetSystemMemoryInfo(unsigned long* pageSize, unsigned long* granularity);

// The image's memory: released with its bands, then total bytes allocated
// as IopImageMemory::Allocate does with the free address space.
uint32_t IopInitializeImageMemory(IopImage& image);
// The image's memory as a file mapping, whatever the free address space.
uint32_t CreateMemoryMappingFile(IopImage* image);
// The image's bands for lines of bytesPerLine bytes: in memory when two
// thirds of the free physical memory hold the image, else in temporary files.
uint32_t IopPrepareBands(IopImage& image, uint32_t lines, uint32_t bytesPerLine);
