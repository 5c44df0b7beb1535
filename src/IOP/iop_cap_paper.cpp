// The paper-record capability: current and default paper, and the lists of
// papers that fit the device.
#include <cstring>
#include <new>
#include <vector>

#include "iop_cap.h"
#include "iop_cap_list.h"

namespace {

void CopyPaper(IopPaperSize& to, const IopPaperSize& from) {
  // Only the fields: the destination keeps its own class identity.
  to.id = from.id;
  to.width = from.width;
  to.height = from.height;
  // Unlike memcpy, memmove allows source and destination to be the same record.
  std::memmove(to.name, from.name, sizeof to.name);
  to.flag = from.flag;
}

// One larger dimension is enough, and papers are not turned: 297 x 210 exceeds a limit of 210 x
// 297 because of its width.
bool Exceeds(const IopPaperSize& p, double width, double height) {
  return p.width > width || p.height > height;
}

}  // namespace

IopCapPaper::IopCapPaper()
    : IopCap(0, 0, 0, 0, 0),
      deviceList(new IopPaperList(12)),
      finalList(new IopPaperList(12)) {}

IopCapPaper::IopCapPaper(uint32_t id, uint8_t container, uint8_t itemType, uint8_t units,
                         uint8_t flags, const IopPaperSize* rows, int32_t count,
                         const IopPaperSize& currentPaper, const IopPaperSize& defaultIn)
    : IopCap(id, container, itemType, units, flags),
      deviceList(new IopPaperList(12)),
      finalList(new IopPaperList(12)) {
  largest.width = 0.0;
  largest.height = 0.0;
  // The same rows fill both lists. SetFinalRange later replaces the final list, while the device
  // list stays as the source from which ResetRange restores it. The limits kept in largest are
  // what SetFinalRange measures new papers against.
  for (int32_t i = 0; i < count; ++i) {
    finalList->AddCopy(rows[i]);
    deviceList->AddCopy(rows[i]);
    if (rows[i].width > largest.width || rows[i].height > largest.height) {
      largest.width = rows[i].width;
      largest.height = rows[i].height;
    }
  }
  CopyPaper(current, currentPaper);
  CopyPaper(defaultPaper, defaultIn);
  supported = 1;
}

IopCapPaper::~IopCapPaper() = default;

uint32_t IopCapPaper::ResetCurrent() {
  // An empty final list marks the capability as having no papers, so a capability built with no
  // rows answers unsupported here and in the getters.
  if (finalList->IsEmpty()) return IOP_ERR_CAP_UNSUPPORTED;
  CopyPaper(current, defaultPaper);
  return IOP_OK;
}

uint32_t IopCapPaper::ResetRange() {
  // Rebuilds the final list from copies, so the two lists never share a record. The current and
  // default papers are not touched.
  finalList->DeleteAll();
  for (int32_t i = 0; i < deviceList->GetCount(); ++i) {
    IopPaperSize* p = deviceList->ItemAt(i);
    if (p) finalList->AddCopy(*p);
  }
  return IOP_OK;
}

uint32_t IopCapPaper::GetCurrent(void* value) {
  if (finalList->IsEmpty()) return IOP_ERR_CAP_UNSUPPORTED;
  CopyPaper(*static_cast<IopPaperSize*>(value), current);
  return IOP_OK;
}

uint32_t IopCapPaper::GetDefault(void* value) {
  if (finalList->IsEmpty()) return IOP_ERR_CAP_UNSUPPORTED;
  CopyPaper(*static_cast<IopPaperSize*>(value), defaultPaper);
  return IOP_OK;
}

uint32_t IopCapPaper::GetDeviceRange(void* values, int32_t* count) {
  if (deviceList->IsEmpty()) return IOP_ERR_CAP_UNSUPPORTED;
  int32_t n = deviceList->GetCount();
  // The room is read before *count is overwritten with the number of papers, so a caller told that
  // the buffer is too small also learns the size to bring.
  int32_t room = *count;
  *count = n;
  if (room < n) return IOP_ERR_BUFFER_TOO_SMALL;
  IopPaperSize* out = static_cast<IopPaperSize*>(values);
  for (int32_t i = 0; i < n; ++i) CopyPaper(out[i], *deviceList->ItemAt(i));
  return IOP_OK;
}

