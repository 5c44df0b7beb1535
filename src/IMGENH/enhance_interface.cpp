#include "imgenhance.h"

// The interface carries no data: copies and assignment have nothing to move.
C_ImageEnhanceInterface::C_ImageEnhanceInterface() = default;

C_ImageEnhanceInterface::C_ImageEnhanceInterface(const C_ImageEnhanceInterface&) {}

C_ImageEnhanceInterface& C_ImageEnhanceInterface::operator=(const C_ImageEnhanceInterface&) { return *this; }

C_ImageEnhanceInterface::~C_ImageEnhanceInterface() = default;

int C_ImageEnhanceInterface::InitImageEnhanceInterface() { return 0; }
