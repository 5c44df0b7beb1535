/*
 * Writes one DIB to a file as BMP or TIFF, chosen by the TWAIN format code. The dib argument
 * points at the bytes themselves, not at a handle. BMP is written here by putting a file header
 * before the unchanged DIB, while TIFF goes to a writer looked up in a separately loaded module.
 */
#include "tpm_file.h"

#include <cstdio>
#include <string>

#include "image_writers.h"
#include "win32/files.h"
#include "win32/module.h"

namespace {

constexpr uint32_t kFileHeaderBytes = 14;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

TpmFileResult WriteBmp(const char* path, const uint8_t* dib, size_t bytes) {
  // The lower bound makes the header fields read below available; the upper one keeps the file
  // size within its 32-bit field.
  if (bytes < 40 || bytes > UINT32_MAX - kFileHeaderBytes) return TpmFileResult::kFailed;
  const uint32_t bits = dib[14] | (dib[15] << 8);
  uint32_t colours = Get32(dib + 32);
  // A zero count means a full palette at up to 8 bits, so 8 bits gives 256 entries.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  uint8_t header[kFileHeaderBytes] = {'B', 'M'};
  Put32(header + 2, static_cast<uint32_t>(kFileHeaderBytes + bytes));
  // The offset of the pixels from the file's start: a 1-bit DIB with 2 entries gives 14 + 40 + 8 =
  // 62.
  Put32(header + 10, kFileHeaderBytes + Get32(dib) + 4 * colours);
  FILE* file = std::fopen(path, "wb");
  if (!file) return TpmFileResult::kFailed;
  const bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header &&
                  std::fwrite(dib, 1, bytes, file) == bytes;
  // Closing comes first so that it happens even after a short write, and because buffered data may
  // fail only then.
  return std::fclose(file) == 0 && ok ? TpmFileResult::kWritten : TpmFileResult::kFailed;
}

// The suite's TIFF writer: beside this module in an installation that has
// it, else in the utility folder of the Windows folder.
TiffWriteDibProc TiffWriter() {
  // Looked up once, on first use; a failed lookup is kept as well, so later calls do not try
  // again.
  static TiffWriteDibProc writer = [] {
    HMODULE module = LoadLibraryA("tiff32.dll");
    if (!module) {
      char windows[4096];
      const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
      // A result as large as the buffer or larger means the path did not fit.
      if (n > 0 && n < sizeof windows) module = LoadLibraryA((std::string(windows) + "/utility/tiff32.so").c_str());
    }
    return module ? reinterpret_cast<TiffWriteDibProc>(GetProcAddress(module, TIFF_WRITER_EXPORT_NAME)) : nullptr;
  }();
  return writer;
}

TpmFileResult WriteTiff(const char* path, const uint8_t* dib) {
  // Found before the file is opened, so a missing writer leaves an existing file untouched.
  TiffWriteDibProc writer = TiffWriter();
  if (!writer) return TpmFileResult::kFailed;
  // The writer appends to a file that has pages; a transfer starts the file afresh.
  FILE* file = std::fopen(path, "wb");
  if (!file) return TpmFileResult::kFailed;
  std::fclose(file);
  // Uncompressed, as ICAP_COMPRESSION offers.
  return writer(path, dib, TIFFW_NONE, 0) ? TpmFileResult::kWritten : TpmFileResult::kFailed;
}

}  // namespace

// Must name the same formats that TpmWriteImageFile handles.
bool TpmFileFormatSupported(TW_UINT16 format) { return format == TWFF_BMP || format == TWFF_TIFF; }

TpmFileResult TpmWriteImageFile(const char* path, TW_UINT16 format, const uint8_t* dib, size_t bytes) {
  if (!path || !*path || !dib) return TpmFileResult::kFailed;
  if (format == TWFF_BMP) return WriteBmp(path, dib, bytes);
  if (format == TWFF_TIFF) return WriteTiff(path, dib);
  return TpmFileResult::kFailed;
}
