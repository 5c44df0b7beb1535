// Packed DIBs (header, colour table, bottom-up rows) as QImages.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>

#include "win32/types.h"

namespace batchscan {

// A copy of the DIB's picture; a null image when the header does not fit the bytes.
QImage DibToImage(const uint8_t* dib, size_t size);
// The same for a global memory block; the block stays the caller's.
QImage GlobalDibToImage(HGLOBAL dib);
// The same, and the block is freed.
QImage TakeGlobalDib(HGLOBAL dib);

}  // namespace batchscan
