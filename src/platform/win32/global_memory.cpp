// Global memory blocks: any module may lock, size, resize and free a block
// that another module allocated, as TWAIN requires.
//
// Each block has a header (check word, flags, size, lock count) and its
// data. A fixed block's handle is its data pointer; a moveable block's
// handle is its header, which stays put while the data moves on resize.
// Every live handle is also listed, so that a stale or foreign handle is
// refused instead of read.
#include "win32/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "never_destroyed.h"
#include "qf_export.h"

namespace {

constexpr uint32_t kBlockMagic = 0x424C4647;  // "GFLB"

// Allocated apart from the data it describes, so a resize can replace the data pointer while the
// header's address, and with it a moveable handle, stays the same.
struct BlockHeader {
    uint32_t magic;
    uint32_t flags;
    // Bytes the caller asked for, not the memory held: 0 is kept as 0 although one byte is
    // allocated, and a shrink lowers it without returning memory.
    size_t size;
    uint32_t locks;
    void* data;
};

// The lock guards both maps and the fields of every listed header. The maps must change together:
// each live block has one entry in each.
struct BlockTable {
    std::mutex lock;
    std::unordered_map<void*, BlockHeader*> byHandle;
    // Data pointer to handle. For a fixed block, key and value are the same address.
    std::unordered_map<void*, void*> handleOfData;
};

BlockTable& blocks() {
    static BlockTable& table = NeverDestroyed<BlockTable>();
    return table;
}

// Caller holds the table lock.
BlockHeader* headerOf(HGLOBAL handle) {
    BlockTable& table = blocks();
    const auto found = table.byHandle.find(handle);
    if (found == table.byHandle.end() || found->second->magic != kBlockMagic) return nullptr;
    return found->second;
}

// Reads the flags given at creation, which a resize doesn't alter, so a block stays fixed or
// moveable for life.
bool moveable(const BlockHeader* header) { return (header->flags & GMEM_MOVEABLE) != 0; }

HGLOBAL handleOf(BlockHeader* header) {
    return moveable(header) ? reinterpret_cast<HGLOBAL>(header) : static_cast<HGLOBAL>(header->data);
}

void* allocateData(size_t bytes, bool zero) {
    // malloc(0) may return null, which callers would take for lack of memory.
    const size_t real = bytes == 0 ? 1 : bytes;
    return zero ? std::calloc(1, real) : std::malloc(real);
}

}  // namespace

// The block is built before the lock is taken, since no other thread can know it until it is
// listed.
extern "C" QF_EXPORT HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader)));
    void* data = header ? allocateData(bytes, (flags & GMEM_ZEROINIT) != 0) : nullptr;
    if (!data) {
        std::free(header);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    *header = BlockHeader{kBlockMagic, flags, bytes, 0, data};
    const HGLOBAL handle = handleOf(header);
    BlockTable& table = blocks();
    std::lock_guard guard(table.lock);
    table.byHandle[handle] = header;
    table.handleOfData[data] = handle;
    return handle;
}

// On failure nothing is freed, so the memory remains the caller's. The lock is held from the check
// to the listing, so two threads can't both adopt one pointer.
extern "C" QF_EXPORT HGLOBAL QfGlobalAdopt(void* data, size_t bytes) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    BlockTable& table = blocks();
    std::lock_guard guard(table.lock);
    // The first lookup catches the data of a listed block, the second a moveable block's header
    // passed as if it were data.
    if (table.handleOfData.count(data) || table.byHandle.count(data)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // already a block's
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader)));
    if (!header) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    *header = BlockHeader{kBlockMagic, GMEM_MOVEABLE, bytes, 0, data};
    const HGLOBAL handle = handleOf(header);
    table.byHandle[handle] = header;
    table.handleOfData[data] = handle;
    return handle;
}

