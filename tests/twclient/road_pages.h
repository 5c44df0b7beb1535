// Pages of the whole road: the emulated film's frames, the rows the scanner
// sends for them, and the rows of the DIBs the client hands over.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "aspi/scanner_emulator.h"
#include "tw_interface.h"
#include "win32/clock.h"
#include "win32/window.h"

namespace roadtest {

using Rows = std::vector<std::vector<uint8_t>>;

// A 200 dpi page whose pattern depends on its index.
inline qfemu::FilmFrame Frame(uint32_t index) {
  qfemu::FilmFrame f;
  f.width = 1700;
  f.height = 2200;
  f.grey.assign(size_t(f.width) * f.height, 255);
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x)
      if (((x + 3 * y + 13 * index) / 6) % 9 == 0 || (x > 100 + 300 * index && x < 400 + 300 * index && y < 700))
        f.grey[size_t(y) * f.width + x] = 0;
  return f;
}

// The rows a second scanner of the same kind sends for the frame with the
// units and window of the last scan.
inline Rows ScannerRows(const qfemu::FilmFrame& frame, uint32_t rowBytes) {
  const std::vector<uint8_t> page = qfemu::RenderLikeLastScan(*QfAspiEmulator(), frame);
  Rows rows;
  for (uint32_t at = 0; rowBytes && at + rowBytes <= page.size(); at += rowBytes)
    rows.emplace_back(page.begin() + at, page.begin() + at + rowBytes);
  return rows;
}

// The packed 1-bit DIB's rows, top first, without padding.
inline Rows RowsOfDib(const uint8_t* dib) {
  int32_t width = 0, height = 0;
  std::memcpy(&width, dib + 4, 4);
  std::memcpy(&height, dib + 8, 4);
  const uint32_t stride = ((uint32_t(width) + 31) / 32) * 4;
  const uint8_t* bits = dib + 40 + 2 * 4;
  Rows out;
  for (int32_t y = height - 1; y >= 0; --y) out.emplace_back(bits + y * stride, bits + y * stride + (width + 7) / 8);
  return out;
}

// Hands the thread's messages to the client, as an application's loop does,
// until done() or a minute of real time (the platform clock may run faster).
template <typename Done>
void PumpClient(tw_Interface& client, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    MSG msg{};
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      Sleep(1);
      continue;
    }
    if (!client.HandleMessage(nullptr, &msg)) DispatchMessageA(&msg);
  }
}

}  // namespace roadtest
