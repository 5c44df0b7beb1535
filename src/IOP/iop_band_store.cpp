// Bands in memory or in private temporary files.
#include "iop_band_store.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "iop_errors.h"

namespace {

constexpr uint32_t kMaxBands = 1000;

// A private file in the current folder.
std::FILE* PrivateTempFile() {
  const int fd = IopPrivateTempFile("./iopXXXXXX");
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "w+b");
  // fdopen takes over the descriptor only when it succeeds, so a failure must close it here.
  if (!f) close(fd);
  return f;
}

}  // namespace

// The pattern is taken by value because mkostemp writes the final name into it, and unlink then
// needs that name. The open descriptor keeps the nameless file alive.
int IopPrivateTempFile(std::string pattern) {
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(pattern.c_str());
  fchmod(fd, S_IRUSR | S_IWUSR);
  return fd;
}

IopBand::IopBand(uint32_t rows, uint32_t rowBytes, bool inMemory)
    : rows_(rows), rowBytes_(rowBytes), inMemory_(inMemory) {}

IopBand::~IopBand() {
  if (file_) std::fclose(file_);
}

// A memory band starts as zeros and can be read before any write, whereas a new file is empty and
// such a read fails. Opening again clears a memory band but keeps an existing file.
uint32_t IopBand::Open() {
  if (inMemory_) {
    memory_.assign(size_t{rows_} * rowBytes_, 0);
    return 0;
  }
  if (!file_) file_ = PrivateTempFile();
  return file_ ? 0u : static_cast<uint32_t>(IOP_ERR_SYSTEM);
}

uint32_t IopBand::Write(const unsigned char* data) {
  const size_t bytes = size_t{rows_} * rowBytes_;
  if (inMemory_) {
    if (memory_.size() != bytes) return IOP_ERR_OUT_OF_MEMORY;
    std::memcpy(memory_.data(), data, bytes);
    return 0;
  }
  if (!file_) return IOP_ERR_OUT_OF_MEMORY;
  // Each write replaces the band from its start. Flushing now reports a full disk here rather than
  // during a later read.
  std::rewind(file_);
  if (std::fwrite(data, 1, bytes, file_) != bytes || std::fflush(file_) != 0) return IOP_ERR_SYSTEM;
  return 0;
}

uint32_t IopBand::Read(unsigned char* data) {
  for (uint32_t r = 0; r < rows_; ++r)
    if (uint32_t e = ReadRow(r, data + size_t{r} * rowBytes_)) return e;
  return 0;
}

uint32_t IopBand::ReadRow(uint32_t row, unsigned char* data) {
  if (row >= rows_) return IOP_ERR_IMAGE_CORRUPTED;
  const size_t at = size_t{row} * rowBytes_;
  if (inMemory_) {
    if (memory_.size() < at + rowBytes_) return IOP_ERR_IMAGE_CORRUPTED;
    std::memcpy(data, memory_.data() + at, rowBytes_);
    return 0;
  }
  if (!file_) return IOP_ERR_OUT_OF_MEMORY;
  // The seek also allows the stream to change from writing to reading.
  if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0 || std::fread(data, 1, rowBytes_, file_) != rowBytes_)
    return IOP_ERR_IMAGE_CORRUPTED;
  return 0;
}

uint32_t IopBandStore::Prepare(uint32_t lines, uint32_t linesPerBand, uint32_t rowBytes, bool inMemory) {
  if (lines == 0) lines = 0x1100;
  if (linesPerBand == 0) linesPerBand = 1;
  // Rounds up: 2500 lines at 1000 per band give 3 bands, the last with 500 rows. The limit is
  // checked before anything is cleared, so a refused count leaves the previous bands usable.
  const uint32_t count = (lines + linesPerBand - 1) / linesPerBand;
  if (count > kMaxBands) return IOP_ERR_NO_MEMORY;
  bands_.clear();
  cursor_ = 0;
  lines_ = lines;
  linesPerBand_ = linesPerBand;
  rowBytes_ = rowBytes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t rows = i + 1 < count ? linesPerBand : lines - i * linesPerBand;
    auto band = std::make_unique<IopBand>(rows, rowBytes, inMemory);
    // A failure here leaves the bands opened so far in the store until Clear or the next Prepare.
    if (uint32_t e = band->Open()) return e;
    bands_.push_back(std::move(band));
  }
  return 0;
}

uint32_t IopBandStore::WriteBand(uint32_t index, const unsigned char* data) {
  if (index >= bands_.size()) return IOP_ERR_OUT_OF_MEMORY;
  return bands_[index]->Write(data);
}

uint32_t IopBandStore::ReadBand(uint32_t index, unsigned char* data) {
  if (index >= bands_.size()) return IOP_ERR_IMAGE_CORRUPTED;
  return bands_[index]->Read(data);
}

uint32_t IopBandStore::ReadBandFromEnd(uint32_t index, unsigned char* data) {
  // This test also keeps the subtraction below from wrapping.
  if (index >= bands_.size()) return IOP_ERR_IMAGE_CORRUPTED;
  return bands_[bands_.size() - 1 - index]->Read(data);
}

uint32_t IopBandStore::ReadNextBand(unsigned char* data) {
  if (cursor_ >= bands_.size()) return IOP_ERR_IMAGE_CORRUPTED;
  // The cursor moves before the read, so a band that fails is not tried again by the next call;
  // Prepare and Clear set it back to 0.
  return bands_[cursor_++]->Read(data);
}

void IopBandStore::Clear() {
  bands_.clear();
  lines_ = linesPerBand_ = rowBytes_ = cursor_ = 0;
}

// Going backward reverses both the bands and the rows within each: bands of 2, 2 and 1 rows come
// out as rows 4, 3, 2, 1, 0. After an error, rows holds what was read until then. The cursor of
// ReadNextBand is not moved.
uint32_t IopBandStore::ReadRows(bool backward, std::vector<unsigned char>* rows) {
  rows->clear();
  std::vector<unsigned char> row(rowBytes_);
  const size_t n = bands_.size();
  for (size_t k = 0; k < n; ++k) {
    IopBand& band = *bands_[backward ? n - 1 - k : k];
    for (uint32_t r = 0; r < band.Rows(); ++r) {
      const uint32_t rr = backward ? band.Rows() - 1 - r : r;
      if (uint32_t e = band.ReadRow(rr, row.data())) return e;
      rows->insert(rows->end(), row.begin(), row.end());
    }
  }
  return 0;
}
