// A tiny data source for the source manager's tests. Its product name comes
// from FAKE_DS_PRODUCT; every call is appended to $QF_FAKE_DS_LOG; the open
// fails when $QF_FAKE_DS_OPEN_FAIL names this product. With FAKE_DS_TWAIN2
// it is a DF_DS2 source: it keeps the manager's entry point and sends its
// notices through it (FakeDsNotify).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qf_export.h"
#include "twain.h"

#ifndef FAKE_DS_WITHOUT_ENTRY
namespace {

void Log(const char* text, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0, const void* d = nullptr) {
    const char* name = std::getenv("QF_FAKE_DS_LOG");
    if (!name) return;
    if (FILE* file = std::fopen(name, "a")) {
        std::fprintf(file, "%s|%s|%lu|%lu|%lu|%p\n", FAKE_DS_PRODUCT, text, a, b, c, d);
        std::fclose(file);
    }
}

bool OpenFails() {
    const char* which = std::getenv("QF_FAKE_DS_OPEN_FAIL");
    return which && std::strcmp(which, FAKE_DS_PRODUCT) == 0;
}

TW_UINT16 condition = TWCC_SUCCESS;

#ifdef FAKE_DS_TWAIN2
TW_ENTRYPOINT managerEntry{};
TW_IDENTITY self{};
TW_IDENTITY application{};
#endif

}  // namespace

#ifdef FAKE_DS_TWAIN2
// Sends a notice to the application the way a TWAIN 2 source does.
extern "C" QF_EXPORT TW_UINT16 FakeDsNotify(TW_UINT16 msg) {
    auto entry = reinterpret_cast<DSMENTRYPROC>(managerEntry.DSM_Entry);
    return entry ? entry(&self, &application, DG_CONTROL, DAT_NULL, msg, nullptr) : TWRC_FAILURE;
}
#endif

extern "C" QF_EXPORT TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                        TW_MEMREF data) {
    if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
        auto* identity = static_cast<pTW_IDENTITY>(data);
        switch (msg) {
        case MSG_GET:
            Log("identity", identity->Id, origin->Id);
            identity->ProtocolMajor = 1;
            identity->ProtocolMinor = 9;
            identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
#ifdef FAKE_DS_TWAIN2
            identity->SupportedGroups |= DF_DS2;
#endif
            std::strcpy(identity->Manufacturer, "Fake Maker");
            std::strcpy(identity->ProductFamily, "Fakes");
            std::strcpy(identity->ProductName, FAKE_DS_PRODUCT);
            identity->Id = 999;  // a source has no say in its Id
            return TWRC_SUCCESS;
        case MSG_OPENDS:
            Log("open", identity->Id, origin->Id);
#ifdef FAKE_DS_TWAIN2
            self = *identity;
            application = *origin;
#endif
            if (OpenFails()) {
                condition = TWCC_LOWMEMORY;
                return TWRC_FAILURE;
            }
            return TWRC_SUCCESS;
        case MSG_CLOSEDS:
            Log("close", identity->Id);
            return std::getenv("QF_FAKE_DS_CLOSE_FAIL") ? TWRC_FAILURE : TWRC_SUCCESS;
        }
    }
#ifdef FAKE_DS_TWAIN2
    if (dg == DG_CONTROL && dat == DAT_ENTRYPOINT && msg == MSG_SET) {
        managerEntry = *static_cast<pTW_ENTRYPOINT>(data);
        Log("entrypoint", managerEntry.Size, origin->Id);
        return TWRC_SUCCESS;
    }
#endif
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
        static_cast<pTW_STATUS>(data)->ConditionCode = condition;
        condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    Log("dispatch", dg, dat, msg, data);
    return TWRC_CHECKSTATUS;
}
#endif
