// Frames from a folder: PBM and PGM (plain and raw) and TIFF files.
#pragma once

#include <string>
#include <vector>

#include "aspi/scanner_emulator.h"

namespace qfemu {

// Loads one image as a frame (grey, 0 black); false when it cannot be read,
// with the reason in `why` when the file itself was refused (not a regular
// file, too long). The frame's resolution is the file's own (TIFF) or 200 dpi.
bool LoadFrameImage(const std::string& path, FilmFrame* frame, std::string* why = nullptr);

// The image files of a folder in name order (.pbm, .pgm, .pnm, .tif, .tiff).
std::vector<std::string> ListFrameImages(const std::string& folder);

}  // namespace qfemu
