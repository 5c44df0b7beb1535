// An option panel for the bridge's tests: records how it was asked for its page.
#include "fake_probe.h"
#include "qf_export.h"

namespace {

FakePanelProbe& Probe() {
    static auto* probe = new FakePanelProbe;
    return *probe;
}

}  // namespace

extern "C" {

QF_EXPORT FakePanelProbe* FakePanelProbeOf() { return &Probe(); }

QF_EXPORT HWND CreateUserInterface(HWND parent, int page, ScannerInterface* scanner) {
    FakePanelProbe& probe = Probe();
    ++probe.calls;
    probe.parent = parent;
    probe.page = page;
    probe.scanner = scanner;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4242));
}

}  // extern "C"
