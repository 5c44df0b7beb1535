/*
 * Turns the current values of the model's capabilities into one byte block and plays such a block
 * back into a model. Building takes the identifier, container and item type of each capability
 * first, then reads the values one by one into zero-filled records. Replaying walks the block by
 * the same size rule, IopCustomValueSize, so the two directions stay in step only while both use
 * it. The manager's methods wrap these two: one hands out the bare records, one a global memory
 * block with a length in front, and one applies records to the model.
 */
#include "iop_custom_data.h"

#include <cstring>

#include "iop_cap_list.h"
#include "iop_cap_model.h"
#include "iop_manager_state.h"
#include "win32/global_memory.h"

namespace {

struct RecordHead {
  uint32_t id;
  uint8_t container;
  uint8_t itemType;
};

void WriteLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t ReadLe64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void WriteDouble(unsigned char* p, double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  WriteLe64(p, bits);
}

double ReadDouble(const unsigned char* p) {
  uint64_t bits = ReadLe64(p);
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Native value bytes of an item type to little-endian bytes and back.
void ValueToLe(unsigned char* out, const unsigned char* native, int itemType, int size) {
  // Items of 2, 4 or 8 bytes are written lowest byte first; other sizes are copied as they are.
  // With a 4-byte item the value 24 becomes the hex bytes 18 00 00 00.
  int item = IopItemSize(static_cast<unsigned>(itemType));
  if (item == 4 || item == 8 || item == 2) {
    for (int at = 0; at + item <= size; at += item) {
      uint64_t v = 0;
      std::memcpy(&v, native + at, static_cast<size_t>(item));  // this platform is little-endian
      for (int i = 0; i < item; ++i) out[at + i] = uint8_t(v >> (8 * i));
    }
  } else {
    std::memcpy(out, native, static_cast<size_t>(size));
  }
}

void PaperToRecord(unsigned char* out, const IopPaperSize& paper) {
  // Clearing first gives the name its terminator and puts zeros in the gaps at 4 to 7 and after
  // the flag at 280, so equal papers give equal records.
  std::memset(out, 0, kIopPaperRecordSize);
  IopWriteLe32(out, paper.id);
  WriteDouble(out + 8, paper.width);
  WriteDouble(out + 16, paper.height);
  size_t n = strnlen(paper.name, sizeof paper.name - 1);
  std::memcpy(out + 24, paper.name, n);
  out[280] = paper.flag;
}

void RecordToPaper(const unsigned char* in, IopPaperSize& paper) {
  paper.id = IopReadLe32(in);
  paper.width = ReadDouble(in + 8);
  paper.height = ReadDouble(in + 16);
  // The name ends at its terminator or at the field's end, whichever is first.
  const char* name = reinterpret_cast<const char*>(in + 24);
  size_t n = strnlen(name, kIopPaperNameSize - 1);
  std::memset(paper.name, 0, sizeof paper.name);
  std::memcpy(paper.name, name, n);
  paper.flag = in[280];
}

}  // namespace

int IopCustomValueSize(int container, int itemType) {
  // The item type is tested first, so even a paper record, whose size is fixed, needs a known one.
  // A frame is four items, 32 bytes when they are doubles, and a LUT is 256 items.
  if (itemType < 0 || itemType > 8) return -1;
  if (container == IOP_CONTAINER_PAPER) return kIopPaperRecordSize;
  int size = IopItemSize(static_cast<unsigned>(itemType));
  if (container == IOP_CONTAINER_FRAME) return size * 4;
  if (container == IOP_CONTAINER_LUT) return size * 256;
  return size;
}

std::vector<unsigned char> IopBuildCustomRecords(IopCapModel& model) {
  IopCapModel::Guard guard(model);
  std::vector<unsigned char> out;
  IopCapList* list = model.CapList();
  if (!list) return out;
  // Reading a value may move the list's cursor: take the heads first.
  std::vector<RecordHead> heads;
  for (IopCap* cap = list->First(); cap; cap = list->Next())
    heads.push_back(RecordHead{cap->id, cap->container, cap->itemType});

  for (const RecordHead& head : heads) {
    int size = IopCustomValueSize(head.container, head.itemType);
    if (size < 0) size = 0;
    size_t at = out.size();
    out.resize(at + kIopRecordHeader + static_cast<size_t>(size), 0);
    // Taken after the resize, which may move the vector's storage.
    unsigned char* record = out.data() + at;
    IopWriteLe32(record, head.id);
    record[4] = head.container;
    record[5] = head.itemType;
    unsigned char* value = record + kIopRecordHeader;
    if (head.container == IOP_CONTAINER_PAPER) {
      IopPaperSize paper;
      paper.id = 0;
      paper.width = 0;
      paper.height = 0;
      std::memset(paper.name, 0, sizeof paper.name);
      paper.flag = 0;
      IopPaperSize read;
      // Read into a second object, so a failed read leaves the zeroed paper to be written.
      if (model.GetCurrentCapabilitySetting(head.id, &read) == IOP_OK) paper = read;
      PaperToRecord(value, paper);
    } else {
      // Room for any value shape, zero where the value is shorter.
      std::vector<unsigned char> native(static_cast<size_t>(size) + 64, 0);
      if (model.GetCurrentCapabilitySetting(head.id, native.data()) != IOP_OK)
        std::fill(native.begin(), native.end(), 0);
      ValueToLe(value, native.data(), head.itemType, size);
    }
  }
  return out;
}

void IopApplyCustomRecords(IopCapModel& model, const unsigned char* records, size_t length) {
  IopCapModel::Guard guard(model);
  size_t at = 0;
  while (at < length) {
    if (length - at < static_cast<size_t>(kIopRecordHeader)) return;
    const unsigned char* record = records + at;
    RecordHead head{IopReadLe32(record), record[4], record[5]};
    int size = IopCustomValueSize(head.container, head.itemType);
    // Without a size the start of the next record cannot be found, so the replay ends here.
    if (size < 0) return;
    if (length - at - kIopRecordHeader < static_cast<size_t>(size)) return;
    // Moved on before the shape test, so that a skipped record does not hold up the loop.
    at += kIopRecordHeader + static_cast<size_t>(size);
    const unsigned char* value = record + kIopRecordHeader;

    // Only a record with the capability's own shape is applied.
    IopCapList* list = model.CapList();
    // Looked up anew for each record: a coupling may have replaced the capability object since the
    // last one, as SynchronizeBitdepths does.
    IopCap* cap = list ? list->FindCap(head.id) : nullptr;
    if (!cap || cap->container != head.container || cap->itemType != head.itemType) continue;

    if (head.container == IOP_CONTAINER_PAPER) {
      IopPaperSize paper;
      RecordToPaper(value, paper);
      model.SetCurrentCapability(head.id, &paper);
      continue;
    }
    std::vector<unsigned char> native(static_cast<size_t>(size) + 64, 0);
    // Little-endian bytes are this platform's own.
    std::memcpy(native.data(), value, static_cast<size_t>(size));
    model.SetCurrentCapability(head.id, native.data());
  }
}

int Iop_Manager::IopCapSize(int itemType) { return ::IopCapSize(itemType); }

int Iop_Manager::GetCapData(unsigned char* records) {
  if (!records || !state_->model) return 0;
  std::vector<unsigned char> built = IopBuildCustomRecords(*state_->model);
  if (!built.empty()) std::memcpy(records, built.data(), built.size());
  return 0;
}

int Iop_Manager::GetCustomDataForTriplet(void** handle, int* size) {
  if (!handle || !size) return static_cast<int>(IOP_ERR_CAP_UNSUPPORTED);
  *handle = nullptr;
  std::vector<unsigned char> built;
  if (state_->model) built = IopBuildCustomRecords(*state_->model);
  *size = static_cast<int>(built.size());
  // The block starts with a 4-byte count that *size leaves out: one record with a 4-byte value
  // makes *size 10 and the block 14 bytes. On success the caller gets the handle, unlocked.
  HGLOBAL block = GlobalAlloc(GHND, built.size() + 4);
  auto* bytes = block ? static_cast<unsigned char*>(GlobalLock(block)) : nullptr;
  if (!bytes) {
    if (block) GlobalFree(block);
    return static_cast<int>(state_->messages.ErrorMessage(IOP_ERR_NO_MEMORY));
  }
  IopWriteLe32(bytes, static_cast<uint32_t>(built.size()));
  if (!built.empty()) std::memcpy(bytes + 4, built.data(), built.size());
  GlobalUnlock(block);
  *handle = static_cast<void*>(block);
  return 0;
}

int Iop_Manager::SetCustomDataForTriplet(unsigned char* records, int length) {
  // Set even when there is nothing to apply. FinalScan then skips working out the pages mode and
  // the paper frame, until a supported-sizes event clears the flag. The records start at the first
  // header, without the count that GetCustomDataForTriplet puts in front.
  state_->customDataApplied = 1;
  if (!records || length <= 0 || !state_->model) return 0;
  IopApplyCustomRecords(*state_->model, records, static_cast<size_t>(length));
  return 0;
}
