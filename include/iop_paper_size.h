// A paper size: TWAIN size number, width and height in millimetres, name.
// Exported by the image-operations manager; the user interface links it.
#pragma once

#include <cstdint>

#include "qf_export.h"

class QF_EXPORT IopPaperSize {
public:
  IopPaperSize();
  explicit IopPaperSize(uint32_t id);
  IopPaperSize(const IopPaperSize& other);
  IopPaperSize& operator=(const IopPaperSize& other);
  virtual ~IopPaperSize();

  // Fills the object from the built-in table; -1 (object unchanged) when the
  // number is not in the table.
  int SetPaperSize(uint32_t id);

  uint32_t id;
  double width;
  double height;
  char name[256];
  uint8_t flag;
};
