// Frames from a folder: PBM and PGM (plain and raw) and TIFF files.
#pragma once

#include <string>
#include <vector>

#include "aspi/scanner_emulator.h"

namespace qfemu {

// Loads one image as a frame (grey, 0 black); false when it cannot be read,
// with the reason in `why`: a phrase that follows the file's name (not a
// regular file, empty, a header or pixel data cut short or damaged, a size
// past the limits). No frame is made before its pixel data is known to be
// there. The frame's resolution is the file's own (TIFF) or 200 dpi.
bool LoadFrameImage(const std::string& path, FilmFrame* frame, std::string* why = nullptr);

// The image files of a folder in name order (.pbm, .pgm, .pnm, .tif, .tiff).
std::vector<std::string> ListFrameImages(const std::string& folder);

}  // namespace qfemu
