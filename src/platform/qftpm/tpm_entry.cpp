// The three entry points that the data source module binds by name.
#include <mutex>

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
  // What a call makes on first use (the device's layers, the page thread's)
  // goes at exit before every handler registered earlier. Registered again
  // after each call, the handler ends the source first, also when a thread
  // that never called it ends the process; not after each strip of a page.
  if (!(before == 7 && source->State() == 7)) TpmEndAtExit();
  return rc;
}

extern "C" QF_EXPORT void tpmClose() {
  const QfEntryCall call;
  if (call.Entered()) delete Replace(nullptr);
}

extern "C" QF_EXPORT void tpmSetManagerFactory(TpmManagerFactory factory) { TpmSource::SetFactory(factory); }
