// The emulator's frame drawing done one pixel at a time: the plain form the
// drawing tests and the drawing benchmark hold the emulator's drawing to.
#pragma once

#include "emulator/film_carrier.h"

namespace qfemutest {

qfemu::RenderedFrame DrawPixelByPixel(const qfemu::FilmFrame& frame, const qfemu::RenderSettings& settings);

}  // namespace qfemutest
