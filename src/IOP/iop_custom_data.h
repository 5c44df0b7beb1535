// Custom data: one block with the current value of every capability, in
// list order, each record tagged with identifier, container and item type.
// All integers little-endian; records follow each other without gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class IopCapModel;

constexpr int kIopRecordHeader = 6;      // identifier, container, item type
constexpr int kIopPaperRecordSize = 288;  // value of a paper record
constexpr int kIopPaperNameSize = 256;

// Byte size of a record's value for its container and item type; -1 when
// the item type is unknown.
int IopCustomValueSize(int container, int itemType);

// The records of every capability of the model, in list order.
std::vector<unsigned char> IopBuildCustomRecords(IopCapModel& model);

// Applies records; a record that does not match its capability's container
// and item type is skipped, one that reaches beyond length ends the replay.
void IopApplyCustomRecords(IopCapModel& model, const unsigned char* records, size_t length);

inline uint32_t IopReadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void IopWriteLe32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
