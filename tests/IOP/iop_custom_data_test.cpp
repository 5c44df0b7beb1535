// Custom data: the block byte for byte, replay of a snapshot, and records
// that do not fit.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "iop_custom_data.h"
#include "iop_manager_fixture.h"
#include "win32/global_memory.h"

using ioptest::ClientLog;
using ioptest::Code;
using ioptest::ManagerTest;

namespace {

// One parsed record. The length of the value is not stored in the block; it follows from container
// and item type.
struct Record {
  uint8_t container;
  uint8_t itemType;
  std::vector<unsigned char> value;
};

uint32_t Le32(const unsigned char* p) { return IopReadLe32(p); }

// Reads from the highest byte down, so p[0] ends up in the lowest bits whatever the byte order of
// the host. The bits are copied with memcpy, as p need not be aligned for a double.
double LeDouble(const unsigned char* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void PutLe32(std::vector<unsigned char>& out, uint32_t v) {
  // Lowest byte first: 0x01020304 becomes 4, 3, 2, 1.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Writes the layout that Parse reads: four bytes of identifier, one of container, one of item
// type, then the bare value. Value and types may disagree on purpose, since nothing is checked
// here.
void PutRecord(std::vector<unsigned char>& out, uint32_t id, uint8_t container, uint8_t itemType,
               const std::vector<unsigned char>& value) {
  PutLe32(out, id);
  out.push_back(container);
  out.push_back(itemType);
  out.insert(out.end(), value.begin(), value.end());
}

std::vector<unsigned char> Le32Bytes(uint32_t v) {
  std::vector<unsigned char> out;
  PutLe32(out, v);
  return out;
}

class CustomDataTest : public ManagerTest {
protected:
  // The block as the caller receives it.
  std::vector<unsigned char> Snapshot() {
    void* handle = nullptr;
    int size = -1;
    EXPECT_EQ(manager_->GetCustomDataForTriplet(&handle, &size), 0);
    HGLOBAL block = static_cast<HGLOBAL>(handle);
    // The block starts with a four-byte length that does not count itself, hence the 4 added here
    // and in the copy.
    EXPECT_EQ(GlobalSize(block), size_t(size) + 4);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    std::vector<unsigned char> out(bytes, bytes + size + 4);
    GlobalUnlock(block);
    // The block belongs to the caller, so it is freed here, after the bytes are copied and the
    // lock is given back.
    GlobalFree(block);
    EXPECT_EQ(Le32(out.data()), uint32_t(size));
    return out;
  }

  // Records by identifier, in order.
  std::vector<std::pair<uint32_t, Record>> Parse(const std::vector<unsigned char>& block) {
    std::vector<std::pair<uint32_t, Record>> records;
    // The walk starts behind the length field. A record takes 6 bytes plus its value, so one with
    // a 4-byte value moves the position by 10. A wrong size would misplace the records after it,
    // which is why the walk must end exactly at the end of the block.
    size_t at = 4;
    while (at < block.size()) {
      EXPECT_LE(at + 6, block.size());
      Record r{block[at + 4], block[at + 5], {}};
      int size = IopCustomValueSize(r.container, r.itemType);
      EXPECT_GE(size, 0);
      r.value.assign(block.begin() + long(at + 6), block.begin() + long(at + 6 + size_t(size)));
      records.emplace_back(Le32(&block[at]), r);
      at += 6 + size_t(size);
    }
    EXPECT_EQ(at, block.size());
    return records;
  }

  // Gives up the list order for lookup by identifier; if an identifier came twice, the later
  // record would win.
  std::map<uint32_t, Record> ById(const std::vector<unsigned char>& block) {
    std::map<uint32_t, Record> map;
    for (auto& [id, r] : Parse(block)) map[id] = r;
    return map;
  }

  // Takes bare records without the leading length. The vector is a copy, because the call gets a
  // writable pointer.
  int Apply(std::vector<unsigned char> records) {
    return manager_->SetCustomDataForTriplet(records.data(), int(records.size()));
  }
};

}  // namespace

TEST_F(CustomDataTest, OneRecordPerCapabilityInListOrder) {
  ASSERT_EQ(Open(), 0);
  auto records = Parse(Snapshot());
  std::vector<S_IopSupportedCaps> caps(256);
  int32_t n = 256;
  ASSERT_EQ(iop_->GetSupportedCapabilities(caps.data(), &n), 0);
  // The count now holds the number of capabilities written, and the block must have one record for
  // each.
  ASSERT_EQ(records.size(), size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(records[size_t(i)].first, caps[size_t(i)].id);
    EXPECT_EQ(records[size_t(i)].second.container, caps[size_t(i)].container);
    EXPECT_EQ(records[size_t(i)].second.itemType, caps[size_t(i)].itemType);
  }

  // GetCapData writes the same records.
  std::vector<unsigned char> block = Snapshot();
  // GetCapData is given no length, so the buffer must have room for the records, which is the
  // block less its four length bytes. The filler 0xEE makes bytes that were not written stand out.
  std::vector<unsigned char> direct(block.size() - 4, 0xEE);
  EXPECT_EQ(manager_->GetCapData(direct.data()), 0);
  EXPECT_TRUE(std::equal(direct.begin(), direct.end(), block.begin() + 4));
}

TEST_F(CustomDataTest, EachRecordKindByteForByte) {
  ASSERT_EQ(Open(), 0);
  // Four different bytes, so a wrong byte order would show in the record.
  uint32_t pages = 0x01020304;
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_CAP_PAGECOUNT, &pages), 0);
  auto map = ById(Snapshot());

