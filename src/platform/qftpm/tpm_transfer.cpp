// The road of the pages: image information and layout, native and memory
// transfers, and the pending-transfer count.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "tpm_dib.h"
#include "tpm_file.h"
#include "tpm_handles.h"
#include "tpm_source.h"
#include "win32/sync.h"
#include "win32/window.h"

namespace {

constexpr DWORD kPumpStepMs = 100;
// How soon a page thread held for room sees a stop asked of the manager by
// someone other than this source.
constexpr auto kRoomStep = std::chrono::milliseconds(50);
constexpr TW_UINT16 kUnknownCount = 0xFFFF;  // -1: more pages, how many is not known
constexpr uint32_t kPreferredStrip = 64 * 1024;

TW_FIX32 Fix32(double value) {
  const int32_t n = static_cast<int32_t>(std::floor(value * 65536.0 + 0.5));
  return TW_FIX32{static_cast<TW_INT16>(n >> 16), static_cast<TW_UINT16>(n & 0xFFFF)};
}

TW_INT16 PixelTypeOf(uint32_t bitsPerPixel) {
  if (bitsPerPixel == 1) return TWPT_BW;
  if (bitsPerPixel == 8) return TWPT_GRAY;
  return TWPT_RGB;
}

}  // namespace

void TpmSource::StartPageThread() {
  bool start = false;
  {
    std::lock_guard guard(lock_);
    start = scanStarted_ && !threadStarted_;
    threadStarted_ = threadStarted_ || start;
  }
  if (start && manager_->StartFinalScanThread() != 0) {
    std::lock_guard guard(lock_);
    scanEnded_ = scanAborted_ = true;
  }
}

// Stops the page thread and forgets what was scanned. Runs on the
// application's thread, never inside a manager callback.
void TpmSource::EndScan() {
  bool running = false;
  {
    std::lock_guard guard(lock_);
    running = scanStarted_;
    scanStarted_ = threadStarted_ = false;
    // A page thread held for room goes on, to the stop.
    room_.notify_all();
  }
  if (running) manager_->StopFinalScanThread();
  std::lock_guard guard(lock_);
  pages_.clear();
  scanEnded_ = true;
  stripRow_ = 0;
  xferReadyOwed_ = false;
}

bool TpmSource::WaitForPage() {
  {
    std::lock_guard guard(lock_);
    if (interrupted_) return false;
  }
  StartPageThread();
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (interrupted_) return false;
      if (!pages_.empty()) return true;
      if (scanEnded_) return false;
      ResetEvent(changed_);
    }
    QfWaitPumping(changed_, kPumpStepMs);
  }
}

TpmPage TpmSource::TakePage() {
  std::lock_guard guard(lock_);
  TpmPage page = std::move(pages_.front());
  pages_.pop_front();
  room_.notify_all();
  return page;
}

// The page is read whole and the next one not asked for yet: no command is
// out to the scanner while this waits, so no command's time-out runs, and
// the film waits between frames as it does for any slow host. The end of
// the scan, the user's cancel and the process's end let it go at once.
void TpmSource::WaitForRoom(std::unique_lock<std::mutex>& guard) {
  while (pages_.size() >= kTpmPagesAhead && scanStarted_ && !userCancel_ && !interrupted_) {
    // The manager's own window may stop the scan (its Cancel waits for this thread).
    if (manager_ && manager_->PageThreadStopping()) return;
    room_.wait_for(guard, kRoomStep);
  }
}

TW_UINT16 TpmSource::RemainingCount() {
  const uint32_t wanted = CurrentU32(CAP_XFERCOUNT, 0xFFFFFFFFu);
  const bool limited = static_cast<int32_t>(wanted) > 0;
  if (limited && transferred_ >= wanted) return 0;
  // The true count: wait for the next page or for the end of the scan. A
  // film read to its end ends the scan without a further page.
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (interrupted_) return 0;
      if (!pages_.empty() || scanEnded_) {
        if (scanEnded_) {
          uint32_t left = static_cast<uint32_t>(pages_.size()) + (failurePending_ ? 1 : 0);
          if (limited) left = std::min(left, wanted - transferred_);
          return static_cast<TW_UINT16>(std::min<uint32_t>(left, 0x7FFF));
        }
        return limited ? static_cast<TW_UINT16>(std::min<uint32_t>(wanted - transferred_, 0x7FFF)) : kUnknownCount;
      }
      ResetEvent(changed_);
    }
    QfWaitPumping(changed_, kPumpStepMs);
  }
}

