// State of the small data source that tests drive through the real source manager.
#pragma once

#include <cstddef>
#include <map>

#include "twain.h"

struct FakeSource {
    size_t pages = 3;  // pages of a batch
    size_t sent = 0;
    int state = 0;     // 0 closed, else TWAIN state 4 to 7
    int calls = 0;
    std::map<TW_UINT16, TW_UINT16> values;  // capability values set
    // TWAIN 2 variant: what it saw of the manager and the application.
    bool gotEntryPoint = false;
    int globalContainers = 0;  // containers that were global memory blocks (refused)
    int eventCalls = 0;
};

extern "C" FakeSource* FakeSourceControl();
// TWAIN 2 variant: sends a notice through the manager's entry (state 6 first for MSG_XFERREADY).
extern "C" TW_UINT16 FakeSourceNotify(TW_UINT16 msg);
