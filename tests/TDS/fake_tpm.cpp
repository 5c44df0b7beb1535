// A recording protocol manager for the data source's tests: every call is
// appended to the file named by QF_FAKE_TPM_LOG. QF_FAKE_TPM_OPEN sets the
// result of tpmOpen, QF_FAKE_TPM_RESULT the result of tpmDispatch.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "qf_export.h"
#include "twain.h"

namespace {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The file is opened and closed on each call, so every line has reached it by the time the caller
// returns, even if the library is unloaded next. Without QF_FAKE_TPM_LOG nothing is recorded.
void Log(const char* format, ...) {
    const char* name = std::getenv("QF_FAKE_TPM_LOG");
    if (!name) return;
    FILE* file = std::fopen(name, "a");
    if (!file) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

// The fallback serves only an unset variable: text that is no number gives 0 through atoi.
int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

}  // namespace

extern "C" QF_EXPORT int tpmOpen(const char* deviceName, TW_IDENTITY* identity) {
    Dl_info info{};
    // Looking up its own address yields the path this library was loaded from, so the log shows
    // which copy was picked.
    dladdr(reinterpret_cast<const void*>(&tpmOpen), &info);
    const char* path = std::getenv("PATH");
    Log("open|%s|%p|%u|%s|%s|%s", deviceName, static_cast<void*>(identity), identity->Id,
        identity->ProductName, info.dli_fname ? info.dli_fname : "", path ? path : "(unset)");
    return EnvInt("QF_FAKE_TPM_OPEN", 0);
}

extern "C" QF_EXPORT TW_UINT16 tpmDispatch(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                           TW_MEMREF data) {
    Log("dispatch|%p|%u|%u|%u|%p", static_cast<void*>(origin), dg, dat, msg, data);
    // The 77 is stored whatever QF_FAKE_TPM_RESULT says, so a status request can return a failure
    // and still fill in the condition.
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) static_cast<pTW_STATUS>(data)->ConditionCode = 77;
    return static_cast<TW_UINT16>(EnvInt("QF_FAKE_TPM_RESULT", TWRC_SUCCESS));
}

#ifndef FAKE_TPM_WITHOUT_CLOSE
// A build with FAKE_TPM_WITHOUT_CLOSE lacks this symbol altogether, so looking it up fails.
extern "C" QF_EXPORT void tpmClose() { Log("close"); }
#endif