  // The sizes follow from the fields: a frame is four doubles, 32 bytes, and a paper is 4 + 4 + 8
  // + 8 + 256 + 1 + 7 = 288 bytes, counting the zero bytes that fill the gaps.
  struct Row {
    uint32_t id;
    uint8_t container, itemType;
    size_t size;
  } rows[] = {
      {IOP_CAP_PAGECOUNT, 1, 6, 4},      {IOP_ICAP_PHYSICALWIDTH, 1, 7, 8},
      {IOP_ICAP_XRESOLUTION, 2, 6, 4},   {IOP_ICAP_BRIGHTNESS, 3, 6, 4},
      {IOP_ICAP_FRAMES, 4, 7, 32},       {IOP_CAP_PAPER, 5, 8, 288},
      {IOP_CAP_MASTERCURVE, 6, 2, 256},  {IOP_CAP_SUPPORTEDCAPS, 7, 6, 4},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(map.count(row.id)) << std::hex << row.id;
    const Record& r = map[row.id];
    EXPECT_EQ(r.container, row.container) << std::hex << row.id;
    EXPECT_EQ(r.itemType, row.itemType) << std::hex << row.id;
    EXPECT_EQ(r.value.size(), row.size) << std::hex << row.id;
  }
  EXPECT_EQ(map[IOP_CAP_PAGECOUNT].value, (std::vector<unsigned char>{4, 3, 2, 1}));
  EXPECT_EQ(LeDouble(map[IOP_ICAP_PHYSICALWIDTH].value.data()), Real(IOP_ICAP_PHYSICALWIDTH));
  EXPECT_EQ(Le32(map[IOP_ICAP_XRESOLUTION].value.data()), 400u);
  EXPECT_EQ(Le32(map[IOP_ICAP_BRIGHTNESS].value.data()), 17u);
  IopFrame frame{};
  ASSERT_EQ(iop_->GetCurrentCapabilitySetting(IOP_ICAP_FRAMES, &frame), 0);
  const unsigned char* f = map[IOP_ICAP_FRAMES].value.data();
  EXPECT_EQ(LeDouble(f), frame.left);
  EXPECT_EQ(LeDouble(f + 8), frame.top);
  EXPECT_EQ(LeDouble(f + 16), frame.right);
  EXPECT_EQ(LeDouble(f + 24), frame.bottom);
  // The curve in force after opening maps each value to itself.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(map[IOP_CAP_MASTERCURVE].value[size_t(i)], i);
  // The list of supported capabilities has a record like the others, but its value is four zero
  // bytes.
  EXPECT_EQ(map[IOP_CAP_SUPPORTEDCAPS].value, std::vector<unsigned char>(4, 0));

