// IopPaperSize and the built-in table of paper sizes.
#include "iop_paper_size.h"

#include <cstring>

namespace {

struct PaperRow {
  uint32_t id;
  double width;
  double height;
  const char* name;
};

// Width and height are in millimetres. The ids have a gap at 8 and 9, so rows are found by
// comparing ids and not by index.
constexpr PaperRow kPaperTable[] = {
    {0, 0.0, 0.0, "custom"},         {1, 210.058, 296.91, "A4"},   {2, 182.118, 257.048, "B5"},
    {3, 215.9, 279.4, "LETTER"},     {4, 215.9, 355.6, "LEGAL"},   {5, 148.59, 210.058, "A5"},
    {6, 256.0, 363.9, "B4"},         {7, 128.5, 182.0, "B6"},      {10, 184.2, 266.7, "EXEC"},
};

}  // namespace

IopPaperSize::IopPaperSize() : id(0), width(0.0), height(0.0), name{}, flag(0) {}

// An unknown id leaves the zero-sized, unnamed record of the default constructor. A caller that
// must tell the difference has to use SetPaperSize and its result.
IopPaperSize::IopPaperSize(uint32_t paperId) : IopPaperSize() { SetPaperSize(paperId); }

IopPaperSize::IopPaperSize(const IopPaperSize& other)
    : id(other.id), width(other.width), height(other.height), flag(other.flag) {
  std::memcpy(name, other.name, sizeof name);
}

IopPaperSize& IopPaperSize::operator=(const IopPaperSize& other) {
  id = other.id;
  width = other.width;
  height = other.height;
  // memmove allows source and target to be the same, so self-assignment works.
  std::memmove(name, other.name, sizeof name);
  flag = other.flag;
  return *this;
}

IopPaperSize::~IopPaperSize() = default;

int IopPaperSize::SetPaperSize(uint32_t paperId) {
  for (const PaperRow& row : kPaperTable) {
    if (row.id != paperId) continue;
    id = row.id;
    width = row.width;
    height = row.height;
    std::memset(name, 0, sizeof name);
    // Copies at most one byte less than the array holds; the memset before it supplies the
    // terminator.
    std::strncpy(name, row.name, sizeof name - 1);
    flag = 0;
    return 0;
  }
  return -1;
}
