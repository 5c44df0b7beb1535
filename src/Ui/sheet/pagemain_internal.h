// Shared helpers of the Main page's sources: capability reads and writes
// through the manager, option values and the module-wide state.
#pragma once

#include <cstdint>
#include <vector>

#include "uiglobals.h"

class CDsuiView;

namespace pm {

// 0 while the page initialises, 1 after.
extern int g_pageInitialised;

Iop_Manager* Manager();
int Get(uint32_t id, void* value);
int Set(uint32_t id, uint32_t value);
uint32_t Read(uint32_t id);
// Reads a value and sets it again, as the page does everywhere.
uint32_t ReadSet(uint32_t id);
int Default(uint32_t id, uint32_t* value);
// The final range into values (resized to the count on success).
int FinalRange(uint32_t id, std::vector<uint32_t>* values, int32_t count);
// A range capability's {maximum, minimum, step}; untouched on failure.
int RangeTriple(uint32_t id, uint32_t* out, int32_t count);
// A per-user option value.
unsigned long Option(const char* name, unsigned long defaultValue);
const char* DriverName();
CDsuiView* ActiveView();

}  // namespace pm
