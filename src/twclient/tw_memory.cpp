/*
 * Gives the client one way to allocate, lock, measure and free the handles it shares with a TWAIN
 * source, whether they are global memory blocks or plain pointers. HandleMemory carries that
 * choice as a small value, and a handle must be released under the same convention that made it.
 * For images, PackedDibSize works out from the header how many bytes a DIB takes, and
 * ImageForApplication uses that to turn a plain image into the global block the application
 * expects.
 */
#include "tw_memory.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "win32/global_memory.h"

namespace twclient {

// A null or incomplete set leaves the four pointers null, which the other methods read as calloc
// and free. Mixing the two would hand memory from one allocator to the other's free.
HandleMemory HandleMemory::Plain(const TW_ENTRYPOINT* managerFunctions) {
    HandleMemory memory;
    memory.plain_ = true;
    // Only a complete set is used; else the convention's own functions.
    if (managerFunctions && managerFunctions->DSM_MemAllocate && managerFunctions->DSM_MemFree &&
        managerFunctions->DSM_MemLock && managerFunctions->DSM_MemUnlock) {
        memory.allocate_ = managerFunctions->DSM_MemAllocate;
        memory.free_ = managerFunctions->DSM_MemFree;
        memory.lock_ = managerFunctions->DSM_MemLock;
        memory.unlock_ = managerFunctions->DSM_MemUnlock;
    }
    return memory;
}

TW_HANDLE HandleMemory::Allocate(size_t bytes) const {
    // GHND asks for a movable, zeroed block, so the handle is not an address and has to be locked
    // before use.
    if (!plain_) return GlobalAlloc(GHND, bytes);
    // The manager's function takes a 32-bit size, and a larger request would be cut short by the
    // cast.
    if (bytes > UINT32_MAX) return nullptr;
    // calloc may return null for zero bytes, which callers would take for a lack of memory.
    if (!allocate_) return std::calloc(1, bytes ? bytes : 1);
    TW_HANDLE handle = allocate_(static_cast<TW_UINT32>(bytes));
    // The convention promises zeroed memory; a manager that forgets is not trusted with it.
    if (void* data = handle ? Lock(handle) : nullptr) {
        std::memset(data, 0, bytes);
        Unlock(handle);
    }
    return handle;
}

void* HandleMemory::Lock(TW_HANDLE handle) const {
    if (!handle) return nullptr;
    if (!plain_) return GlobalLock(static_cast<HGLOBAL>(handle));
    return lock_ ? lock_(handle) : handle;
}

void HandleMemory::Unlock(TW_HANDLE handle) const {
    if (!handle) return;
    if (!plain_) {
        GlobalUnlock(static_cast<HGLOBAL>(handle));
    } else if (unlock_) {
        unlock_(handle);
    }
}

void HandleMemory::Free(TW_HANDLE handle) const {
    if (!handle) return;
    if (!plain_) {
        GlobalFree(static_cast<HGLOBAL>(handle));
    } else if (free_) {
        free_(handle);
    } else {
        std::free(handle);
    }
}

size_t HandleMemory::Size(TW_HANDLE handle) const {
    if (!handle) return 0;
    if (!plain_) return GlobalSize(static_cast<HGLOBAL>(handle));
    // A plain handle is the calloc pointer itself; a lock that answers
    // another address leaves the size unknown.
    if (lock_) {
        void* data = lock_(handle);
        // Unlocked before the comparison, so each lock is paired whichever way the method returns.
        if (unlock_) unlock_(handle);
        if (data != handle) return 0;
    }
    // This can exceed what was asked for. It bounds what may be read but is not the length of the
    // content.
    return malloc_usable_size(handle);
}

namespace {

// Header fields are copied out because a packed DIB need not be aligned.
uint32_t Read32(const unsigned char* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

uint16_t Read16(const unsigned char* at) {
    uint16_t value = 0;
    std::memcpy(&value, at, 2);
    return value;
}

constexpr uint32_t kInfoHeader = 40;  // BITMAPINFOHEADER
constexpr uint32_t kLargestHeader = 124;
constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;

}  // namespace

size_t PackedDibSize(const void* dib, size_t available) {
    if (!dib || available < kInfoHeader) return 0;
    const auto* bytes = static_cast<const unsigned char*>(dib);
    const uint32_t headerSize = Read32(bytes);
    const int32_t width = static_cast<int32_t>(Read32(bytes + 4));
    const int32_t height = static_cast<int32_t>(Read32(bytes + 8));
    const uint16_t bitCount = Read16(bytes + 14);
    const uint32_t compression = Read32(bytes + 16);
    const uint32_t imageSize = Read32(bytes + 20);
    const uint32_t colorsUsed = Read32(bytes + 32);
    // A negative height marks a top-down image and is accepted; its absolute value gives the rows
    // below.
    if (headerSize < kInfoHeader || headerSize > kLargestHeader || width <= 0 || height == 0 || height == INT32_MIN)
        return 0;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return 0;
    uint64_t colors = colorsUsed;
    // Zero colours used means a full table: 8 bits give 256 entries, or 1024 bytes.
    if (colors == 0 && bitCount <= 8) colors = uint64_t{1} << bitCount;
    if (colors > 256 && bitCount <= 8) return 0;
    uint64_t size = headerSize + colors * 4;
    // Only the 40-byte header is followed by separate masks; longer headers contain them.
    if (compression == kBiBitfields && headerSize == kInfoHeader) size += 12;  // the three masks
    uint64_t pixels = 0;
    if (compression == kBiRgb || compression == kBiBitfields) {
        // Rows are padded to 4 bytes: 1700 pixels of 1 bit make (1700 + 31) / 32 = 54 words, or
        // 216 bytes.
        const uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
        const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
        // Each factor fits the memory, so the product cannot wrap.
        if (stride > available || rows > available) return 0;
        pixels = stride * rows;
    } else {
        // Compressed rows have no fixed length, so the header's own size field has to tell it.
        pixels = imageSize;
    }
    // A 1-bit image of 1700 by 2200 comes to 40 + 8 + 216 * 2200 = 475248 bytes.
    size += pixels;
    return size <= available ? static_cast<size_t>(size) : 0;
}

// Takes the image over: the caller must not use or free the old handle afterwards, whatever is
// returned. A global block passes through unchanged and unmeasured.
HGLOBAL ImageForApplication(const HandleMemory& memory, TW_HANDLE image) {
    if (!image) return nullptr;
    if (!memory.IsPlain()) return static_cast<HGLOBAL>(image);
    const size_t available = memory.Size(image);
    void* data = memory.Lock(image);
    const size_t size = data ? PackedDibSize(data, available) : 0;
    memory.Unlock(image);
    if (size == 0) {
        memory.Free(image);
        return nullptr;
    }
    // The calloc memory itself becomes the application's block.
    if (data == image)
        if (HGLOBAL block = QfGlobalAdopt(image, size)) return block;
    // Reached when the memory could not be adopted.
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (void* target = copy ? GlobalLock(copy) : nullptr) {
        // Locked again because the earlier address was given up with its unlock.
        data = memory.Lock(image);
        std::memcpy(target, data, size);
        memory.Unlock(image);
        GlobalUnlock(copy);
    }
    memory.Free(image);
    return copy;
}

}  // namespace twclient
