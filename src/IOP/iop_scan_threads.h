// The scan state of a manager and its final-scan thread object. The page
// thread stops cooperatively: it polls the stop, cancel-page, job-cancel and
// user-cancel flags between its steps, in the film wait and in the feeder
// status loops; the caller then joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "iop_capabilities.h"
#include "iop_image.h"
#include "iop_page_data.h"
#include "iop_preview.h"
#include "iop_progress_window.h"
#include "iop_scan_port.h"
#include "scsidrv_records.h"
#include "win32/types.h"

struct IopManagerState;
class ScanPagesThread;

constexpr uint32_t kIopPageBufferStep = 0x200000;
constexpr uint32_t kIopCancelled = 0x80000002;

struct IopScanState {
  explicit IopScanState(IopManagerState* manager) : manager(manager) {}
  ~IopScanState();

  IopManagerState* manager;
  std::shared_ptr<IopScanPort> port;  // bound by a caller (tests)
  std::shared_ptr<IopScanPort> bridgePort;
  const void* bridgeScanner = nullptr;

  std::unique_ptr<IopImage> finalImage;
  std::unique_ptr<IopImage> previewImage;
  std::unique_ptr<ScanPagesThread> fthread;
  HANDLE hFinalScanThread = nullptr;
  // The preview thread: one preview scan into the preview image.
  HANDLE hPreviewThread = nullptr;
  // A job FinalScan prepared that no thread has run yet.
  bool prepared = false;

  std::atomic<int> jobCancel{0};
  std::atomic<int> userCancelPending{0};

  // Read by FinalScan for the page thread.
  S_IopScanStart start{};
  uint32_t feederOn = 0;
  uint32_t jobControl = 0;
  uint32_t duplex = 0;
  uint32_t jobSeparation = 0;
  uint32_t imageMode = 0;
  uint32_t autoPageSize = 0;
  std::atomic<int> status91Seen{0};
  std::atomic<int> status92Seen{0};
  int quarterTurnAutoSize = 0;

  // The bitmap the user interface shows; replaced whole, never changed in place.
  std::mutex bitmapMutex;
  std::shared_ptr<IopDib> previewBitmap;

  // Tone tables, rebuilt before each use.
  std::mutex toneMutex;
  unsigned char scratch[256] = {};
  unsigned char gray[256] = {};
  unsigned char red[256] = {};
  unsigned char green[256] = {};
  unsigned char blue[256] = {};
  int curveActive = 0;
  uint32_t colourMatch = 0;
};

IopScanState& IopScanStateOf(IopManagerState* s);
IopScanPort* IopPortOf(IopManagerState* s);

// Asks a running preview thread to stop and waits for it, keeping the
// caller's messages flowing.
void IopEndPreviewThread(IopManagerState* s);

// Drops the preview bitmap, the preview image and the final image (no
// worker may run).
void IopReleaseScanImages(IopManagerState* s);

// Reads a one-value capability of the manager as 32 bits (0 on failure); the result of the read.
int IopCapU32(IopManagerState* s, uint32_t id, uint32_t* value);
uint32_t IopCapOr(IopManagerState* s, uint32_t id, uint32_t fallback = 0);
int IopSetCapU32(IopManagerState* s, uint32_t id, uint32_t value);
bool IopUiActive(IopManagerState* s);
void IopUiBusy(IopManagerState* s, int busy);

// The settings of final and preview scans written to the driver.
int SetDeviceParameters(IopManagerState* s, int forPreview);

// A write of the manager's own to the driver: the driver's event for it is
// dropped. The flag is taken back when no event came (a refusal, or a value
// that did not change), so it never swallows a later event of the driver.
int IopWriteDriver(IopManagerState* s, IopScanPort* port, uint32_t id, uintptr_t value);
// A frame in pixels (left, top, width, height) written to the driver.
int IopWriteDriverFrame(IopManagerState* s, IopScanPort* port, uint32_t id, const uint32_t frame[4]);
// A pixel count truncated into 0 to 0xFFFFFFFF (NaN gives 0).
uint32_t IopTruncatePixels(double pixels);
// Millimetres to pixels, truncated; nothing below 0.
uint32_t IopMmToPixels(double mm, uint32_t resolution);
// The nearest multiple of 16 not below width.
inline uint32_t IopRoundUp16(uint32_t width) { return (width + 15u) & ~15u; }
// The driver's feeder and its paper: feeder and paper 1 or 0, both (when
// given) their conjunction; the driver result of the last read.
int GetADFPaperState(IopScanPort* port, int* feeder, int* paper, int* both);
// One feeder job status byte: 0 to read the next, 1 when the status loop
// ends, kIopCancelled when the job is cancelled, or a failing capability
// write or read.
int IopFeederStatusStep(IopManagerState* s, uint8_t status);

