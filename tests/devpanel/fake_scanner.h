// What the panel asked of the stand-in ScannerInterface, and its answers.
#pragma once

#include <cstdint>
#include <vector>

namespace fake {

struct Scanner {
    int targetResult = 0;
    int32_t target = 3;
    int getResult = 0;
    uint32_t threshold = 128;
    int setResult = 0;
    std::vector<int> deviceControlCodes;
    std::vector<int> deviceControlOutLengths;
    std::vector<uintptr_t> setThresholds;
};

Scanner& State();

}  // namespace fake
