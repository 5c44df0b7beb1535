// Capability containers of the client: one-value items sent with MSG_SET,
// and the 16-bit current value read from a query's answer.
#pragma once

#include "tw_memory.h"
#include "twain.h"

namespace twclient {

// TW_FIX32 from a float, rounded to the nearest 1/65536.
TW_FIX32 FloatToFix32(float value);

// The Item word of a one-value container holding a FIX32.
TW_UINT32 Fix32Item(TW_FIX32 value);

// A TW_CAPABILITY for MSG_SET: a fresh zeroed one-value container (a
// movable global memory block, or a plain pointer under the Linux
// convention), freed with the object. Ready() is false when the memory
// could not be had.
class OneValueCapability {
public:
    OneValueCapability(const HandleMemory& memory, TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item);
    ~OneValueCapability();
    OneValueCapability(const OneValueCapability&) = delete;
    OneValueCapability& operator=(const OneValueCapability&) = delete;

    bool Ready() const { return container_ != nullptr; }
    TW_CAPABILITY* Data() { return &capability_; }

private:
    HandleMemory memory_;
    TW_CAPABILITY capability_;
    TW_HANDLE container_;
};

// Reads the current value of a query's answer: the low 16 bits of a one
// value's Item, or the enumeration's item at CurrentIndex. False for any
// other container, an index outside the list, or a container too small for
// what it claims to hold. Frees the answer's container either way.
bool TakeCurrentValue(TW_CAPABILITY& answer, const HandleMemory& memory, TW_UINT16* value);

}  // namespace twclient
