// Setting a capability from a TWAIN application the Linux way.
#pragma once

#include <cstdlib>

#include "twain.h"

// A one-value container from calloc, handed to `set` (which sends MSG_SET
// with it) and freed after the call; the result of the call.
template <typename Set>
TW_UINT16 SetOneValue(Set set, TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
  TW_CAPABILITY capability{cap, TWON_ONEVALUE, std::calloc(1, sizeof(TW_ONEVALUE))};
  auto* one = static_cast<TW_ONEVALUE*>(capability.hContainer);
  one->ItemType = type;
  one->Item = item;
  const TW_UINT16 rc = set(&capability);
  std::free(capability.hContainer);
  return rc;
}
