// A module that loads another module by bare name from inside itself.
#include "qf_export.h"
#include "win32/module.h"

extern "C" QF_EXPORT int QfProbeAnswer() { return 42; }

// Exported by ordinal 50 as well.
extern "C" QF_EXPORT int QfOrdinal_50() { return 50; }

// The call must stay a call from this module: as a tail jump the loader
// would see the test program as the caller.
extern "C" QF_EXPORT HMODULE QfProbeLoad(const char* name) {
    HMODULE module = LoadLibraryA(name);
    asm volatile("" ::: "memory");
    return module;
}

#include <cstring>

#include "win32/global_memory.h"

// A block made in this module, for the caller to free.
extern "C" QF_EXPORT HGLOBAL QfProbeAllocate(const char* text) {
    HGLOBAL block = GlobalAlloc(GHND, std::strlen(text) + 1);
    std::strcpy(static_cast<char*>(GlobalLock(block)), text);
    GlobalUnlock(block);
    return block;
}

// Frees a block the caller made; returns what GlobalFree returned.
extern "C" QF_EXPORT HGLOBAL QfProbeFree(HGLOBAL block) { return GlobalFree(block); }

// What the module saw of itself while the loader was still running its constructors.
namespace {
HMODULE seenWhileLoading = nullptr;
__attribute__((constructor)) void noteOwnModule() {
    seenWhileLoading = QfModuleOfAddress(reinterpret_cast<const void*>(&QfProbeAnswer));
}
}  // namespace

extern "C" QF_EXPORT HMODULE QfProbeSeenWhileLoading() { return seenWhileLoading; }

#include "win32/sync.h"

// An event made in this module, for the caller to use and close.
extern "C" QF_EXPORT HANDLE QfProbeMakeEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }
