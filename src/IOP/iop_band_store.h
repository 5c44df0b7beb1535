// The band store of page images: an image kept as bands of whole rows, in
// memory or, when memory is short, each band in a temporary file that is
// created exclusively, readable only by its owner and gone when closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A new file from a mkostemp pattern, created exclusively, readable only by
// its owner and unlinked at once: nobody else can open or replace it, and it
// is gone when closed. The descriptor, or -1.
int IopPrivateTempFile(std::string pattern);

class IopBand {
public:
  IopBand(uint32_t rows, uint32_t rowBytes, bool inMemory);
  ~IopBand();
  IopBand(const IopBand&) = delete;
  IopBand& operator=(const IopBand&) = delete;

  // 0, 0xC000FFD5 (file), 0xC000FFED (neither memory nor file).
  uint32_t Open();
  uint32_t Write(const unsigned char* data);
  // The whole band, or one row in order; 0xC000FFE6 past the end.
  uint32_t Read(unsigned char* data);
  uint32_t ReadRow(uint32_t row, unsigned char* data);
  bool InMemory() const { return inMemory_; }
  uint32_t Rows() const { return rows_; }

private:
  uint32_t rows_;
  uint32_t rowBytes_;
  bool inMemory_;
  std::vector<unsigned char> memory_;
  std::FILE* file_ = nullptr;
};

class IopBandStore {
public:
  // Band count from the lines (0 lines count as 4352); more than 1000 bands: 0xFFFD.
  uint32_t Prepare(uint32_t lines, uint32_t linesPerBand, uint32_t rowBytes, bool inMemory);
  uint32_t WriteBand(uint32_t index, const unsigned char* data);
  uint32_t ReadBand(uint32_t index, unsigned char* data);
  // The band index counted from the last one (0 is the last band).
  uint32_t ReadBandFromEnd(uint32_t index, unsigned char* data);
  // The band at the cursor, which then moves on; 0xC000FFE6 after the last.
  uint32_t ReadNextBand(unsigned char* data);
  void Clear();
  // Every row, first to last or last to first.
  uint32_t ReadRows(bool backward, std::vector<unsigned char>* rows);
  uint32_t BandCount() const { return static_cast<uint32_t>(bands_.size()); }
  bool InMemory() const { return !bands_.empty() && bands_.front()->InMemory(); }

private:
  std::vector<std::unique_ptr<IopBand>> bands_;
  uint32_t lines_ = 0;
  uint32_t linesPerBand_ = 0;
  uint32_t rowBytes_ = 0;
  uint32_t cursor_ = 0;
};
