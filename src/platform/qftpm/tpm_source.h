// The data source's TWAIN state machine (states 4 to 7) over one
// Iop_Manager. One source per process: the manager's client callback has
// no context, so it reaches the open source through a process-wide pointer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "iop_manager.h"
#include "qftpm.h"
#include "tpm_page.h"
#include "twain.h"
#include "win32/types.h"

// Where file transfers write until the application says otherwise.
inline constexpr char kDefaultFileName[] = "TWAIN.TMP";

// Pages read ahead of the application: with this many waiting to be taken,
// the scanner's reading waits until the application takes one, so a long
// film costs the memory of a few pages however slow the application.
inline constexpr size_t kTpmPagesAhead = 3;

class TpmSource {
public:
  TpmSource(std::string deviceName, TW_IDENTITY* identity);
  ~TpmSource();
  TpmSource(const TpmSource&) = delete;
  TpmSource& operator=(const TpmSource&) = delete;

  TW_UINT16 Dispatch(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  // The session's state, 3 to 7.
  int State() const { return state_; }
  // Ends whatever is still open (the application vanished without closing).
  void Shutdown();
  // At the process's end, from any thread: a call that waits for a page
  // returns at once, and none waits again.
  void Interrupt();

  static void SetFactory(TpmManagerFactory factory);

private:
  // Triplets by group.
  TW_UINT16 Identity(pTW_IDENTITY origin, TW_UINT16 msg);
  TW_UINT16 Capability(TW_UINT16 msg, pTW_CAPABILITY cap);
  TW_UINT16 UserInterface(TW_UINT16 msg, pTW_USERINTERFACE ui);
  TW_UINT16 Event(TW_UINT16 msg, pTW_EVENT event);
  TW_UINT16 Status(TW_UINT16 msg, pTW_STATUS status);
  TW_UINT16 CustomData(TW_UINT16 msg, pTW_CUSTOMDSDATA custom);
  TW_UINT16 PendingTransfers(TW_UINT16 msg, pTW_PENDINGXFERS pending);
  TW_UINT16 SetupMemory(TW_UINT16 msg, pTW_SETUPMEMXFER setup);
  TW_UINT16 ImageInfo(TW_UINT16 msg, pTW_IMAGEINFO info);
  TW_UINT16 ImageLayout(TW_UINT16 msg, pTW_IMAGELAYOUT layout);
  TW_UINT16 NativeTransfer(TW_UINT16 msg, TW_HANDLE* image);
  TW_UINT16 MemoryTransfer(TW_UINT16 msg, pTW_IMAGEMEMXFER strip);
  TW_UINT16 EntryPoint(TW_UINT16 msg, pTW_ENTRYPOINT entry);
  TW_UINT16 SetupFile(TW_UINT16 msg, pTW_SETUPFILEXFER setup);
  TW_UINT16 FileTransfer(TW_UINT16 msg);
  TW_UINT16 FileFormat(TW_UINT16 msg, pTW_CAPABILITY cap);
  // The first page of the queue, or the answer for a transfer that gets none.
  TW_UINT16 NoPage();

  TW_UINT16 Open(pTW_IDENTITY origin);
  void Close();
  void EndScan();

  // Capabilities.
  TW_UINT16 CapGet(TW_UINT16 msg, pTW_CAPABILITY cap, const S_IopSupportedCaps& entry);
  TW_UINT16 CapSet(pTW_CAPABILITY cap, const S_IopSupportedCaps& entry);
  bool FindCap(uint32_t id, S_IopSupportedCaps* entry);
  TW_UINT16 SupportedCaps(TW_UINT16 msg, pTW_CAPABILITY cap);
  // Sets ICAP_FRAMES (millimetres), cut to the scanner's physical area.
  TW_UINT16 SetFrame(S_IopRect<double> frame);

  // Conversions between the manager's values and the application's.
  uint32_t CurrentU32(uint32_t id, uint32_t fallback);
  double ToApp(const S_IopSupportedCaps& entry, double value, bool vertical);
  double FromApp(const S_IopSupportedCaps& entry, double value, bool vertical);
  TW_UINT16 AppItemType(const S_IopSupportedCaps& entry);

  // Pages.
  static void ManagerEvent(uint32_t event, uintptr_t parameter);
  void OnManagerEvent(uint32_t event, uintptr_t parameter);
  void Notify(TW_UINT16 message);
  // Back in state 5 from the transfers: a close held back meanwhile wakes
  // the application's loop again, which may have taken the first wake-up.
  void WakeForHeldClose();
  // Waits, keeping the window thread's messages flowing, until a page is
  // queued or the scan has ended; false when no page will come.
  bool WaitForPage();
  // Takes the first queued page off the queue; WaitForPage said there is one.
  TpmPage TakePage();
  // On the page thread, with the page just queued: waits while the queue is
  // full, until the application takes a page or the reading is to end.
  void WaitForRoom(std::unique_lock<std::mutex>& guard);
  // Whether another page follows the ones transferred, waiting until known.
  TW_UINT16 RemainingCount();
  void StartPageThread();

  TW_UINT16 Fail(TW_UINT16 code);
  // Says plainly that no window can be shown, and fails.
  TW_UINT16 NoDisplay(const std::string& whyNot);
  TW_UINT16 Succeed();
  TW_UINT16 FailResult(int result);

  std::string deviceName_;
  TW_IDENTITY* identity_;
  TW_IDENTITY application_{};
  Iop_Manager* manager_ = nullptr;
  bool registered_ = false;
  // The application's thread reads it; the thread that starts a scan sets 6.
  std::atomic<int> state_{3};
  TW_UINT16 condition_ = TWCC_SUCCESS;
  TW_HANDLE parent_ = nullptr;
  bool showUI_ = false;

  // Scan state; the manager's callbacks fill it from the page thread.
  std::mutex lock_;
  HANDLE changed_ = nullptr;   // set under lock_ whenever the fields below change
  std::condition_variable room_;  // the page thread's wake: the same changes, and a page taken
  std::deque<TpmPage> pages_;
  // Notices waiting for MSG_PROCESSEVENT. A close of the window may follow
  // "pages ready" before the application's loop has looked: both are kept.
  bool xferReadyOwed_ = false;
  TW_UINT16 closeOwed_ = MSG_NULL;  // MSG_CLOSEDSREQ or MSG_CLOSEDSOK
  bool scanStarted_ = false;     // FinalScan told us (event 6)
  bool threadStarted_ = false;
  bool scanEnded_ = false;       // event 8 with 0, or event 0
  bool scanAborted_ = false;
  bool userCancel_ = false;
  bool interrupted_ = false;     // the process is ending: no call waits for the scanner
  bool outOfPaper_ = false;      // the job ended where the film or paper did
  // The job ended on a failure the application has not yet been told of: it
  // counts as one more transfer, which fails.
  bool failurePending_ = false;
  uint32_t transferred_ = 0;
  std::atomic<bool> transferFailed_{false};
  // Read when the source is enabled: they cannot change until it is disabled.
  uint32_t pixelFlavor_ = 0;
  uint32_t xferMech_ = 0;
  TW_SETUPFILEXFER file_{};      // where and how file transfers write
  DSMENTRYPROC managerEntry_ = nullptr;  // the source manager that hears our notices
  uint32_t stripRow_ = 0;        // next row of the page in a memory transfer
};
