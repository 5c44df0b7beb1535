// The three entry points that the data source module binds by name.
#include <memory>

#include "qf_export.h"
#include "qftpm.h"
#include "tpm_exit.h"
#include "tpm_source.h"

namespace {

std::unique_ptr<TpmSource>& Source() {
  static std::unique_ptr<TpmSource> source;
  return source;
}

// At the process's end the open source stops its scan and closes its window
// while everything it uses is still there; the object itself stays.
void EndSource() {
  if (Source()) Source()->Shutdown();
}

}  // namespace

extern "C" QF_EXPORT int tpmOpen(const char* deviceName, TW_IDENTITY* sourceIdentity) {
  if (!sourceIdentity) return -1;
  Source() = std::make_unique<TpmSource>(deviceName ? deviceName : "", sourceIdentity);
  // The handler at exit comes after the static source, so it runs before it goes.
  TpmSetSourceEnder(&EndSource);
  TpmWatchForExit();
  TpmEndAtExit();
  return 0;
}

extern "C" QF_EXPORT TW_UINT16 tpmDispatch(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                           TW_MEMREF data) {
  if (!Source()) return TWRC_FAILURE;
  TpmWatchForExit();
  const int before = Source()->State();
  const TW_UINT16 rc = Source()->Dispatch(origin, dg, dat, msg, data);
  // What a call makes on first use (the device's layers, the page thread's)
  // goes at exit before every handler registered earlier. Registered again
  // after each call, the handler ends the source first, also when a thread
  // that never called it ends the process; not after each strip of a page.
  if (Source() && !(before == 7 && Source()->State() == 7)) TpmEndAtExit();
  return rc;
}

extern "C" QF_EXPORT void tpmClose() { Source().reset(); }

extern "C" QF_EXPORT void tpmSetManagerFactory(TpmManagerFactory factory) { TpmSource::SetFactory(factory); }
