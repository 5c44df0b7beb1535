// The manager's table of software capabilities.
#pragma once

#include <cstdint>

// Initial data by container: one value (value, default); enumeration and
// identifier array (count, current, default, items); range (minimum, maximum,
// step, default, current); frame (left, top, width, height).
struct IopOneValueInit {
  uint32_t value;
  uint32_t defaultValue;
};

struct IopEnumInit {
  uint32_t count;
  uint32_t current;
  uint32_t defaultValue;
  const uint32_t* items;
};

struct IopRangeInit {
  uint32_t minimum;
  uint32_t maximum;
  uint32_t step;
  uint32_t defaultValue;
  uint32_t current;
};

struct IopFrameInit {
  uint32_t left;
  uint32_t top;
  uint32_t width;
  uint32_t height;
};

struct IopCapMatrixRow {
  uint32_t id;
  uint8_t container;
  uint8_t itemType;
  uint8_t units;
  uint8_t flags;
  const void* data;
};

constexpr int kIopCapMatrixRows = 38;
extern const IopCapMatrixRow IOPCAPMATRIX[kIopCapMatrixRows];