uint32_t IopCapPaper::GetFinalRange(void* values, int32_t* count) {
  if (finalList->IsEmpty()) return IOP_ERR_CAP_UNSUPPORTED;
  int32_t n = finalList->GetCount();
  if (*count < n) return IOP_ERR_BUFFER_TOO_SMALL;
  IopPaperSize* out = static_cast<IopPaperSize*>(values);
  for (int32_t i = 0; i < n; ++i) CopyPaper(out[i], *finalList->ItemAt(i));
  *count = n;
  return IOP_OK;
}

// Shared by SetCurrent and SetDefault. Size, identifier and flag are taken as given; the name is
// kept only if the final list contains the paper's identifier, otherwise it becomes "Custom". The
// given record must not be the target itself, whose name is wiped before the copy.
void IopCapPaper::StorePaper(IopPaperSize& target, const IopPaperSize& given) {
  target.id = given.id;
  target.width = given.width;
  target.height = given.height;
  target.flag = given.flag;
  // Clearing the whole field leaves no tail of a longer old name behind "Custom".
  std::memset(target.name, 0, sizeof target.name);
  if (finalList->ContainsId(given))
    std::memcpy(target.name, given.name, sizeof target.name);
  else
    std::strcpy(target.name, "Custom");
}

uint32_t IopCapPaper::SetCurrent(const void* value) {
  StorePaper(current, *static_cast<const IopPaperSize*>(value));
  return IOP_OK;
}

// Checks every paper before the final list changes and never leaves it
// empty; a current or default paper larger than every paper of the new list
// becomes the biggest of them.
uint32_t IopCapPaper::SetFinalRange(const void* values, int32_t count) {
  if (count <= 0 || !values) return IOP_ERR_OUT_OF_RANGE;
  const IopPaperSize* given = static_cast<const IopPaperSize*>(values);
  IopPaperSize biggest;
  biggest.width = 0.0;
  biggest.height = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    // With a largest paper of 216 x 297, a given 210 x 356 is refused for its height alone, and
    // the whole call fails with nothing changed.
    if (Exceeds(given[i], largest.width, largest.height)) return IOP_ERR_OUT_OF_RANGE;
    if (given[i].width > biggest.width || given[i].height > biggest.height)
      CopyPaper(biggest, given[i]);
  }
  // The copies are made in a separate list first, so running out of memory in this loop leaves the
  // final list as it was.
  IopPaperList fresh(12);
  for (int32_t i = 0; i < count; ++i)
    if (fresh.AddCopy(given[i]) != 0) return IOP_ERR_NO_MEMORY;
  finalList->DeleteAll();
  // AddCopy inserts at the cursor; taking the fresh entries from the end
  // keeps the order that adding them one by one gives.
  for (int32_t i = count - 1; i >= 0; --i) {
    IopPaperSize* p = fresh.ItemAt(i);
    if (finalList->AddCopy(*p) != 0) return IOP_ERR_NO_MEMORY;
  }
  // The whole record is replaced, name and identifier included: if the biggest new paper is 210 x
  // 297, a current paper of 297 x 420 becomes that paper.
  if (Exceeds(defaultPaper, biggest.width, biggest.height)) CopyPaper(defaultPaper, biggest);
  if (Exceeds(current, biggest.width, biggest.height)) CopyPaper(current, biggest);
  return IOP_OK;
}

uint32_t IopCapPaper::SetRange(const void*, int32_t) { return IOP_ERR_NOT_IMPLEMENTED; }

uint32_t IopCapPaper::SetDefault(const void* value) {
  StorePaper(defaultPaper, *static_cast<const IopPaperSize*>(value));
  return IOP_OK;
}
