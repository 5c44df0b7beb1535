/*
 * Builds the capability containers the client sends and reads the ones a source answers with. A
 * setting goes out as a number packed into the Item word of a one-value container, which
 * OneValueCapability allocates, fills and frees. An answer comes back through TakeCurrentValue,
 * which takes the container over, copies 16 bits out of it and frees it. HandleMemory decides for
 * both directions how a handle is allocated, locked and released.
 */
#include "tw_capability.h"

#include <cmath>
#include <cstring>
#include <limits>


namespace twclient {

TW_FIX32 FloatToFix32(float value) {
    // Computed in double because the int32_t maximum has no exact float, so the range checks below
    // would be off by one at the top.
    const double scaled = static_cast<double>(value) * 65536.0 + 0.5;
    int32_t n = 0;
    // Out-of-range settings saturate instead of overflowing the conversion.
    if (std::isnan(scaled)) {
        // NaN fails each comparison below and would reach the integer cast, which is undefined for
        // it.
        n = 0;
    } else if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        n = std::numeric_limits<int32_t>::max();
    } else if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        n = std::numeric_limits<int32_t>::min();
    } else {
        n = static_cast<int32_t>(scaled);
    }
    TW_FIX32 fix;
    // The upper half is the whole part, the lower half counts 65536ths: 200.5 gives n = 13139968,
    // so Whole is 200 and Frac is 32768.
    fix.Whole = static_cast<TW_INT16>(n >> 16);
    fix.Frac = static_cast<TW_UINT16>(n & 0xFFFF);
    return fix;
}

TW_UINT32 Fix32Item(TW_FIX32 value) {
    TW_UINT32 item = 0;
    static_assert(sizeof value == sizeof item);
    // Copies the bytes as they lie in memory, with Whole first: 200.5 becomes 0x800000C8 on a
    // little-endian machine.
    std::memcpy(&item, &value, sizeof item);
    return item;
}

OneValueCapability::OneValueCapability(const HandleMemory& memory, TW_UINT16 cap, TW_UINT16 itemType,
                                       TW_UINT32 item)
    : memory_(memory), capability_{}, container_(memory.Allocate(sizeof(TW_ONEVALUE))) {
    capability_.Cap = cap;
    capability_.ConType = TWON_ONEVALUE;
    capability_.hContainer = container_;
    if (!container_) return;
    auto* one = static_cast<TW_ONEVALUE*>(memory_.Lock(container_));
    if (!one) {
        // A container that cannot be filled is given up here, so Ready() reports this case like a
        // failed allocation.
        memory_.Free(container_);
        container_ = nullptr;
        capability_.hContainer = nullptr;
        return;
    }
    one->ItemType = itemType;
    one->Item = item;
    memory_.Unlock(container_);
}

// The object's own copy of HandleMemory releases the block the way it was allocated. Free ignores
// null.
OneValueCapability::~OneValueCapability() { memory_.Free(container_); }

namespace {

// Bytes of one item of an enumeration's list; 0 for types without a 16-bit reading.
size_t ItemSize(TW_UINT16 itemType) {
    switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
        return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
        return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
        return 4;
    default:
        return 0;
    }
}

bool ReadContainer(TW_UINT16 conType, const void* data, size_t size, TW_UINT16* value) {
    if (conType == TWON_ONEVALUE) {
        if (size < sizeof(TW_ONEVALUE)) return false;
        TW_ONEVALUE one;
        // Copied out rather than read through a cast pointer, as the data may lie at any
        // alignment.
        std::memcpy(&one, data, sizeof one);
        *value = static_cast<TW_UINT16>(one.Item & 0xFFFF);
        return true;
    }
    if (conType == TWON_ENUMERATION) {
        constexpr size_t header = offsetof(TW_ENUMERATION, ItemList);
        if (size < header) return false;
        TW_ENUMERATION list;
        std::memcpy(&list, data, header);
        const size_t itemSize = ItemSize(list.ItemType);
        if (itemSize == 0 || list.CurrentIndex >= list.NumItems) return false;
        const size_t offset = header + static_cast<size_t>(list.CurrentIndex) * itemSize;
        // The whole item must fit: index 2 in a list of 2-byte items starts 4 bytes past the
        // header and needs 6 bytes there.
        if (offset + itemSize > size) return false;
        const auto* item = static_cast<const unsigned char*>(data) + offset;
        // Starts at zero so that a one-byte item leaves the upper bits clear; an INT8 of -1 reads
        // as 0x00FF.
        TW_UINT32 raw = 0;
        std::memcpy(&raw, item, itemSize);  // little-endian: the low bytes come first
        *value = static_cast<TW_UINT16>(raw & 0xFFFF);
        return true;
    }
    return false;
}

}  // namespace

bool TakeCurrentValue(TW_CAPABILITY& answer, const HandleMemory& memory, TW_UINT16* value) {
    TW_HANDLE container = answer.hContainer;
    // Cleared first, so the caller is not left with a handle that is freed below.
    answer.hContainer = nullptr;
    if (!container) return false;
    bool read = false;
    // Asked before the lock, since Size may lock and unlock the handle itself.
    const size_t size = memory.Size(container);
    if (const void* data = memory.Lock(container)) {
        read = ReadContainer(answer.ConType, data, size, value);
        memory.Unlock(container);
    }
    memory.Free(container);
    return read;
}

}  // namespace twclient
