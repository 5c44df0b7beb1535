/*
 * Chooses, at each call, between the source manager's memory functions and the C heap, and finds
 * the DSM_Entry through which the source can reach its manager. TpmSetEntryPoint stores or clears
 * one shared record under a mutex, and the other functions work on a copy of it. The choice is not
 * stored with a handle, so a block must be locked and freed while the same kind of entry point is
 * set as when it was allocated.
 */
#include "tpm_handles.h"

#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <mutex>

#include "win32/module.h"

namespace {

// Set by DAT_ENTRYPOINT on the application's thread, read by the page thread too.
std::mutex entryLock;
TW_ENTRYPOINT entryPoint{};
bool haveEntryPoint = false;

// All four or none: with one missing, allocation, locking and freeing all fall back to the C heap
// together, so the two kinds never mix.
bool HasMemoryFunctions(const TW_ENTRYPOINT& e) {
  return e.DSM_MemAllocate && e.DSM_MemFree && e.DSM_MemLock && e.DSM_MemUnlock;
}

// Returns a copy, so the lock is released before any of the manager's functions is called.
TW_ENTRYPOINT Current(bool* present) {
  std::lock_guard guard(entryLock);
  *present = haveEntryPoint;
  return entryPoint;
}

int CollectName(dl_phdr_info* info, size_t, void* data) {
  // The main program is normally listed with an empty name and is skipped.
  if (info->dlpi_name && *info->dlpi_name) static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
  return 0;
}

// The DSM_Entry that a loaded module defines itself (not one it merely links).
DSMENTRYPROC ExportedEntry(const std::string& path) {
  // RTLD_NOLOAD finds only modules already loaded; the reference it adds is dropped by dlclose
  // below.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return nullptr;
  void* symbol = dlsym(handle, "DSM_Entry");
  Dl_info where{};
  // dlsym also searches the module's dependencies, so dladdr must name this same path as the
  // symbol's home.
  const bool own = symbol && dladdr(symbol, &where) && where.dli_fname && path == where.dli_fname;
  dlclose(handle);
  return own ? reinterpret_cast<DSMENTRYPROC>(symbol) : nullptr;
}

struct Frames {
  uintptr_t at[48];
  int count = 0;
};

_Unwind_Reason_Code TakeFrame(_Unwind_Context* context, void* data) {
  auto* frames = static_cast<Frames*>(data);
  // Any code but _URC_NO_REASON ends the walk, so a deeper stack keeps its 48 innermost frames.
  if (frames->count >= static_cast<int>(std::size(frames->at))) return _URC_END_OF_STACK;
  frames->at[frames->count++] = _Unwind_GetIP(context);
  return _URC_NO_REASON;
}

// The nearest caller on this thread's stack that is a module defining
// DSM_Entry: while a request is handled, the source manager that passed it on.
DSMENTRYPROC CallingManager() {
  Frames frames;
  _Unwind_Backtrace(&TakeFrame, &frames);
  std::vector<std::string> tried;
  for (int i = 0; i < frames.count; ++i) {
    Dl_info where{};
    if (!dladdr(reinterpret_cast<void*>(frames.at[i]), &where) || !where.dli_fname) continue;
    const std::string path = where.dli_fname;
    // Neighbouring frames often share a module; each path is examined once.
    if (std::find(tried.begin(), tried.end(), path) != tried.end()) continue;
    tried.push_back(path);
    if (DSMENTRYPROC entry = ExportedEntry(path)) return entry;
  }
  return nullptr;
}

}  // namespace

void TpmSetEntryPoint(const TW_ENTRYPOINT* entry) {
  std::lock_guard guard(entryLock);
  haveEntryPoint = entry != nullptr;
  entryPoint = entry ? *entry : TW_ENTRYPOINT{};
}

DSMENTRYPROC TpmEntryPointDsm() {
  bool present = false;
  const TW_ENTRYPOINT e = Current(&present);
  return present ? reinterpret_cast<DSMENTRYPROC>(e.DSM_Entry) : nullptr;
}

TW_HANDLE TpmAlloc(size_t bytes) {
  bool present = false;
  const TW_ENTRYPOINT e = Current(&present);
  if (present && HasMemoryFunctions(e)) {
    // A size of 4294967296 would be cut to 0 by the cast below.
    if (bytes > UINT32_MAX) return nullptr;
    TW_HANDLE handle = e.DSM_MemAllocate(static_cast<TW_UINT32>(bytes));
    // The manager's allocation is not promised to be zeroed.
    if (void* p = handle ? e.DSM_MemLock(handle) : nullptr) {
      std::memset(p, 0, bytes);
      e.DSM_MemUnlock(handle);
    }
    return handle;
  }
  // calloc may answer null for zero bytes; asking for one keeps null as the sign of failure.
  return std::calloc(1, bytes ? bytes : 1);
}

void* TpmLock(TW_HANDLE handle) {
  if (!handle) return nullptr;
  bool present = false;
  const TW_ENTRYPOINT e = Current(&present);
  return present && HasMemoryFunctions(e) ? e.DSM_MemLock(handle) : handle;
}

void TpmUnlock(TW_HANDLE handle) {
  if (!handle) return;
  bool present = false;
  const TW_ENTRYPOINT e = Current(&present);
  if (present && HasMemoryFunctions(e)) e.DSM_MemUnlock(handle);
}

void TpmFree(TW_HANDLE handle) {
  if (!handle) return;
  bool present = false;
  const TW_ENTRYPOINT e = Current(&present);
  if (present && HasMemoryFunctions(e))
    e.DSM_MemFree(handle);
  else
    std::free(handle);
}

DSMENTRYPROC TpmFindManagerEntry() {
  if (DSMENTRYPROC given = TpmEntryPointDsm()) return given;
  if (DSMENTRYPROC caller = CallingManager()) return caller;
  if (HMODULE own = GetModuleHandleA("TWAIN_32.DLL"))
    if (auto entry = reinterpret_cast<DSMENTRYPROC>(GetProcAddress(own, "DSM_Entry"))) return entry;
  std::vector<std::string> loaded;
  // The names are gathered first, so no module is opened from inside the loader's own walk.
  dl_iterate_phdr(&CollectName, &loaded);
  for (const std::string& path : loaded)
    if (DSMENTRYPROC entry = ExportedEntry(path)) return entry;
  return nullptr;
}
