// The manager's list of capability objects and the paper lists of the
// paper-record capability.
#pragma once

#include "iop_cap.h"
#include "iop_paper_size.h"
#include "iop_ptr_list.h"

class IopCapList : public IopPtrList<IopCap> {
public:
  explicit IopCapList(int32_t room = 200) : IopPtrList<IopCap>(room) {}

  // Each lookup leaves the cursor on the entry found, or on the last entry.
  IopCap* FindCap(uint32_t id);
  IopCap* RemoveCap(uint32_t id);  // the caller deletes the object
  uint8_t GetCapContainer(uint32_t id);
  uint8_t GetCapItemType(uint32_t id);
  uint8_t GetCapUnits(uint32_t id);
  uint8_t GetCapFlags(uint32_t id);
  int SetCapContainer(uint32_t id, uint8_t value);
  int SetCapFlags(uint32_t id, uint8_t value);
  int InsertCap(IopCap* cap) { return InsertAt(cap); }

private:
  IopCap* LocateByIndex(uint32_t id);
};

class IopPaperList : public IopPtrList<IopPaperSize> {
public:
  explicit IopPaperList(int32_t room = 12) : IopPtrList<IopPaperSize>(room) {}
  ~IopPaperList() override;

  bool IsEmpty() const { return count_ == 0; }
  int AddCopy(IopPaperSize paper);
  bool ContainsId(IopPaperSize paper);
  IopPaperSize* FindPaper(uint32_t id);
  int RemovePaper(IopPaperSize paper);
  void DeleteAll();
};
