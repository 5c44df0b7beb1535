// What the fake driver and the fake panel record, shared with the tests.
// Each module holds one probe, reached through its extern "C" accessor.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "scsidrv_records.h"
#include "win32/types.h"

class ScannerInterface;

struct FakeDriverProbe {
    std::vector<std::string> calls;   // "Name(arg,arg,...)" in call order
    std::map<std::string, int> results;  // result per entry name; 0 when absent
    DrvNotifyProc notify = nullptr;   // as StartDriver received it
    int startDelayMs = 0;             // StartDriver sleeps this long
    char** tabNames = nullptr;        // what GetDeviceTabNames answers
    uint32_t* capabilityIds = nullptr;  // what GetCapabilityList answers
    DrvCapOneValue oneValue{};        // the container GetCapability answers
};

struct FakePanelProbe {
    int calls = 0;
    HWND parent = nullptr;
    int page = -1;
    ScannerInterface* scanner = nullptr;
};

extern "C" {
using FakeDriverProbeFn = FakeDriverProbe* (*)();
using FakePanelProbeFn = FakePanelProbe* (*)();
}

// One argument as the fake modules record it.
inline std::string FakeArg(uint64_t value) { return std::to_string(value); }
inline std::string FakeArg(const void* pointer) { return std::to_string(reinterpret_cast<uintptr_t>(pointer)); }
inline std::string FakeText(const char* text) { return text ? std::string(text) : std::string("(null)"); }

inline std::string FakeCall(const char* name, std::initializer_list<std::string> args = {}) {
    std::string call = std::string(name) + "(";
    bool first = true;
    for (const std::string& arg : args) {
        if (!first) call += ",";
        call += arg;
        first = false;
    }
    return call + ")";
}
