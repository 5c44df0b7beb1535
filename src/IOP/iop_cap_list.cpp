/*
 * Finds, adds and removes entries in the list of capability objects and in lists of paper sizes.
 * Walking a list moves its cursor, and RemoveCurrent takes out the entry under it, so a removal
 * first locates its entry and nothing may move the cursor in between. A capability that is removed
 * passes to the caller, who deletes it, while a paper list owns heap copies and deletes them
 * itself.
 */
#include "iop_cap_list.h"

#include <cstring>
#include <new>

// Returns the first match. It moves the shared cursor, so calling it within a First and Next walk
// of the same list disturbs that walk.
IopCap* IopCapList::FindCap(uint32_t id) {
  for (IopCap* cap = First(); cap; cap = Next())
    if (cap->id == id) return cap;
  return nullptr;
}

IopCap* IopCapList::LocateByIndex(uint32_t id) {
  for (int32_t i = 0; i < count_; ++i) {
    IopCap* cap = GetAt(i);
    if (cap && cap->id == id) return cap;
  }
  return nullptr;
}

IopCap* IopCapList::RemoveCap(uint32_t id) {
  IopCap* cap = LocateByIndex(id);
  // Only done after a hit: without one the cursor stands on some other entry, which would be lost.
  if (cap) RemoveCurrent();
  return cap;
}

uint8_t IopCapList::GetCapContainer(uint32_t id) {
  IopCap* cap = LocateByIndex(id);
  // The 0 for an unknown id looks the same as a stored 0, so it does not prove that the capability
  // is missing.
  return cap ? cap->container : 0;
}

uint8_t IopCapList::GetCapItemType(uint32_t id) {
  IopCap* cap = LocateByIndex(id);
  return cap ? cap->itemType : 0;
}

uint8_t IopCapList::GetCapUnits(uint32_t id) {
  IopCap* cap = LocateByIndex(id);
  return cap ? cap->units : 0;
}

uint8_t IopCapList::GetCapFlags(uint32_t id) {
  IopCap* cap = LocateByIndex(id);
  return cap ? cap->flags : 0;
}

int IopCapList::SetCapContainer(uint32_t id, uint8_t value) {
  IopCap* cap = LocateByIndex(id);
  if (!cap) return -1;
  cap->container = value;
  return 0;
}

int IopCapList::SetCapFlags(uint32_t id, uint8_t value) {
  IopCap* cap = LocateByIndex(id);
  if (!cap) return -1;
  cap->flags = value;
  return 0;
}

IopPaperList::~IopPaperList() {
  if (!IsEmpty()) DeleteAll();
}

int IopPaperList::AddCopy(IopPaperSize paper) {
  IopPaperSize* copy = new (std::nothrow) IopPaperSize();
  if (!copy) return -1;
  copy->id = paper.id;
  copy->width = paper.width;
  copy->height = paper.height;
  std::memcpy(copy->name, paper.name, sizeof copy->name);
  // A result below 1 means the list did not take the pointer, so the copy is still owned here and
  // must be freed.
  if (InsertAt(copy) < 1) {
    delete copy;
    return -1;
  }
  return 0;
}

bool IopPaperList::ContainsId(IopPaperSize paper) {
  for (IopPaperSize* p = First(); p; p = Next())
    if (p->id == paper.id) return true;
  return false;
}

IopPaperSize* IopPaperList::FindPaper(uint32_t id) {
  for (IopPaperSize* p = First(); p; p = Next())
    if (p->id == id) return p;
  return nullptr;
}

// Id, width and height must all match, so the same id with another size stays in the list. The
// name is not compared.
int IopPaperList::RemovePaper(IopPaperSize paper) {
  for (IopPaperSize* p = First(); p; p = Next()) {
    if (p->id == paper.id && p->width == paper.width && p->height == paper.height) {
      // The entry leaves the list before it is deleted, so the list never holds a dangling
      // pointer.
      RemoveCurrent();
      delete p;
      return 0;
    }
  }
  return -1;
}

void IopPaperList::DeleteAll() {
  // Last puts the cursor on the entry that RemoveCurrent then takes out, and its null on an empty
  // list ends the loop.
  while (IopPaperSize* p = Last()) {
    RemoveCurrent();
    delete p;
  }
}
