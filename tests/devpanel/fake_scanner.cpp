// The members of ScannerInterface the panel calls, answering from fake::State().
#include "fake_scanner.h"

#include <cstring>

#include "scanner_interface.h"

namespace fake {
// One object serves the whole process, so a test has to assign a fresh Scanner before it starts.
Scanner& State() {
    static Scanner state;
    return state;
}
}  // namespace fake

ScannerInterface::ScannerInterface(const char*, DrvNotifyProc) {}
ScannerInterface::~ScannerInterface() = default;

int ScannerInterface::DeviceControl(int code, void*, int, void* out, int outLength) {
    fake::Scanner& s = fake::State();
    s.deviceControlCodes.push_back(code);
    s.deviceControlOutLengths.push_back(outLength);
    // The target is copied on success and into a buffer of at least 4 bytes; otherwise the
    // caller's buffer stays as it was.
    if (s.targetResult == 0 && out && outLength >= 4) std::memcpy(out, &s.target, 4);
    return s.targetResult;
}

int ScannerInterface::GetCapabilityValue(uint32_t id, uint32_t* value) {
    fake::Scanner& s = fake::State();
    // On failure, or for another id, *value is left untouched.
    if (id == 0x1123 && s.getResult == 0) *value = s.threshold;
    return s.getResult;
}

int ScannerInterface::SetCapability(uint32_t id, uintptr_t value) {
    fake::Scanner& s = fake::State();
    // The value is recorded even when setResult refuses it, so tests can see refused writes.
    if (id == 0x1123) s.setThresholds.push_back(value);
    return s.setResult;
}