  IopPaperSize paper;
  ASSERT_EQ(iop_->GetCurrentCapabilitySetting(IOP_CAP_PAPER, &paper), 0);
  const std::vector<unsigned char>& p = map[IOP_CAP_PAPER].value;
  EXPECT_EQ(Le32(p.data()), paper.id);
  EXPECT_EQ(Le32(p.data() + 4), 0u);
  EXPECT_EQ(LeDouble(p.data() + 8), paper.width);
  EXPECT_EQ(LeDouble(p.data() + 16), paper.height);
  size_t nameLength = std::strlen(paper.name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 24)), paper.name);
  // The name field runs from byte 24 to 279. What follows the name must be zero, so that no
  // leftover memory reaches the block and equal settings give equal bytes.
  for (size_t i = 24 + nameLength; i < 280; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(p[280], paper.flag);
  for (size_t i = 281; i < 288; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST_F(CustomDataTest, ReplayRestoresEveryValue) {
  ASSERT_EQ(Open(), 0);
  std::vector<unsigned char> block = Snapshot();

  // These differ from the snapshot's 400, 17 and 3, so the replay has something to restore.
  uint32_t res = 200, brightness = 30, sharpness = 1;
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_XRESOLUTION, &res), 0);
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_BRIGHTNESS, &brightness), 0);
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_CAP_SHARPNESS, &sharpness), 0);
  unsigned char curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = uint8_t(255 - i);
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_CAP_MASTERCURVE, curve), 0);
  IopFrame frame{1, 2, 50, 60};
  ASSERT_EQ(iop_->SetCurrentCapability(IOP_ICAP_FRAMES, &frame), 0);
  EXPECT_NE(Snapshot(), block);

  RegisterClient();
  // The replay expects the records alone, so the four length bytes are left off.
  std::vector<unsigned char> records(block.begin() + 4, block.end());
  EXPECT_EQ(Apply(records), 0);
  EXPECT_EQ(U32(IOP_ICAP_XRESOLUTION), 400u);
  // The replay writes through to the driver like a normal set, and it raises the change events
  // checked further down.
  EXPECT_EQ(driver_.Current(IOP_ICAP_XRESOLUTION), 400u);
  EXPECT_EQ(U32(IOP_ICAP_BRIGHTNESS), 17u);
  EXPECT_EQ(U32(IOP_CAP_SHARPNESS), 3u);
  unsigned char now[256];
  ASSERT_EQ(iop_->GetCurrentCapabilitySetting(IOP_CAP_MASTERCURVE, now), 0);
  EXPECT_EQ(now[0], 0);
  EXPECT_EQ(now[255], 255);
  {
    // The device frame follows the paper, whose record comes after its own.
    auto after = ById(Snapshot());
    for (auto& [id, r] : ById(block))
      if (id != IOP_CAP_DEVICEFRAME) {
        EXPECT_EQ(after[id].value, r.value) << std::hex << id;
      }
  }
  auto changed = ClientLog::Ids(IOP_EVENT_CURRENT_CHANGED);
  for (uint32_t id : {IOP_ICAP_XRESOLUTION, IOP_ICAP_BRIGHTNESS, IOP_CAP_MASTERCURVE, IOP_ICAP_FRAMES})
    EXPECT_NE(std::find(changed.begin(), changed.end(), id), changed.end()) << std::hex << id;
  EXPECT_EQ(manager_->State()->customDataApplied.load(), 1);
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(CustomDataTest, RecordsThatDoNotFitAreSkippedOrEndTheReplay) {
  ASSERT_EQ(Open(), 0);
  std::vector<unsigned char> records;
  // Unknown identifier, then a record whose shape is not its capability's
  // (brightness is a range), then a good one.
  PutRecord(records, 0x7777, 1, 6, Le32Bytes(5));
  PutRecord(records, IOP_ICAP_BRIGHTNESS, 1, 6, Le32Bytes(25));
  // The container is right this time but the item type is not. Its 8 bytes must be skipped in full
  // for the sharpness record behind it to be found.
  PutRecord(records, IOP_ICAP_BRIGHTNESS, 3, 7, std::vector<unsigned char>(8, 0x41));
  PutRecord(records, IOP_CAP_SHARPNESS, 3, 6, Le32Bytes(5));
  // A record refused by the model (out of range) is skipped as well.
  PutRecord(records, IOP_ICAP_CONTRAST, 3, 6, Le32Bytes(999));
  // A good record after the refused contrast shows that the replay went on.
  PutRecord(records, IOP_CAP_AUTOEXPOSURE, 3, 6, Le32Bytes(2));
  // The last record is cut short.
  std::vector<unsigned char> cut;
  PutRecord(cut, IOP_ICAP_THRESHOLD, 3, 6, Le32Bytes(3));
  // Nine of the record's ten bytes arrive, so the threshold keeps its 17, and the call still
  // returns 0.
  records.insert(records.end(), cut.begin(), cut.end() - 1);

  EXPECT_EQ(Apply(records), 0);
  EXPECT_EQ(U32(IOP_ICAP_BRIGHTNESS), 17u);
  EXPECT_EQ(U32(IOP_CAP_SHARPNESS), 5u);
  EXPECT_EQ(U32(IOP_ICAP_CONTRAST), 128u);
  EXPECT_EQ(U32(IOP_CAP_AUTOEXPOSURE), 2u);
  EXPECT_EQ(U32(IOP_ICAP_THRESHOLD), 17u);

  // An item type above 8 ends the replay.
  records.clear();
  // No value length is known for type 9, so the start of the next record cannot be found. The auto
  // exposure record behind it is not reached and the value stays 2.
  PutRecord(records, IOP_CAP_SHARPNESS, 3, 9, Le32Bytes(1));
  PutRecord(records, IOP_CAP_AUTOEXPOSURE, 3, 6, Le32Bytes(4));
  EXPECT_EQ(Apply(records), 0);
  EXPECT_EQ(U32(IOP_CAP_AUTOEXPOSURE), 2u);
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(CustomDataTest, LengthZeroOnlySetsTheFlag) {
  ASSERT_EQ(Open(), 0);
  std::vector<unsigned char> before = Snapshot();
  RegisterClient();
  unsigned char nothing[1] = {};
  EXPECT_EQ(manager_->SetCustomDataForTriplet(nothing, 0), 0);
  EXPECT_EQ(manager_->State()->customDataApplied.load(), 1);
  EXPECT_TRUE(ClientLog::Events().empty());
  // An empty replay leaves the block identical to the one taken before it.
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(CustomDataTest, PaperRecordNameIsBounded) {
  ASSERT_EQ(Open(), 0);
  auto map = ById(Snapshot());
  std::vector<unsigned char> value = map[IOP_CAP_PAPER].value;
  // No terminator anywhere in the name field.
  std::fill(value.begin() + 24, value.begin() + 280, 'n');
  std::vector<unsigned char> records;
  // The 256 name bytes are now all filled. The name that arrives in the model must still end
  // inside its field, so at least its last character gives way to the terminator.
  PutRecord(records, IOP_CAP_PAPER, 5, 8, value);
  EXPECT_EQ(Apply(records), 0);
  IopPaperSize paper;
  ASSERT_EQ(iop_->GetCurrentCapabilitySetting(IOP_CAP_PAPER, &paper), 0);
  EXPECT_LT(strnlen(paper.name, sizeof paper.name), sizeof paper.name);
}