TW_UINT16 TpmSource::PendingTransfers(TW_UINT16 msg, pTW_PENDINGXFERS pending) {
  pending->EOJ = 0;
  switch (msg) {
    case MSG_GET:
      if (state_ < 6) {
        pending->Count = 0;
      } else {
        StartPageThread();  // an application told by callback may ask before anything else
        pending->Count = RemainingCount();
      }
      return Succeed();
    case MSG_ENDXFER: {
      if (state_ != 6 && state_ != 7) return Fail(TWCC_SEQERROR);
      {
        std::lock_guard guard(lock_);
        // The application skips the page it was offered (state 6), or ends a
        // memory transfer part-way (state 7): the rest of that page goes.
        if ((state_ == 6 || stripRow_ > 0) && !pages_.empty()) {
          pages_.pop_front();
          room_.notify_all();
          ++transferred_;
        } else if (state_ == 6 && scanEnded_) {
          // What was offered is the failed transfer that ends the job.
          failurePending_ = false;
        }
        stripRow_ = 0;
      }
      const TW_UINT16 count = transferFailed_ ? 0 : RemainingCount();
      pending->Count = count;
      if (count == 0) {
        EndScan();
        state_ = 5;
        WakeForHeldClose();
      } else {
        state_ = 6;
      }
      return Succeed();
    }
    case MSG_RESET:
      if (state_ != 6) return Fail(TWCC_SEQERROR);
      EndScan();
      pending->Count = 0;
      state_ = 5;
      WakeForHeldClose();
      return Succeed();
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TpmSource::SetupMemory(TW_UINT16 msg, pTW_SETUPMEMXFER setup) {
  if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if (state_ > 6) return Fail(TWCC_SEQERROR);
  uint32_t row = 0;
  {
    std::lock_guard guard(lock_);
    if (!pages_.empty()) row = pages_.front().bytesPerLine;
  }
  if (row == 0) {
    // The widest row the current settings can give.
    double width = 0;
    manager_->GetCurrentCapabilitySetting(ICAP_PHYSICALWIDTH, &width);
    const double xres = CurrentU32(ICAP_XRESOLUTION, 400);
    const uint32_t depth = CurrentU32(ICAP_BITDEPTH, 24);
    const double pixels = std::ceil(width / 25.4 * xres);
    row = static_cast<uint32_t>((pixels * std::max<uint32_t>(depth, 1) + 7) / 8);
    row = std::max<uint32_t>(row, 1);
  }
  row = (row + 3) & ~3u;
  setup->MinBufSize = row;
  setup->Preferred = std::max(row, (kPreferredStrip / row) * row);
  setup->MaxBufSize = 0xFFFFFFFFu;
  return Succeed();
}

TW_UINT16 TpmSource::ImageInfo(TW_UINT16 msg, pTW_IMAGEINFO info) {
  if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if (state_ != 6 && state_ != 7) return Fail(TWCC_SEQERROR);
  if (!WaitForPage()) {
    transferFailed_ = true;
    return Fail(TWCC_OPERATIONERROR);
  }
  struct {
    uint32_t width, lines, bitsPerPixel;
    double xResolution, yResolution;
  } page;
  {
    std::lock_guard guard(lock_);
    const TpmPage& front = pages_.front();
    page = {front.width, front.lines, front.bitsPerPixel, front.xResolution, front.yResolution};
  }
  std::memset(info, 0, sizeof *info);
  const double perUnit = CurrentU32(ICAP_UNITS, TWUN_INCHES) == TWUN_CENTIMETERS ? 1 / 2.54 : 1.0;
  info->XResolution = Fix32(page.xResolution * perUnit);
  info->YResolution = Fix32(page.yResolution * perUnit);
  info->ImageWidth = static_cast<TW_INT32>(page.width);
  info->ImageLength = static_cast<TW_INT32>(page.lines);
  info->BitsPerPixel = static_cast<TW_INT16>(page.bitsPerPixel);
  if (page.bitsPerPixel == 24) {
    info->SamplesPerPixel = 3;
    info->BitsPerSample[0] = info->BitsPerSample[1] = info->BitsPerSample[2] = 8;
  } else {
    info->SamplesPerPixel = 1;
    info->BitsPerSample[0] = static_cast<TW_INT16>(page.bitsPerPixel);
  }
  info->Planar = 0;
  info->PixelType = PixelTypeOf(page.bitsPerPixel);
  info->Compression = TWCP_NONE;
  return Succeed();
}

TW_UINT16 TpmSource::ImageLayout(TW_UINT16 msg, pTW_IMAGELAYOUT layout) {
  S_IopSupportedCaps frames{ICAP_FRAMES, IOP_CONTAINER_FRAME, IOP_ITEM_DOUBLE, IOP_UNIT_MM, 0};
  switch (msg) {
    case MSG_GET:
    case MSG_GETDEFAULT: {
      if (state_ > 6) return Fail(TWCC_SEQERROR);
      S_IopRect<double> f{};
      const int r = msg == MSG_GET ? manager_->GetCurrentCapabilitySetting(ICAP_FRAMES, &f)
                                   : manager_->GetDefaultCapabilitySetting(ICAP_FRAMES, &f);
      if (r != 0) return FailResult(r);
      layout->Frame = TW_FRAME{Fix32(ToApp(frames, f.left, false)), Fix32(ToApp(frames, f.top, true)),
                               Fix32(ToApp(frames, f.right, false)), Fix32(ToApp(frames, f.bottom, true))};
      layout->DocumentNumber = 1;
      layout->PageNumber = transferred_ + 1;
      layout->FrameNumber = 1;
      return Succeed();
    }
    case MSG_SET: {
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      auto real = [](TW_FIX32 v) { return v.Whole + v.Frac / 65536.0; };
      S_IopRect<double> f{FromApp(frames, real(layout->Frame.Left), false), FromApp(frames, real(layout->Frame.Top), true),
                          FromApp(frames, real(layout->Frame.Right), false),
                          FromApp(frames, real(layout->Frame.Bottom), true)};
      return SetFrame(f);
    }
    case MSG_RESET: {
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      const int r = manager_->ResetCurrentCapability(ICAP_FRAMES);
      if (r != 0) return FailResult(r);
      return ImageLayout(MSG_GET, layout);
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TpmSource::NoPage() {
  transferFailed_ = true;
  std::lock_guard guard(lock_);
  failurePending_ = false;
  if (interrupted_) {
    condition_ = TWCC_OPERATIONERROR;
    return TWRC_FAILURE;
  }
  if (userCancel_ || outOfPaper_ || !scanAborted_) {
    condition_ = TWCC_SUCCESS;
    state_ = 7;
    return TWRC_CANCEL;
  }
  condition_ = TWCC_OPERATIONERROR;
  return TWRC_FAILURE;
}

TW_UINT16 TpmSource::NativeTransfer(TW_UINT16 msg, TW_HANDLE* image) {
  if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  // Pages are shaped for the mechanism negotiated; another one gets none of them.
  if (state_ != 6 || xferMech_ != TWSX_NATIVE) return Fail(TWCC_SEQERROR);
  *image = nullptr;
  if (!WaitForPage()) return NoPage();
  TpmPage page = TakePage();
  ++transferred_;
  TW_HANDLE dib = page.dib ? page.ReleaseDib() : TpmMakeDib(page, pixelFlavor_);
  if (!dib) {
    transferFailed_ = true;
    return Fail(TWCC_LOWMEMORY);
  }
  *image = dib;
  state_ = 7;
  condition_ = TWCC_SUCCESS;
  return TWRC_XFERDONE;
}

TW_UINT16 TpmSource::MemoryTransfer(TW_UINT16 msg, pTW_IMAGEMEMXFER strip) {
  if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if ((state_ != 6 && state_ != 7) || xferMech_ != TWSX_MEMORY) return Fail(TWCC_SEQERROR);
  if (!WaitForPage()) return NoPage();
  const TW_HANDLE given = strip->Memory.TheMem;
  const bool byHandle = (strip->Memory.Flags & TWMF_HANDLE) != 0;
  // The application's buffer: a plain pointer, or a handle locked the platform's way.
  auto* to = static_cast<uint8_t*>(byHandle ? TpmLock(given) : given);
  if (!to) return Fail(TWCC_BADVALUE);
  std::unique_lock guard(lock_);
  TpmPage& page = pages_.front();
  const uint32_t row = page.bytesPerLine;
  const uint32_t rows = row ? std::min(strip->Memory.Length / row, page.lines - stripRow_) : 0;
  if (rows == 0 && stripRow_ < page.lines) {
    guard.unlock();
    if (byHandle) TpmUnlock(given);
    return Fail(TWCC_BADVALUE);
  }
  for (uint32_t i = 0; i < rows; ++i) page.CopyLine(stripRow_ + i, to + static_cast<size_t>(i) * row);
  strip->Compression = TWCP_NONE;
  strip->BytesPerRow = row;
  strip->Columns = page.width;
  strip->Rows = rows;
  strip->XOffset = 0;
  strip->YOffset = stripRow_;
  strip->BytesWritten = rows * row;
  stripRow_ += rows;
  const bool last = stripRow_ >= page.lines;
  if (last) {
    pages_.pop_front();
    room_.notify_all();
    stripRow_ = 0;
    ++transferred_;
  }
  guard.unlock();
  if (byHandle) TpmUnlock(given);
  state_ = 7;
  condition_ = TWCC_SUCCESS;
  return last ? TWRC_XFERDONE : TWRC_SUCCESS;
}

TW_UINT16 TpmSource::SetupFile(TW_UINT16 msg, pTW_SETUPFILEXFER setup) {
  switch (msg) {
    case MSG_GET:
      if (state_ > 6) return Fail(TWCC_SEQERROR);
      *setup = file_;
      return Succeed();
    case MSG_GETDEFAULT:
      if (state_ > 6) return Fail(TWCC_SEQERROR);
      *setup = TW_SETUPFILEXFER{};
      std::strcpy(setup->FileName, kDefaultFileName);
      setup->Format = TWFF_BMP;
      return Succeed();
    case MSG_SET: {
      if (state_ > 6) return Fail(TWCC_SEQERROR);
      // The name must end inside its field and name a file.
      const size_t length = strnlen(setup->FileName, sizeof setup->FileName);
      if (length == 0 || length == sizeof setup->FileName) return Fail(TWCC_BADVALUE);
      if (!TpmFileFormatSupported(setup->Format)) return Fail(TWCC_BADVALUE);
      file_ = *setup;
      return Succeed();
    }
    case MSG_RESET:
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      file_ = TW_SETUPFILEXFER{};
      std::strcpy(file_.FileName, kDefaultFileName);
      file_.Format = TWFF_BMP;
      *setup = file_;
      return Succeed();
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 TpmSource::FileTransfer(TW_UINT16 msg) {
  if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if (state_ != 6 || xferMech_ != TWSX_FILE) return Fail(TWCC_SEQERROR);
  if (!WaitForPage()) return NoPage();
  TpmPage page = TakePage();
  size_t bytes = page.dibBytes;
  TW_HANDLE made = page.dib ? nullptr : TpmMakeDib(page, pixelFlavor_, &bytes);
  const TW_HANDLE dib = page.dib ? page.dib : made;
  TpmFileResult written = TpmFileResult::kFailed;
  if (const auto* data = static_cast<const uint8_t*>(TpmLock(dib))) {
    written = TpmWriteImageFile(file_.FileName, file_.Format, data, bytes);
    TpmUnlock(dib);
  }
  TpmFree(made);
  if (written != TpmFileResult::kWritten) {
    // The page stays first in line: the application may name another file and try again.
    std::lock_guard guard(lock_);
    pages_.push_front(std::move(page));
    condition_ = dib ? TWCC_FILEWRITEERROR : TWCC_LOWMEMORY;
    return TWRC_FAILURE;
  }
  ++transferred_;
  state_ = 7;
  condition_ = TWCC_SUCCESS;
  return TWRC_XFERDONE;
}
