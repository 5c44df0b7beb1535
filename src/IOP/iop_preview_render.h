// The manager's preview rendering on its scan state.
#pragma once

#include <cstdint>
#include <memory>

#include "iop_image.h"
#include "iop_preview.h"

struct IopManagerState;

// Camera mode: a "Fotrix" value in the user's device key.
bool IopFotrix(IopManagerState* s);
// The preview image rendered as a DIB with the tone tables applied (grey and colour data).
std::shared_ptr<IopDib> GetBitmap(IopManagerState* s, const IopImage& image);
// The bitmap the user interface was last handed.
std::shared_ptr<IopDib> IopPreviewBitmap(IopManagerState* s);
// 1 without a preview bitmap or image; 0 otherwise.
int GetHistogram(IopManagerState* s, uint32_t* gray, uint32_t* red, uint32_t* green, uint32_t* blue,
                 uint32_t* max);
