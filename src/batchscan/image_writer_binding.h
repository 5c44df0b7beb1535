// Binding of the image writer libraries. The utility binds the TIFF
// writer's one function by ordinal 50; this platform's tiff32.so exports it
// by name, so the ordinal is looked up in a table of names here.
#pragma once

#include <string>

#include "image_writers.h"

namespace batchscan {

constexpr int kTiffWriterOrdinal = 50;

// The export name standing for an ordinal of tiff32.so, or null.
const char* TiffWriterOrdinalName(int ordinal);

// The folder the writers are loaded from: the program's folder unless set.
void SetImageWriterFolder(const std::string& folder);

// The bound functions, loaded on first use; null when a library or its export is missing.
TiffWriteDibProc TiffWriter();
Bmps2PdfProc PdfWriter();

}  // namespace batchscan
