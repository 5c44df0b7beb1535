// The three entry points that the data source module binds by name.
#include <cstdint>
#include <mutex>
#include <set>

#include "qf_export.h"
#include "qftpm.h"
#include "tpm_exit.h"
#include "tpm_source.h"
#include "twain_ending.h"
#include "win32/process_end.h"
#include "never_destroyed.h"

namespace {

// The open source. The pointer changes only inside a call; its lock lets the
// handler at exit reach the source while a call is inside. Never destroyed at
// the process's end: a call that outlives the handler's wait may still use it.
struct OpenSource {
  std::mutex lock;
  TpmSource* source = nullptr;
};

OpenSource& Open() {
  static OpenSource& open = NeverDestroyed<OpenSource>();
  return open;
}

TpmSource* Source() {
  std::lock_guard guard(Open().lock);
  return Open().source;
}

// Puts made in place of the open source and answers the one it replaces.
TpmSource* Replace(TpmSource* made) {
  std::lock_guard guard(Open().lock);
  TpmSource* was = Open().source;
  Open().source = made;
  return was;
}

// At the process's end a call that waits on the scanner returns at once.
void WakeSource() {
  std::lock_guard guard(Open().lock);
  if (Open().source) Open().source->Interrupt();
}

// What a call makes on first use (Qt's global objects, a library's tables)
// is registered to go at exit then, and goes before every handler at exit
// registered earlier; the handler that ends the source is registered again
// after such a call. What a call does follows from its triplet, the state it
// comes in and the one it leaves, and what it answers: a call like one made
// before takes the road that one took and makes nothing new. Only the first
// of each kind registers again, so the handlers stay as many however many
// events, strips and pages come. The window thread's own work registers
// again when that thread handles a kind of event for the first time.
bool FirstOfItsKind(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, int before, int after, TW_UINT16 rc) {
  static std::mutex& lock = NeverDestroyed<std::mutex>();
  static std::set<uint64_t>& seen = NeverDestroyed<std::set<uint64_t>>();
  const uint64_t kind = (uint64_t(dg & 0xFFFF) << 48) | (uint64_t(dat) << 32) | (uint64_t(msg) << 16) |
                        (uint64_t(before & 0xF) << 12) | (uint64_t(after & 0xF) << 8) | uint64_t(rc & 0xFF);
  std::lock_guard guard(lock);
  return seen.insert(kind).second;
}

// Then, with no call inside, the open source stops its scan and closes its
// window while everything it uses is still there; the object itself stays.
void EndSource() {
  if (TpmSource* source = Source()) source->Shutdown();
}

}  // namespace

extern "C" QF_EXPORT int tpmOpen(const char* deviceName, TW_IDENTITY* sourceIdentity) {
  if (!sourceIdentity) return -1;
  const QfEntryCall call;
  if (!call.Entered()) return -1;
  delete Replace(new TpmSource(deviceName ? deviceName : "", sourceIdentity));
  TpmSetSourceEnder(&WakeSource, &EndSource);
  TpmWatchForExit();
  TpmEndAtExit();
  return 0;
}

extern "C" QF_EXPORT TW_UINT16 tpmDispatch(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                           TW_MEMREF data) {
  const QfEntryCall call;
  // The process is ending: the source is gone for the application.
  if (!call.Entered()) return TwainAnswerWhileEnding(dg, dat, msg, data);
  TpmSource* source = Source();
  if (!source) return TWRC_FAILURE;
  TpmWatchForExit();
  const int before = source->State();
  const TW_UINT16 rc = source->Dispatch(origin, dg, dat, msg, data);
  if (FirstOfItsKind(dg, dat, msg, before, source->State(), rc)) TpmEndAtExit();
  return rc;
}

extern "C" QF_EXPORT void tpmClose() {
  const QfEntryCall call;
  if (call.Entered()) delete Replace(nullptr);
}

extern "C" QF_EXPORT void tpmSetManagerFactory(TpmManagerFactory factory) { TpmSource::SetFactory(factory); }

// For the suite: how many times this module registered its handler at exit.
extern "C" QF_EXPORT int tpmEndAtExitRegistrations() { return TpmEndAtExitRegistrations(); }
