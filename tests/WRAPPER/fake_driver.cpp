// A driver module for the bridge's tests: every entry records its arguments
// and answers the result the test asked for. Variants leave out one entry.
#include <chrono>
#include <mutex>
#include <thread>

#include "fake_probe.h"
#include "qf_export.h"

namespace {

char kTab[] = "Fake Tab";
// Ends in a null pointer, since GetDeviceTabNames passes on no count.
char* kTabNames[] = {kTab, nullptr};
// GetCapabilityList reports a count of 3 as a literal, so the two must change together.
uint32_t kIds[] = {0x1123, 0x8068, 0x8080};

FakeDriverProbe& Probe() {
    // Values follow the field order of FakeDriverProbe: no calls, no results, no notify procedure,
    // no delay, then the tables and the one value. A field inserted in the middle shifts them. The
    // object is made at first use and not deleted here, so pointers handed to a test stay good
    // while the module is loaded.
    static auto* probe = new FakeDriverProbe{{}, {}, nullptr, 0, kTabNames, kIds, {17, 128}};
    return *probe;
}

// Appends the call to the record, then looks up the result under the same name. A test therefore
// sets results["Open"] to steer Open, and an entry without a result answers 0. Lookup uses find,
// so asking adds nothing to the map.
int Answer(const char* name, std::initializer_list<std::string> args = {}) {
    static std::mutex lock;  // entries may be called from several threads at once
    std::lock_guard guard(lock);
    FakeDriverProbe& probe = Probe();
    probe.calls.push_back(FakeCall(name, args));
    const auto found = probe.results.find(name);
    return found == probe.results.end() ? 0 : found->second;
}

}  // namespace

extern "C" {

QF_EXPORT FakeDriverProbe* FakeDriverProbeOf() { return &Probe(); }

QF_EXPORT int StartDriver(char* deviceKey, DrvNotifyProc notify) {
    Probe().notify = notify;
    // Sleeps before the start is recorded and outside Answer's lock. Other entries can be recorded
    // meanwhile, so a call that did not wait for the start would show up ahead of it.
    if (Probe().startDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Probe().startDelayMs));
    // Records the key's text rather than its address, so a test can compare it with the key it
    // passed.
    return Answer("StartDriver", {FakeText(deviceKey)});
}

QF_EXPORT int StopDriver() { return Answer("StopDriver"); }
QF_EXPORT int Open() { return Answer("Open"); }
QF_EXPORT int Close() { return Answer("Close"); }
QF_EXPORT int Reset() { return Answer("Reset"); }

QF_EXPORT int GetCapabilityList(uint32_t** ids, uint32_t* count) {
    // Null pointers are skipped but still recorded, as 0. What is recorded is the address of the
    // caller's variable, not the value written there.
    if (ids) *ids = Probe().capabilityIds;
    if (count) *count = 3;
    return Answer("GetCapabilityList", {FakeArg(ids), FakeArg(count)});
}

QF_EXPORT int GetCapabilityUnits(uint32_t id) { return Answer("GetCapabilityUnits", {FakeArg(id)}); }

#ifndef FAKEDRV_WITHOUT_FLAGS
// Left out of the build that defines FAKEDRV_WITHOUT_FLAGS, which gives a driver lacking this one
// entry.
QF_EXPORT int GetCapabilityFlags(uint32_t id, uint32_t* flags) {
    if (flags) *flags = 5;
    return Answer("GetCapabilityFlags", {FakeArg(id), FakeArg(flags)});
}
#endif

QF_EXPORT int GetCapability(uint32_t id, int* containerType, void** container) {
    if (containerType) *containerType = DRV_CONTAINER_ONEVALUE;
    // Hands out the probe's own record instead of a copy. GetCapabilityValue reads its answer from
    // the same record, so a test that changes oneValue changes both.
    if (container) *container = &Probe().oneValue;
    return Answer("GetCapability", {FakeArg(id), FakeArg(containerType), FakeArg(container)});
}

QF_EXPORT int GetCapabilityValue(uint32_t id, uint32_t* value) {
    if (value) *value = Probe().oneValue.current;
    return Answer("GetCapabilityValue", {FakeArg(id), FakeArg(value)});
}

QF_EXPORT int SetCapability(uint32_t id, uintptr_t value) {
    return Answer("SetCapability", {FakeArg(id), FakeArg(static_cast<uint64_t>(value))});
}

QF_EXPORT int DeviceControl(int code, void* in, int inLength, void* out, int outLength) {
    // Integers are widened to unsigned 64 bits before they are printed, so a code of -1 would be
    // recorded as 18446744073709551615.
    return Answer("DeviceControl", {FakeArg(static_cast<uint64_t>(code)), FakeArg(in),
                                    FakeArg(static_cast<uint64_t>(inLength)), FakeArg(out),
                                    FakeArg(static_cast<uint64_t>(outLength))});
}

QF_EXPORT int GetLastErrorInfo(DrvErrorInfo* info) { return Answer("GetLastErrorInfo", {FakeArg(info)}); }
QF_EXPORT int GetScanInfo(DrvScanInfo* info) { return Answer("GetScanInfo", {FakeArg(info)}); }
QF_EXPORT int GetOriginalScanInfo(DrvScanInfo* info) { return Answer("GetOriginalScanInfo", {FakeArg(info)}); }
QF_EXPORT int StartScan() { return Answer("StartScan"); }
QF_EXPORT int StopScan() { return Answer("StopScan"); }

QF_EXPORT int GetDataImage(char* buffer, int length, uint32_t* got) {
    // Writes neither the buffer nor the count; a test can check the arguments and the result, not
    // image data.
    return Answer("GetDataImage",
                  {FakeArg(static_cast<const void*>(buffer)), FakeArg(static_cast<uint64_t>(length)), FakeArg(got)});
}

QF_EXPORT int GetDataSize(DrvSize* size) { return Answer("GetDataSize", {FakeArg(size)}); }
QF_EXPORT int GetDataFS(char* status) { return Answer("GetDataFS", {FakeArg(static_cast<const void*>(status))}); }

QF_EXPORT int ClipWindow(char* buffer, int length, uint32_t* got) {
    return Answer("ClipWindow",
                  {FakeArg(static_cast<const void*>(buffer)), FakeArg(static_cast<uint64_t>(length)), FakeArg(got)});
}

QF_EXPORT int GetDeviceName(char* buffer, int* length) {
    return Answer("GetDeviceName", {FakeArg(static_cast<const void*>(buffer)), FakeArg(length)});
}

#ifndef FAKEDRV_WITHOUT_TABNAMES
// The result looked up by Answer is dropped, so a test changes this entry's answer through
// tabNames and not through results. The build with FAKEDRV_WITHOUT_TABNAMES lacks the entry.
QF_EXPORT char** GetDeviceTabNames() {
    Answer("GetDeviceTabNames");
    return Probe().tabNames;
}
#endif

}  // extern "C"
