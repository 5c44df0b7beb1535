// The handles that cross TWAIN on the client's side: containers it makes
// for MSG_SET, and the containers and images a source hands back.
#pragma once

#include <cstddef>

#include "twain.h"
#include "win32/types.h"

namespace twclient {

// Either the platform's global memory blocks (the suite's TWAIN 1.x peers)
// or the Linux convention: a handle is a plain pointer from calloc, its lock
// is the pointer, free releases it. Plain handles go through the manager's
// memory functions when it gave them (DAT_ENTRYPOINT).
class HandleMemory {
public:
    HandleMemory() = default;  // global memory blocks
    static HandleMemory Plain(const TW_ENTRYPOINT* managerFunctions);

    bool IsPlain() const { return plain_; }
    // A zeroed handle of `bytes`; null when there is no memory.
    TW_HANDLE Allocate(size_t bytes) const;
    void* Lock(TW_HANDLE handle) const;
    void Unlock(TW_HANDLE handle) const;
    void Free(TW_HANDLE handle) const;
    // The bytes that may be read behind a handle: the block's size, or the
    // usable size of a plain pointer's allocation. 0 when unknown.
    size_t Size(TW_HANDLE handle) const;

private:
    bool plain_ = false;
    DSM_MEMALLOCATE allocate_ = nullptr;
    DSM_MEMFREE free_ = nullptr;
    DSM_MEMLOCK lock_ = nullptr;
    DSM_MEMUNLOCK unlock_ = nullptr;
};

// Bytes of the packed DIB at `dib` (header, colour table, pixels), read
// from its header; 0 when the header is not one of a DIB or the whole does
// not fit in `available` bytes.
size_t PackedDibSize(const void* dib, size_t available);

// The application's handle for an image of a native transfer: a global
// memory block. A plain image becomes one without a copy; one whose header
// does not describe a DIB within its allocation is freed. Null when no image
// can be handed on.
HGLOBAL ImageForApplication(const HandleMemory& memory, TW_HANDLE image);

}  // namespace twclient
