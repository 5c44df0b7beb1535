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
};

extern "C" FakeSource* FakeSourceControl();
