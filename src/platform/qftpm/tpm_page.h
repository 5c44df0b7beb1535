// A finished page as the manager hands it over with IOP_EVENT_PAGE_READY,
// and the copy the protocol manager keeps of it until it is transferred.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The manager's page record: valid only during the client call.
struct TpmPageRecord {
  uint32_t size;
  uint32_t width;         // pixels
  uint32_t bytesPerLine;
  uint32_t lines;
  uint16_t bitsPerPixel;
  uint8_t reserved1[6];
  double xResolution;     // dots per inch
  double yResolution;
  uint32_t imageBytes;    // lines x bytes per line
  uint32_t totalBytes;
  const uint8_t* data;    // top line first
  uint32_t reserved2;
};
static_assert(offsetof(TpmPageRecord, xResolution) == 24);
static_assert(offsetof(TpmPageRecord, imageBytes) == 40);
static_assert(offsetof(TpmPageRecord, data) == 48);

#if __has_include("iop_page_data.h")
#include "iop_page_data.h"
// The manager's own declaration of the record must agree with this one.
static_assert(sizeof(S_IopPageData) == sizeof(TpmPageRecord));
static_assert(offsetof(S_IopPageData, bitsPerPixel) == offsetof(TpmPageRecord, bitsPerPixel));
static_assert(offsetof(S_IopPageData, xResolution) == offsetof(TpmPageRecord, xResolution));
static_assert(offsetof(S_IopPageData, imageBytes) == offsetof(TpmPageRecord, imageBytes));
static_assert(offsetof(S_IopPageData, data) == offsetof(TpmPageRecord, data));
#endif

// The page as the protocol manager keeps it until it is transferred: either
// the manager's rows (memory and file transfers) or, when the application
// takes native transfers, the finished DIB that is handed over as it stands.
struct TpmPage {
  uint32_t width = 0;
  uint32_t lines = 0;
  uint32_t bytesPerLine = 0;
  uint32_t bitsPerPixel = 0;
  double xResolution = 0;
  double yResolution = 0;
  std::vector<uint8_t> data;  // lines x bytesPerLine, top line first; empty when dib holds the page
  void* dib = nullptr;        // a TWAIN handle (tpm_handles.h), owned until Release
  size_t dibBytes = 0;

  TpmPage() = default;
  TpmPage(TpmPage&& other) noexcept;
  TpmPage& operator=(TpmPage&& other) noexcept;
  TpmPage(const TpmPage&) = delete;
  TpmPage& operator=(const TpmPage&) = delete;
  ~TpmPage();

  // Copies the record's lines; a record without data gives an empty page.
  static TpmPage FromRecord(const TpmPageRecord& record);
  // Builds the DIB straight from the record's lines (one copy, no rows
  // kept); a page without lines when the record cannot make one.
  static TpmPage DibFromRecord(const TpmPageRecord& record, uint32_t pixelFlavor);
  // The page's DIB, given up by the page: the receiver frees it.
  void* ReleaseDib();
  // Copies line y (0 = top) in the manager's order (RGB, bytesPerLine bytes).
  void CopyLine(uint32_t y, uint8_t* to) const;
};
