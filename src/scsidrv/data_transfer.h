// Reading a scan: page status, image size, image data and the clip window,
// and the stop of a scan.
#pragma once

#include <cstdint>

// A scan started: each frame holds this many bytes by its window (0: unknown).
void BeginFrames(uint64_t frameBytes);

// The body of StopScan.
int StopScanning();