// The returned handle replaces the one passed in: a fixed block that grows may get a new address
// and so a new handle. A shrink, even to 0, only records the smaller size.
extern "C" QF_EXPORT HGLOBAL GlobalReAlloc(HGLOBAL handle, size_t bytes, UINT flags) {
    BlockTable& table = blocks();
    std::lock_guard guard(table.lock);
    BlockHeader* header = headerOf(handle);
    if (!header) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (flags & GMEM_MODIFY) return handle;  // only attributes change; none matter here
    if (bytes > header->size && !moveable(header) && !(flags & GMEM_MOVEABLE)) {
        // A fixed block may not move unless the caller allows it.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* data = header->data;
    if (bytes > header->size) {
        // Kept in a local first: when realloc fails the old data is untouched, and the block stays
        // listed and usable.
        data = std::realloc(header->data, bytes);
        if (!data) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // Clears only what lies past the recorded size: a block of 100 bytes cut to 40 and then
        // grown to 60 has bytes 40 to 59 zeroed.
        if (flags & GMEM_ZEROINIT) std::memset(static_cast<char*>(data) + header->size, 0, bytes - header->size);
    }
    // Both old keys go before the new ones are entered, as either may have changed with the data
    // address.
    table.handleOfData.erase(header->data);
    table.byHandle.erase(handle);
    header->data = data;
    header->size = bytes;
    const HGLOBAL newHandle = handleOf(header);
    table.byHandle[newHandle] = header;
    table.handleOfData[data] = newHandle;
    return newHandle;
}

extern "C" QF_EXPORT LPVOID GlobalLock(HGLOBAL handle) {
    BlockTable& table = blocks();
    std::lock_guard guard(table.lock);
    BlockHeader* header = headerOf(handle);
    if (!header) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Fixed blocks aren't counted, so GlobalUnlock on one reports ERROR_NOT_LOCKED.
    if (moveable(header)) ++header->locks;
    return header->data;
}

extern "C" QF_EXPORT BOOL GlobalUnlock(HGLOBAL handle) {
    BlockTable& table = blocks();
    std::lock_guard guard(table.lock);
    BlockHeader* header = headerOf(handle);
    if (!header) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (header->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    // After two locks, the first unlock returns TRUE, the second FALSE with NO_ERROR, and a third
    // FALSE with ERROR_NOT_LOCKED.
    if (--header->locks == 0) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

// An empty block also gives 0; only a refused handle sets the last error with it.
extern "C" QF_EXPORT size_t GlobalSize(HGLOBAL handle) {
    BlockTable& table = blocks();
    std::lock_guard guard(table.lock);
    BlockHeader* header = headerOf(handle);
    if (!header) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return header->size;
}

extern "C" QF_EXPORT UINT GlobalFlags(HGLOBAL handle) {
    BlockTable& table = blocks();
    std::lock_guard guard(table.lock);
    BlockHeader* header = headerOf(handle);
    if (!header) {
        SetLastError(ERROR_INVALID_HANDLE);
        return GMEM_INVALID_HANDLE;
    }
    return header->locks & GMEM_LOCKCOUNT;
}

extern "C" QF_EXPORT HGLOBAL GlobalFree(HGLOBAL handle) {
    if (!handle) return nullptr;
    BlockHeader* header;
    {
        BlockTable& table = blocks();
        std::lock_guard guard(table.lock);
        header = headerOf(handle);
        if (!header) {
            SetLastError(ERROR_INVALID_HANDLE);
            return handle;
        }
        // Unlisted before the memory is freed: malloc may hand the same address to another thread
        // at once, and a late erase would remove that new block's entry. Once unlisted, no other
        // call can find the header, so the freeing needs no lock.
        table.byHandle.erase(handle);
        table.handleOfData.erase(header->data);
    }
    std::free(header->data);
    header->magic = 0;
    std::free(header);
    return nullptr;
}

// Finds a block only by the exact start of its data; a pointer into its middle is refused.
extern "C" QF_EXPORT HGLOBAL GlobalHandle(LPCVOID pointer) {
    BlockTable& table = blocks();
    std::lock_guard guard(table.lock);
    const auto found = table.handleOfData.find(const_cast<void*>(pointer));
    if (found == table.handleOfData.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<HGLOBAL>(found->second);
}
