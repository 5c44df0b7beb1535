// A module that loads another module by bare name from inside itself.
#include "qf_export.h"
#include "win32/module.h"

extern "C" QF_EXPORT int QfProbeAnswer() { return 42; }

// Exported by ordinal 50 as well.
extern "C" QF_EXPORT int QfOrdinal_50() { return 50; }

extern "C" QF_EXPORT HMODULE QfProbeLoad(const char* name) { return LoadLibraryA(name); }
