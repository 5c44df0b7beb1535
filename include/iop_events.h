// Events with which the image-operations manager calls its registered
// clients: (event code, parameter). Receivers use the low 16 bits of the code.
#pragma once

#include <cstdint>

enum IopClientEvent : uint32_t {
  IOP_EVENT_SCAN_ABORTED = 0,
  IOP_EVENT_PREVIEW_STOPPED = 1,
  IOP_EVENT_CURRENT_CHANGED = 2,   // parameter: capability id
  IOP_EVENT_RANGE_CHANGED = 3,     // parameter: capability id
  IOP_EVENT_PAGE_READY = 4,
  IOP_EVENT_CLOSE_REQUEST = 5,
  IOP_EVENT_FINAL_STARTED = 6,
  IOP_EVENT_DEFAULT_CHANGED = 7,   // parameter: capability id
  IOP_EVENT_PAGE_DONE = 8,
  IOP_EVENT_PROGRESS_CLOSED = 10,
  IOP_EVENT_SETTINGS_UI_ENDED = 11,
};

using IopClientCallback = void (*)(uint32_t event, uintptr_t parameter);