// The window reached from a window by following its parents until none or
// the desktop; null for none.
HWND TopLevelWindowOf(HWND window);

class ScanPagesThread {
public:
  ScanPagesThread(IopManagerState* manager, HWND owner);
  ~ScanPagesThread();
  ScanPagesThread(const ScanPagesThread&) = delete;
  ScanPagesThread& operator=(const ScanPagesThread&) = delete;

  // The thread's body.
  int Run();

  IopProgressWindow* Progress() { return progress_.get(); }
  std::atomic<int> scanStopped{0};
  std::atomic<int> finished{0};
  int result = 0;

private:
  int ScanPages();
  int WaitForFilm();
  int FeederStatus(bool back);
  int ScanSinglePage(int back);
  // Lines of the page read, or a failure.
  int ReadPageBand(uint32_t* lines);
  int FinishPage(int back);
  int AutoPageSize(IopScanPort* port);
  int UpdatePageFrames(IopScanPort* port, int readResult, size_t bytes, uint32_t* lines);
  void StopScanOnce();
  bool StopAsked() const;
  // Text enhancement of an 8-bit grey scan into 1-bit pages.
  bool TextEnhanced() const { return (bitDepth_ == 1 && textEnhance_ == 1) || imageClass_ == IOP_CLASS_BW_TEXTENHANCED; }
  void Notify(uint32_t event, uintptr_t parameter);
  void SetProgress(int position);

  IopManagerState* m_;
  IopScanState& scan_;
  HWND owner_;
  // The top-level window above the application's window, disabled with the owner.
  HWND topLevel_ = nullptr;
  std::unique_ptr<IopProgressWindow> progress_;
  uint32_t bitDepth_ = 0;
  uint32_t textEnhance_ = 0;
  uint32_t imageClass_ = 0;
  uint32_t colourMatch_ = 0;
  uint32_t indicators_ = 0;
  int32_t pagesRemaining_ = 0;
  int pagesRead_ = 0;
  int errorReported_ = 0;
  // The page: grows in steps so that no page is cut, with room for a turned page.
  std::vector<char> buffer_;
  uint32_t pageBytes_ = 0;
  DrvScanInfo geometry_{};
  // Feeder look-ahead.
  std::vector<char> lookAhead_ = std::vector<char>(512);
  int32_t lookAheadCount_ = 0;
  bool lookAheadHoldsData_ = false;
  bool morePaper_ = true;
  // The look-ahead read failed after lines of the next page arrived.
  bool lookAheadArrived_ = false;
  // The look-ahead read the next page to its end: it is all of that page.
  bool lookAheadEnded_ = false;
  // Automatic page size: the page size the driver announced.
  DrvSize autoSize_{};
};

// The page pipeline of one final page: turns and inversion by the settings
// or by recognition. data holds capacity bytes; geometry is updated.
int ImageProcessing(IopManagerState* s, std::vector<char>& data, DrvScanInfo& geometry, int back);
// Final image orientation steps.
int RotateImageScan(IopManagerState* s, IopImage& image, unsigned long orientation);
int FlopFlipImageScan(IopImage& image, int mirror);
void SetImageData(IopManagerState* s, IopImage* image, int state);

// Tone tables and the final page's preview.
void UpdateToneCurves(IopManagerState* s);
int GetToneCurve(IopManagerState* s, unsigned char* table, int channel);
void ApplyToneCurve(IopManagerState* s, char* data, uint32_t rows, uint32_t rowBytes);
int SetPreview(IopManagerState* s, const unsigned char* data, const DrvScanInfo& geometry);
// Hands a new bitmap to the user interface, then drops the old one.
int IopReplacePreviewBitmap(IopManagerState* s, std::shared_ptr<IopDib> bitmap);
